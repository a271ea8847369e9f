// The vertical axes of the output.
#include "writer/z_axes.h"

#include <string>

#include "common/int_to_text.h"

namespace tv {

namespace {

// The entry's attributes as texts, each holding the first of its values; a
// name given twice keeps its later value in its first place.
bool add_entry_attributes(NcVar& variable, const AttributeGroup& entry) {
  if (entry.key == "NULL") return true;
  for (const TypedAttribute& attribute : entry.attributes) {
    const std::string text = attribute.values.empty() ? std::string() : attribute.values.front();
    if (!add_text_attribute(variable, attribute.name, text)) return false;
  }
  return true;
}

}  // namespace

bool write_z_axes(NcFile& file, const std::vector<ZAxis>& z_axes, const VariableMetadata& metadata,
                  PendingValues& pending, const std::int32_t* without_variable) {
  for (const ZAxis& axis : z_axes) {
    std::vector<float> values;
    values.reserve(axis.levels.size());
    for (const LevelSpec& level : axis.levels) values.push_back(level.value);
    const std::string name = "z" + int_to_text(axis.number);
    const long length = static_cast<long>(values.size());
    NcDim* dimension = add_fixed_dimension(file, name, length);
    if (without_variable != nullptr && !axis.levels.empty() &&
        axis.levels.front().vertical_code == *without_variable) {
      if (dimension == nullptr) return false;
      continue;
    }
    NcVar* variable = add_variable(file, name, ncFloat, {dimension});
    if (variable == nullptr) return false;
    if (!axis.levels.empty() &&
        !add_entry_attributes(*variable,
                              find_level_entry(metadata, axis.levels.front().vertical_code))) {
      return false;
    }
    pending.coordinates.push_back({variable, std::move(values), {length}});
  }
  return true;
}

}  // namespace tv
