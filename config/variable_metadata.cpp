// Placeholder: the variable-metadata file.
#include "config/variable_metadata.h"

#include <tinyxml.h>

namespace tv {
VariableMetadata::VariableMetadata() : default_entry{{}, "NULL"} {}
VariableMetadata::~VariableMetadata() = default;
VariableMetadata::VariableMetadata(VariableMetadata&&) noexcept = default;
VariableMetadata& VariableMetadata::operator=(VariableMetadata&&) noexcept = default;
VariableMetadata load_variable_metadata(const std::string&) { return {}; }
bool read_variable_metadata(VariableMetadata&) { return true; }
const AttributeGroup& find_variable_entry(const VariableMetadata& m, std::int32_t) {
  return m.default_entry;
}
const AttributeGroup& find_level_entry(const VariableMetadata& m, std::int32_t) {
  return m.default_entry;
}
}  // namespace tv
