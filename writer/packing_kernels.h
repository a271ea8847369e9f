// The vector kernels of pack_values, one per kind of instructions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "writer/packing.h"

namespace tv {

// Packs values[0 .. n) rounded down to a multiple of eight into codes, with
// the operations of the value-by-value loop in vector lanes; returns how many
// values it packed. Only for values whose parameters have a non-zero range.
using PackingKernel = std::size_t (*)(const float* values, std::size_t n, double lower_bound,
                                      double range, std::int16_t* codes);

// The kernel of lanes; nullptr for PackingLanes::none and for instructions
// the processor does not have.
PackingKernel packing_kernel(PackingLanes lanes);

// The codes of the means of blocks [0, n) rounded down to a multiple of
// four of one row of 3 x 3 blocks, whose first block's top left word is
// row[0], rows stride words apart, with the operations of the
// value-by-value loop of pack_block_means in vector lanes: the same sums in
// the same order, the same division and the same code. Returns how many
// codes it made. Only for parameters with a non-zero range.
using BlockMeansKernel = std::size_t (*)(const float* row, std::size_t stride, std::size_t n,
                                         bool integers, double lower_bound, double range,
                                         std::int16_t* codes);

// The AVX2 kernel; nullptr where the processor does not have AVX2, or for
// other lanes.
BlockMeansKernel block_means_kernel(PackingLanes lanes);

}  // namespace tv
