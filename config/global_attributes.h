// The global-attributes text file, and its attributes written into the output.
#pragma once

#include <cstdint>
#include <string>

#include "config/attributes.h"

class NcFile;

namespace tv {

struct GlobalAttributeSet {
  bool loaded = false;
  AttributeGroup global_group{{}, "global"};
  std::int32_t max_value_count = 0;
  std::uint32_t max_string_length = 1;
};

// Reads the whole file; false when it cannot be opened or a record is
// incomplete or its count is not a decimal integer.
bool load_global_attributes(GlobalAttributeSet& set, const std::string& path);

// Conversions of one value text, as classic-locale stream input reads them;
// no leading number gives 0, an integer beyond the type's range is clamped.
std::int32_t text_to_int(const std::string& text);
std::int16_t text_to_short(const std::string& text);
float text_to_float(const std::string& text);
double text_to_double(const std::string& text);
char text_to_char(const std::string& text);

// Writes "Conventions" = "CF-1.3", then the loaded records in file order.
// False when a netCDF call fails.
bool write_global_attributes(NcFile& file, const GlobalAttributeSet& set);

}  // namespace tv
