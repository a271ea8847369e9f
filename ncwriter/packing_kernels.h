// The vector kernels of pack_values, one per kind of instructions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ncwriter/packing.h"

namespace tv {

// Packs values[0 .. n) rounded down to a multiple of eight into codes, with
// the operations of the value-by-value loop in vector lanes; returns how many
// values it packed. Only for values whose parameters have a non-zero range.
using PackingKernel = std::size_t (*)(const float* values, std::size_t n, double lower_bound,
                                      double range, std::int16_t* codes);

// The kernel of lanes; nullptr for PackingLanes::none and for instructions
// the processor does not have.
PackingKernel packing_kernel(PackingLanes lanes);

}  // namespace tv
