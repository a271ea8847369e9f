// The data variable of every group: name, type, dimensions and attributes.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/packing_mode.h"
#include "config/variable_metadata.h"
#include "grouping/field_list.h"
#include "writer/cf_names.h"
#include "writer/field_values.h"
#include "writer/group_output.h"
#include "writer/packing.h"

class NcDim;
class NcFile;

namespace tv {

struct AxisDimensions {
  NcDim* time = nullptr;
  NcDim* z = nullptr;
  NcDim* latitude = nullptr;
  NcDim* longitude = nullptr;
};

// The four dimensions of a group's axes by name; false when one is missing.
bool find_axis_dimensions(NcFile& file, const GroupOutput& output, AxisDimensions& dimensions);

// The names of the output's variables, for choosing new ones without a
// netCDF lookup per candidate.
struct VariableNames {
  std::unordered_set<std::string> taken;
  // By base name, the first suffix not known to be taken (0 for the base
  // name itself): every name below it is, and names are never given back.
  std::unordered_map<std::string, std::int32_t> next_suffix;
};

// The names of the variables that the file defines so far.
VariableNames names_in_use(NcFile& file);

// "field" + field code, with "_" + k appended for the least k >= 1 that
// makes a name not taken; the name is then counted as taken.
std::string unique_variable_name(VariableNames& names, const FieldGroup& group);

// The same for the base name base.
std::string unique_variable_name(VariableNames& names, const std::string& base);

// What the CF output changes in the definition of the data variables: the
// naming, and the metadata entries chosen by sub-model as well as by STASH
// code, the sub-model of each group's first record asked of the source.
struct CfDefinition {
  VariableNaming naming = VariableNaming::field;
};

// The phrases of the set bits 0-19 of processing_code, each ending in a space.
std::string cell_method_text(std::int32_t processing_code);

// Defines one variable per group, on the axes of the group's output (one per
// group, in list order), and stores its handle there: the float variant
// unless mode is 1 or 2; a real variable of which a record holds 64-bit
// values by doubles is of type double. In the packed modes the packing of
// each group is computed first, stored in packing (one per group, in list
// order) and its "scale_factor" and "add_offset" close the variable's
// attributes; the packing reads every record's words through source, one
// record at a time. False when a netCDF call fails or a record's words
// cannot be delivered; then problem, if given, holds the delivery's line.
// With cf, the CF output's names and metadata entries.
bool define_data_variables(NcFile& file, const FieldList& field_list, GroupOutputs& outputs,
                           const VariableMetadata& metadata, PackingMode mode,
                           std::vector<PackingParameters>& packing,
                           const FieldSource& source = FieldSource(),
                           std::string* problem = nullptr, const CfDefinition* cf = nullptr,
                           const DoubleValueSource* doubles = nullptr);

}  // namespace tv
