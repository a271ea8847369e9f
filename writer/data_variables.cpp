// The data variable of every group: name, type, dimensions and attributes.
#include "writer/data_variables.h"

#include <netcdfcpp.h>

#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "common/int_to_text.h"

namespace tv {

namespace {

// One phrase per bit of the processing code, from bit 0 upward.
constexpr const char* kCellMethodPhrases[] = {
    "lon: lat: time: difference from another experiment ",
    "lon: lat: difference from mean ",
    "time: difference from mean ",
    "lon: derivative ",
    "lat: derivative ",
    "time: derivative ",
    "lon: lat: mean ",
    "time: mean ",
    "lon: lat: product of two fields ",
    "lon: lat: square root ",
    "level: difference between fields at BLEV and BRLEV ",
    "level: mean over layer between BLEV and BRLEV ",
    "time: minimum ",
    "time: maximum ",
    "lon: lat: magnitude of vector ",
    "lon: lat: log10 ",
    "lon: lat: variance ",
    "lon: lat: mean over ensemble ",
    "lon: lat: band pass filter ",
    "lon: lat: low pass filter ",
};

// Fill values of the mode-0 variables of integer and logical fields; the
// float fill of the field's missing value cannot stand in a variable of
// another type.
constexpr int kIntegerFill = -32768;
constexpr ncbyte kLogicalFill = -127;
constexpr short kPackedFill = -32768;

constexpr const char* kDefaultEntryKey = "NULL";

NcType variable_type(PackingMode mode, std::int32_t data_type) {
  if (is_packed(mode)) return ncShort;
  if (data_type == 2 || data_type == -2) return ncInt;
  if (data_type == 3 || data_type == -3) return ncByte;
  return ncFloat;
}

bool add_fill_value(NcVar& variable, const FieldRecord& first) {
  switch (variable.type()) {
    case ncShort:
      return variable.add_att("_FillValue", kPackedFill);
    case ncInt:
      return variable.add_att("_FillValue", kIntegerFill);
    case ncByte:
      return variable.add_att("_FillValue", kLogicalFill);
    case ncDouble:
      return variable.add_att("_FillValue", static_cast<double>(first.missing_value));
    default:
      return variable.add_att("_FillValue", first.missing_value);
  }
}

// The grid mapping of a rotated grid, and its true coordinates where the
// output holds them (not under the CF option, whose readers compute them
// from the mapping).
bool add_grid_references(NcVar& variable, const GroupOutput& output, bool true_coordinates) {
  const std::string g = int_to_text(output.grid_number);
  const std::string grid_mapping = "rotated_pole" + g;
  const std::string coordinates = "global_longitude" + g + " global_latitude" + g;
  return variable.add_att("grid_mapping", grid_mapping.c_str()) &&
         (!true_coordinates || variable.add_att("coordinates", coordinates.c_str()));
}

// The configured texts of the STASH code's entry, or the STASH numbers as
// integers when the file has no entry for it.
bool add_stash_attributes(NcVar& variable, const AttributeGroup& entry, std::int32_t stash_code) {
  if (entry.key == kDefaultEntryKey) {
    return variable.add_att("stash_item", static_cast<int>(stash_code % 1000)) &&
           variable.add_att("stash_section", static_cast<int>(stash_code / 1000));
  }
  for (const TypedAttribute& attribute : entry.attributes) {
    const char* value = attribute.values.empty() ? "" : attribute.values.front().c_str();
    if (!variable.add_att(attribute.name.c_str(), value)) return false;
  }
  return true;
}

// The field-value source of a run, with the buffer its records' words are
// delivered into, one record at a time, and the line of a failed delivery.
struct Delivery {
  const FieldSource& source;
  std::vector<float> buffer;
  std::string problem;
  bool undelivered = false;
};

// computed_packing: the group's packing when it is known already, else null.
bool define_variable(NcFile& file, VariableNames& names, const FieldGroup& group,
                     GroupOutput& output, const VariableMetadata& metadata, PackingMode mode,
                     const PackingParameters* computed_packing,
                     std::vector<PackingParameters>& packing, Delivery& delivery,
                     const CfDefinition* cf, const DoubleValueSource* doubles) {
  if (group.records.empty()) return false;
  const FieldRecord& first = group.records.front();
  const StashCode code = cf != nullptr ? record_stash_code(first, delivery.source) : StashCode{};
  NcType type = variable_type(mode, first.data_type);
  if (type == ncFloat && doubles != nullptr) {
    for (const FieldRecord& record : group.records) {
      if (holds_doubles(doubles, record)) {
        type = ncDouble;
        break;
      }
    }
  }

  AxisDimensions dimensions;
  if (!find_axis_dimensions(file, output, dimensions)) return false;
  // The interface keeps its variable objects in an array of NC_MAX_VARS
  // entries that nothing else guards.
  if (file.num_vars() >= NC_MAX_VARS) return false;
  const std::string name = cf != nullptr
                               ? unique_variable_name(names, cf_base_name(cf->naming, first, code))
                               : unique_variable_name(names, group);
  NcVar* variable = file.add_var(name.c_str(), type, dimensions.time, dimensions.z,
                                 dimensions.latitude, dimensions.longitude);
  if (variable == nullptr) return false;

  if (!add_fill_value(*variable, first)) return false;
  if (!is_packed(mode) && first.scale != 0.0f && first.scale != 1.0f &&
      !variable->add_att("scale_factor", first.scale)) {
    return false;
  }
  // The plain output leaves a grid code of exactly 100 without references,
  // though its grid is written rotated; under the CF option the mapping is
  // all that places a rotated grid, so every rotated grid names it.
  const bool references =
      cf != nullptr ? first.grid.grid_code / 100 > 0 : first.grid.grid_code > 100;
  if (references && !add_grid_references(*variable, output, cf == nullptr)) return false;
  const AttributeGroup& entry = cf != nullptr
                                    ? find_variable_entry(metadata, code.model, first.stash_code)
                                    : find_variable_entry(metadata, first.stash_code);
  if (!add_stash_attributes(*variable, entry, first.stash_code)) return false;
  const std::string cell_method = cell_method_text(first.processing_code);
  if (!cell_method.empty() && !variable->add_att("cell_method", cell_method.c_str())) {
    return false;
  }

  // The packing attributes go in while the file is still in define mode, so
  // the data writers never have to return to it.
  if (is_packed(mode)) {
    const std::optional<PackingParameters> computed =
        computed_packing != nullptr
            ? *computed_packing
            : compute_packing(group, delivery.source, delivery.buffer, delivery.problem);
    if (!computed) {
      delivery.undelivered = true;
      return false;
    }
    const PackingParameters parameters = *computed;
    packing.push_back(parameters);
    if (!variable->add_att("scale_factor", parameters.scale_factor) ||
        !variable->add_att("add_offset", parameters.add_offset)) {
      return false;
    }
  }

  output.nc_variable = variable;
  return true;
}

}  // namespace

bool find_axis_dimensions(NcFile& file, const GroupOutput& output, AxisDimensions& dimensions) {
  NcError silent(NcError::silent_nonfatal);
  const std::string g = int_to_text(output.grid_number);
  dimensions.time = file.get_dim(("time" + int_to_text(output.time_axis)).c_str());
  dimensions.z = file.get_dim(("z" + int_to_text(output.z_axis)).c_str());
  dimensions.latitude = file.get_dim(("latitude" + g).c_str());
  dimensions.longitude = file.get_dim(("longitude" + g).c_str());
  return dimensions.time != nullptr && dimensions.z != nullptr && dimensions.latitude != nullptr &&
         dimensions.longitude != nullptr;
}

VariableNames names_in_use(NcFile& file) {
  VariableNames names;
  for (int i = 0; i < file.num_vars(); ++i) {
    const NcVar* variable = file.get_var(i);
    if (variable != nullptr) names.taken.insert(variable->name());
  }
  return names;
}

std::string unique_variable_name(VariableNames& names, const FieldGroup& group) {
  if (group.records.empty()) return std::string();
  return unique_variable_name(names, "field" + int_to_text(group.records.front().field_code));
}

std::string unique_variable_name(VariableNames& names, const std::string& base) {
  // Suffix 0 stands for the base name itself.
  auto name_of = [&base](std::int32_t k) { return k == 0 ? base : base + "_" + int_to_text(k); };
  const auto known = names.next_suffix.find(base);
  std::int32_t k = known == names.next_suffix.end() ? 0 : known->second;
  std::string candidate = name_of(k);
  while (names.taken.count(candidate) != 0) candidate = name_of(++k);
  names.taken.insert(candidate);
  names.next_suffix[base] = k + 1;
  return candidate;
}

std::string cell_method_text(std::int32_t processing_code) {
  std::string text;
  const auto bits = static_cast<std::uint32_t>(processing_code);
  for (std::uint32_t bit = 0; bit < std::size(kCellMethodPhrases); ++bit) {
    if ((bits >> bit) & 1u) text += kCellMethodPhrases[bit];
  }
  return text;
}

bool define_data_variables(NcFile& file, const FieldList& field_list, GroupOutputs& outputs,
                           const VariableMetadata& metadata, PackingMode mode,
                           std::vector<PackingParameters>& packing, const FieldSource& source,
                           std::string* problem, const CfDefinition* cf,
                           const DoubleValueSource* doubles) {
  packing.clear();
  if (outputs.size() != field_list.size()) return false;
  Delivery delivery{source, {}, {}};
  // Words in place are read for the packing in one pass over all groups.
  std::optional<std::vector<PackingParameters>> computed;
  if (is_packed(mode) && values_in_place(source)) {
    computed = compute_packing_in_place(field_list, source);
  }
  VariableNames names = names_in_use(file);
  std::size_t g = 0;
  for (const FieldGroup& group : field_list) {
    const PackingParameters* known = computed ? &(*computed)[g] : nullptr;
    if (!define_variable(file, names, group, outputs[g++], metadata, mode, known, packing, delivery,
                         cf, is_packed(mode) ? nullptr : doubles)) {
      if (delivery.undelivered && problem != nullptr) *problem = delivery.problem;
      return false;
    }
  }
  return true;
}

}  // namespace tv
