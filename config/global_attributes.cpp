// The global-attributes text file read into a set of typed records.
#include "config/global_attributes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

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

// The whole of a regular text file of at most kGlobalsMaxBytes. Opening
// does not wait on a FIFO; a device or a directory is refused by its type
// before a byte is read.
bool read_text_file(const std::string& path, std::string& text, std::string& reason) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat status;
  if (fstat(fd, &status) != 0) return false;
  if (!S_ISREG(status.st_mode)) {
    reason = "is not a regular file";
    return false;
  }
  const std::string too_large =
      "is larger than the " + std::to_string(kGlobalsMaxBytes >> 20) + " MiB allowed";
  if (static_cast<std::uint64_t>(status.st_size) > kGlobalsMaxBytes) {
    reason = too_large;
    return false;
  }
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > kGlobalsMaxBytes) {
      reason = too_large;
      return false;
    }
  }
  // A text holds no zero byte; a binary file would otherwise be read as
  // records of noise.
  const std::size_t zero = text.find('\0');
  if (zero != std::string::npos) {
    reason = "is not a text file (a zero byte at offset " + std::to_string(zero) + ")";
    return false;
  }
  return true;
}

}  // namespace

bool load_global_attributes(GlobalAttributeSet& set, const std::string& path) {
  std::string reason;
  return load_global_attributes(set, path, reason);
}

bool load_global_attributes(GlobalAttributeSet& set, const std::string& path, std::string& reason) {
  reason.clear();
  std::string text;
  if (!read_text_file(path, text, reason)) return false;

  // Records go into a copy first, so a file that ends in the middle of a
  // record or holds a bad count leaves the caller's set untouched.
  GlobalAttributeSet filled = set;
  TokenReader tokens{text};
  std::size_t records = 0;
  while (std::optional<std::string> name = tokens.next()) {
    if (++records > kGlobalsMaxRecords) {
      reason = "holds more than the " + std::to_string(kGlobalsMaxRecords) + " records allowed";
      return false;
    }
    const auto incomplete = [&] {
      reason = "ends inside the record '" + *name + "'";
      return false;
    };
    std::optional<std::string> type = tokens.next();
    if (!type) return incomplete();
    std::optional<std::string> count_token = tokens.next();
    if (!count_token) return incomplete();
    std::optional<std::int32_t> count = parse_count(*count_token);
    if (!count) {
      reason = "the record '" + *name + "' has the count '" + *count_token +
               "', which is not a whole number of 32 bits";
      return false;
    }

    TypedAttribute record{*type, *name, {}};
    const bool is_string = *type == "string";
    for (std::int32_t i = 0; i < *count; ++i) {
      std::optional<std::string> value = tokens.next();
      if (!value) {
        reason = "the record '" + *name + "' has the count " + std::to_string(*count) +
                 " but the file ends after " + std::to_string(i) + " values";
        return false;
      }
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
