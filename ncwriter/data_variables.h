// The data variable of every group: name, type, dimensions and attributes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/packing_mode.h"
#include "config/variable_metadata.h"
#include "grouping/field_list.h"
#include "ncwriter/packing.h"

class NcDim;
class NcFile;

namespace tv {

struct AxisDimensions {
  NcDim* time = nullptr;
  NcDim* z = nullptr;
  NcDim* latitude = nullptr;
  NcDim* longitude = nullptr;
};

// The group's four dimensions by name; false when one is missing.
bool find_axis_dimensions(NcFile& file, const FieldGroup& group, AxisDimensions& dimensions);

// "field" + field code, with "_" + k appended when that name is taken.
std::string unique_variable_name(NcFile& file, const FieldGroup& group);

// The phrases of the set bits 0-19 of processing_code, each ending in a space.
std::string cell_method_text(std::int32_t processing_code);

// Defines one variable per group and stores its handle in the group: the
// float variant unless mode is 1 or 2. In the packed modes the packing of
// each group is computed first, stored in packing (one per group, in list
// order) and its "scale_factor" and "add_offset" close the variable's
// attributes. False when a netCDF call fails.
bool define_data_variables(NcFile& file, FieldList& field_list, const VariableMetadata& metadata,
                           PackingMode mode, std::vector<PackingParameters>& packing);

}  // namespace tv
