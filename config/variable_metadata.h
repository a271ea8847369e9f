// The variable-metadata XML file: text attributes by STASH code and level type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "config/attributes.h"

class TiXmlDocument;

namespace tv {

struct VariableMetadata {
  std::vector<AttributeGroup> level_entries;
  std::vector<AttributeGroup> variable_entries;
  AttributeGroup default_entry;  // key "NULL", no attributes
  std::unique_ptr<TiXmlDocument> document;
  // Why the file was not parsed, when it was refused before parsing: "is
  // not a regular file", "nests elements 300 deep, ...". Empty otherwise.
  std::string refusal;
  // The first entry of each key, by position, once the file is read, so a
  // lookup does not walk every entry. Entries added later are found by the
  // walk the index stands in for.
  struct FirstEntries {
    std::unordered_map<std::string, std::size_t> at;
    std::size_t covered = 0;  // the entries the index was made from
  };
  FirstEntries first_level, first_variable;

  VariableMetadata();
  ~VariableMetadata();
  VariableMetadata(VariableMetadata&&) noexcept;
  VariableMetadata& operator=(VariableMetadata&&) noexcept;
};

// The limits of a metadata file, so that parsing it stays within a small
// part of a thread's stack and a bounded amount of memory. Real files are a
// few levels deep and far smaller.
constexpr std::size_t kMetadataMaxDepth = 256;
constexpr std::size_t kMetadataMaxElements = 250000;
constexpr std::size_t kMetadataMaxBytes = 16 * 1024 * 1024;

// Loads and parses the file; a load or parse error stays in the document,
// and a file beyond the limits above is not parsed (refusal says why).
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
