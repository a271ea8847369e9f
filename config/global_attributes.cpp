// The global-attributes text file read into a set of typed records.
#include "config/global_attributes.h"

#include <cstddef>
#include <fstream>
#include <limits>
#include <optional>

namespace tv {

namespace {

// The white space of the classic locale, fixed here so that the process's
// locale cannot change how the file splits into tokens.
bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Hands out the white-space separated tokens of a text, one at a time.
struct TokenReader {
  const std::string& text;
  std::size_t position = 0;

  std::optional<std::string> next() {
    while (position < text.size() && is_blank(text[position])) ++position;
    if (position == text.size()) return std::nullopt;
    const std::size_t start = position;
    while (position < text.size() && !is_blank(text[position])) ++position;
    return text.substr(start, position - start);
  }
};

// A count is a whole token of decimal digits with an optional sign, within
// 32 bits; anything else leaves the record without a trustworthy length.
std::optional<std::int32_t> parse_count(const std::string& token) {
  std::size_t i = 0;
  const bool negative = !token.empty() && token[0] == '-';
  if (!token.empty() && (token[0] == '-' || token[0] == '+')) i = 1;
  if (i == token.size()) return std::nullopt;
  const std::int64_t limit =
      negative ? -static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::min())
               : std::numeric_limits<std::int32_t>::max();
  std::int64_t magnitude = 0;
  for (; i < token.size(); ++i) {
    if (token[i] < '0' || token[i] > '9') return std::nullopt;
    magnitude = magnitude * 10 + (token[i] - '0');
    if (magnitude > limit) return std::nullopt;
  }
  return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

}  // namespace

bool load_global_attributes(GlobalAttributeSet& set, const std::string& path) {
  std::ifstream in(path);
  if (!in) return false;
  // Unformatted reads turn a read error (a directory, say) into the bad
  // state instead of an exception.
  std::string text;
  char buffer[4096];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) return false;

  // Records go into a copy first, so a file that ends in the middle of a
  // record or holds a bad count leaves the caller's set untouched.
  GlobalAttributeSet filled = set;
  TokenReader tokens{text};
  while (std::optional<std::string> name = tokens.next()) {
    std::optional<std::string> type = tokens.next();
    if (!type) return false;
    std::optional<std::string> count_token = tokens.next();
    if (!count_token) return false;
    std::optional<std::int32_t> count = parse_count(*count_token);
    if (!count) return false;

    TypedAttribute record{*type, *name, {}};
    const bool is_string = *type == "string";
    for (std::int32_t i = 0; i < *count; ++i) {
      std::optional<std::string> value = tokens.next();
      if (!value) return false;
      const std::uint32_t length = static_cast<std::uint32_t>(value->size()) + 2u;
      if (is_string && length > filled.max_string_length) filled.max_string_length = length;
      record.values.push_back(std::move(*value));
    }
    if (*count > filled.max_value_count) filled.max_value_count = *count;
    filled.global_group.attributes.push_back(std::move(record));
  }

  filled.loaded = true;
  set = std::move(filled);
  return true;
}

}  // namespace tv
