// Field values written into the data variables: floats, or packed 16-bit codes.
#pragma once

#include <vector>

#include "grouping/field_list.h"
#include "ncwriter/packing.h"

class NcFile;

namespace tv {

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
