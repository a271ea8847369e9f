// The loops that turn a field's stored words into the library's 32-bit
// words: byte swaps and the rounding of 64-bit reals, in the widest vector
// instructions the processor has, chosen once.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tv {

// n 64-bit reals of the given byte order at in, each rounded to a float.
void reals64_to_floats(const unsigned char* in, std::size_t n, bool big_endian, float* out);

// n big-endian 32-bit words at in, in host order.
void words32_from_big_endian(const unsigned char* in, std::size_t n, std::uint32_t* out);

// The kinds of instructions the loops can run in; each gives the same words.
enum class ValueLanes { avx2, none };
bool value_lanes_available(ValueLanes lanes);
void reals64_to_floats_with(ValueLanes lanes, const unsigned char* in, std::size_t n,
                            bool big_endian, float* out);
void words32_from_big_endian_with(ValueLanes lanes, const unsigned char* in, std::size_t n,
                                  std::uint32_t* out);

}  // namespace tv
