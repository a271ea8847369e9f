// The global-attributes text file, and its attributes written into the output.
#pragma once

#include <cstddef>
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

// The limits of a global-attributes file: the netCDF library looks every
// new attribute up among those already written, so the time of writing
// grows with the square of their number; real files hold a few dozen.
constexpr std::size_t kGlobalsMaxRecords = 10000;
constexpr std::size_t kGlobalsMaxBytes = 16 * 1024 * 1024;

// Reads the whole file; false when it cannot be opened or a record is
// incomplete or its count is not a decimal integer.
bool load_global_attributes(GlobalAttributeSet& set, const std::string& path);

// The same; on failure reason says why, as words that follow the path
// ("is not a regular file", "ends inside the record 'title'"), or is empty
// when the file could not be opened (errno then holds the system's reason).
// Files that are not text and files beyond the limits above fail too.
bool load_global_attributes(GlobalAttributeSet& set, const std::string& path, std::string& reason);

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

// The same; on failure refused names the record whose attribute the netCDF
// library refused (empty for "Conventions").
bool write_global_attributes(NcFile& file, const GlobalAttributeSet& set, std::string& refused);

}  // namespace tv
