// Decimal text of a 32-bit integer, as a formatted output stream writes it.
#pragma once

#include <cstdint>
#include <string>

namespace tv {

// Digits with a leading "-" for a negative value; with width > 0 the text is
// right-aligned in at least width characters, filled on the left with fill.
std::string int_to_text(std::int32_t value, int width = 0, char fill = ' ');

}  // namespace tv
