// Decimal text of a 32-bit integer.
#include "common/int_to_text.h"

namespace tv {

std::string int_to_text(std::int32_t value, int width, char fill) {
  std::string text = std::to_string(value);
  if (width > 0 && text.size() < static_cast<std::size_t>(width)) {
    text.insert(0, static_cast<std::size_t>(width) - text.size(), fill);
  }
  return text;
}

}  // namespace tv
