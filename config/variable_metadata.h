// The variable-metadata XML file: text attributes by STASH code and level type.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "config/attributes.h"

class TiXmlDocument;

namespace tv {

struct VariableMetadata {
  std::vector<AttributeGroup> level_entries;
  std::vector<AttributeGroup> variable_entries;
  AttributeGroup default_entry;  // key "NULL", no attributes
  std::unique_ptr<TiXmlDocument> document;

  VariableMetadata();
  ~VariableMetadata();
  VariableMetadata(VariableMetadata&&) noexcept;
  VariableMetadata& operator=(VariableMetadata&&) noexcept;
};

// Loads and parses the file; a load or parse error stays in the document.
VariableMetadata load_variable_metadata(const std::string& xml_path);

// Fills the entries from the document; false on any error (structural
// faults also write their own line to standard error).
bool read_variable_metadata(VariableMetadata& metadata);

const AttributeGroup& find_variable_entry(const VariableMetadata& metadata,
                                          std::int32_t stash_code);
// The first entry of the code for the sub-model: one whose "model"
// attribute names it, or that has none. Sub-model 0 (a header that does not
// say) takes any entry of the code.
const AttributeGroup& find_variable_entry(const VariableMetadata& metadata, std::int32_t model,
                                          std::int32_t stash_code);
const AttributeGroup& find_level_entry(const VariableMetadata& metadata, std::int32_t level_code);

}  // namespace tv
