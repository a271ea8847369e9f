// Byte swaps and 64-bit real rounding, value by value and in AVX2 lanes.
#include "decode/value_kernels.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Converts arrays of stored words by plain loops or, on x86 processors with AVX2, eight values at
// a time. The functions without a lanes argument pass on the choice of best_lanes; the _with ones
// take it from the caller and fall back to the plain loop where AVX2 is absent. The AVX2 loops
// leave their remainder to the plain ones, so both must give the same words.
#define TALVERN_X86 1
#endif

namespace tv {

namespace {

// memcpy carries the bits in and out, so the input needs no alignment.
void reals64_plain(const unsigned char* in, std::size_t n, bool big_endian, float* out) {
  for (std::size_t i = 0; i < n; ++i) {
    std::uint64_t bits;
    std::memcpy(&bits, in + i * 8, sizeof bits);
    if (big_endian) bits = __builtin_bswap64(bits);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    out[i] = static_cast<float>(value);
  }
}

void words32_plain(const unsigned char* in, std::size_t n, std::uint32_t* out) {
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t word;
    std::memcpy(&word, in + i * 4, sizeof word);
    out[i] = __builtin_bswap32(word);
  }
}

#ifdef TALVERN_X86

// The target attribute lets this be compiled without AVX2 enabled for the whole build, so it may
// be called only after has_avx2 has said yes.
__attribute__((target("avx2"))) void reals64_avx2(const unsigned char* in, std::size_t n,
                                                  bool big_endian, float* out) {
  // Reverses the bytes of each 8-byte lane.
  const __m256i reverse64 = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8,
                                             7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
  std::size_t i = 0;
  // With n = 19, two rounds handle 16 values and the plain loop the last 3; below 8 the plain loop
  // does them all.
  for (; i + 8 <= n; i += 8) {
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i * 8));
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i * 8 + 32));
    if (big_endian) {
      // The shuffle works within each 16-byte half, which is why the pattern repeats its indices 0
      // to 15.
      a = _mm256_shuffle_epi8(a, reverse64);
      b = _mm256_shuffle_epi8(b, reverse64);
    }
    const __m128 low = _mm256_cvtpd_ps(_mm256_castsi256_pd(a));
    const __m128 high = _mm256_cvtpd_ps(_mm256_castsi256_pd(b));
    _mm_storeu_ps(out + i, low);
    _mm_storeu_ps(out + i + 4, high);
  }
  reals64_plain(in + i * 8, n - i, big_endian, out + i);
}

__attribute__((target("avx2"))) void words32_avx2(const unsigned char* in, std::size_t n,
                                                  std::uint32_t* out) {
  const __m256i reverse32 = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12,
                                             3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i * 4));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_shuffle_epi8(a, reverse32));
  }
  words32_plain(in + i * 4, n - i, out + i);
}

#endif

bool has_avx2() {
#ifdef TALVERN_X86
  // The processor is asked once and the answer kept.
  static const bool available = __builtin_cpu_supports("avx2");
  return available;
#else
  return false;
#endif
}

// The widest lanes of this processor, decided on first use.
ValueLanes best_lanes() {
  static const ValueLanes lanes = has_avx2() ? ValueLanes::avx2 : ValueLanes::none;
  return lanes;
}

}  // namespace

// The plain loops need nothing of the processor, so none is available everywhere.
bool value_lanes_available(ValueLanes lanes) {
  return lanes == ValueLanes::none || has_avx2();
}

void reals64_to_floats_with(ValueLanes lanes, const unsigned char* in, std::size_t n,
                            bool big_endian, float* out) {
#ifdef TALVERN_X86
  // Availability is tested again because the caller may ask for AVX2 without having checked.
  if (lanes == ValueLanes::avx2 && has_avx2()) return reals64_avx2(in, n, big_endian, out);
#endif
  (void)lanes;
  reals64_plain(in, n, big_endian, out);
}

void words32_from_big_endian_with(ValueLanes lanes, const unsigned char* in, std::size_t n,
                                  std::uint32_t* out) {
#ifdef TALVERN_X86
  if (lanes == ValueLanes::avx2 && has_avx2()) return words32_avx2(in, n, out);
#endif
  (void)lanes;
  words32_plain(in, n, out);
}

void reals64_to_floats(const unsigned char* in, std::size_t n, bool big_endian, float* out) {
  reals64_to_floats_with(best_lanes(), in, n, big_endian, out);
}

void words32_from_big_endian(const unsigned char* in, std::size_t n, std::uint32_t* out) {
  words32_from_big_endian_with(best_lanes(), in, n, out);
}

}  // namespace tv
