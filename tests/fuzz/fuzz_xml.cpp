// Fuzz target: the variable-metadata XML reader and its lookups.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "config/variable_metadata.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = "talvern-fuzz-xml-" + std::to_string(getpid()) + ".xml";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  tv::VariableMetadata metadata = tv::load_variable_metadata(path);
  if (tv::read_variable_metadata(metadata)) {
    for (const tv::AttributeGroup& entry : metadata.variable_entries) {
      tv::find_variable_entry(metadata, std::atoi(entry.key.c_str()));
    }
    tv::find_level_entry(metadata, 9);
  }
  std::remove(path.c_str());
  return 0;
}
