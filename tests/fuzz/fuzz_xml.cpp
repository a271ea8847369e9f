// Fuzz target: the variable-metadata XML reader and its lookups, and the
// guard of the parser's depth: no document deeper than the limit is ever
// accepted.
#include <tinyxml.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "config/variable_metadata.h"

namespace {

// The deepest nesting of elements in the parsed document, walked without
// recursion.
std::size_t document_depth(const TiXmlNode& document) {
  std::size_t deepest = 0;
  std::vector<std::pair<const TiXmlElement*, std::size_t>> pending;
  for (const TiXmlElement* e = document.FirstChildElement(); e; e = e->NextSiblingElement()) {
    pending.emplace_back(e, 1);
  }
  while (!pending.empty()) {
    const auto [element, depth] = pending.back();
    pending.pop_back();
    if (depth > deepest) deepest = depth;
    for (const TiXmlElement* c = element->FirstChildElement(); c; c = c->NextSiblingElement()) {
      pending.emplace_back(c, depth + 1);
    }
  }
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = "talvern-fuzz-xml-" + std::to_string(getpid()) + ".xml";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  tv::VariableMetadata metadata = tv::load_variable_metadata(path);
  if (metadata.refusal.empty() && metadata.document &&
      document_depth(*metadata.document) > tv::kMetadataMaxDepth) {
    std::abort();
  }
  if (tv::read_variable_metadata(metadata)) {
    for (const tv::AttributeGroup& entry : metadata.variable_entries) {
      tv::find_variable_entry(metadata, std::atoi(entry.key.c_str()));
    }
    tv::find_level_entry(metadata, 9);
  }
  std::remove(path.c_str());
  return 0;
}
