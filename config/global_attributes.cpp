// Placeholder: the global-attributes file.
#include "config/global_attributes.h"

namespace tv {
bool load_global_attributes(GlobalAttributeSet& set, const std::string&) {
  set.loaded = true;
  return true;
}
std::int32_t text_to_int(const std::string&) { return 0; }
std::int16_t text_to_short(const std::string&) { return 0; }
float text_to_float(const std::string&) { return 0; }
double text_to_double(const std::string&) { return 0; }
char text_to_char(const std::string&) { return 0; }
bool write_global_attributes(NcFile&, const GlobalAttributeSet&) { return true; }
}  // namespace tv
