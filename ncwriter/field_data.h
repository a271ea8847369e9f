// Field values written into the data variables: floats, or packed 16-bit codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "grouping/field_list.h"

class NcFile;

namespace tv {

struct PackingParameters {
  float lower_bound = 0;
  double range = 0;
  float scale_factor = 0;
  float add_offset = 0;
};

PackingParameters compute_packing(const FieldGroup& group);
std::int16_t pack_value(float value, const PackingParameters& parameters);
// The codes of n real values: codes[i] is pack_value(values[i], parameters),
// made in the widest vector instructions the processor has.
void pack_values(const float* values, std::size_t n, const PackingParameters& parameters,
                 std::int16_t* codes);

// The instructions pack_values can make the codes in; every kind gives the
// same codes, which the tests check for each kind the processor has.
enum class PackingLanes { avx2, sse2, none };
bool packing_lanes_available(PackingLanes lanes);
// pack_values in the given kind of instructions, or value by value where the
// processor does not have them.
void pack_values_with(PackingLanes lanes, const float* values, std::size_t n,
                      const PackingParameters& parameters, std::int16_t* codes);

// Each writes every cell of every group's variable: the record's values at
// its own time and level, the fill value where no record exists. False when
// a netCDF call fails.
bool write_float_data(NcFile& file, const FieldList& field_list);
// packing holds one entry per group, in list order.
bool write_packed_data(NcFile& file, const FieldList& field_list,
                       const std::vector<PackingParameters>& packing);
bool write_block_packed_data(NcFile& file, const FieldList& field_list,
                             const std::vector<PackingParameters>& packing);

}  // namespace tv
