/*
 * Checks int_to_text against a table of values, minimum widths and fill characters: longer numbers
 * are never cut, and the fill goes before the sign, so -5 at width 4 gives "00-5".
 */
#include "common/int_to_text.h"

#include <gtest/gtest.h>

namespace tv {
namespace {

struct TextCase {
  const char* name;
  std::int32_t value;
  int width;
  char fill;
  const char* text;
};

const TextCase kCases[] = {
    {"zero, no width", 0, 0, ' ', "0"},
    {"negative", -42, 0, ' ', "-42"},
    {"minimum", INT32_MIN, 0, ' ', "-2147483648"},
    {"two-digit month", 9, 2, '0', "09"},
    {"wider than width", 1978, 2, '0', "1978"},
    {"negative filled", -5, 4, '0', "00-5"},
};

TEST(IntToText, MatchesStreamFormatting) {
  for (const TextCase& c : kCases) {
    EXPECT_EQ(int_to_text(c.value, c.width, c.fill), c.text) << c.name;
  }
}

}  // namespace
}  // namespace tv
