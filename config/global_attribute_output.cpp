// The global attributes written into the output, with the value conversions.
#include <netcdfcpp.h>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <locale>
#include <sstream>
#include <vector>

#include "config/global_attributes.h"

namespace tv {

namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::size_t skip_blanks(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && is_blank(text[i])) ++i;
  return i;
}

// A leading decimal integer, clamped to [low, high]; no digits gives 0.
std::int64_t leading_integer(const std::string& text, std::int64_t low, std::int64_t high) {
  std::size_t i = skip_blanks(text);
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  // Growing stops just past the widest limit, so long digit runs cannot overflow.
  const std::int64_t cap = std::max(high, -low) + 1;
  std::int64_t magnitude = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    magnitude = std::min(cap, magnitude * 10 + (text[i] - '0'));
  }
  return std::clamp(negative ? -magnitude : magnitude, low, high);
}

// Stream input in the classic locale: a malformed number reads as 0 and one
// beyond the type's range as its largest finite value of that sign.
template <typename Real>
Real leading_real(const std::string& text) {
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  Real value = 0;
  in >> value;
  return value;
}

// Conversion space reused from record to record. It grows to the largest
// record written instead of being sized from the loader's maxima, whose
// product can far exceed any one record. Each array keeps room for one
// element so an empty record still passes a valid pointer.
struct Scratch {
  std::vector<std::int32_t> ints;
  std::vector<std::int16_t> shorts;
  std::vector<float> floats;
  std::vector<double> doubles;
  std::vector<char> chars;
  std::string text;

  Scratch() {
    ints.reserve(1);
    shorts.reserve(1);
    floats.reserve(1);
    doubles.reserve(1);
    chars.reserve(1);
  }
};

template <typename T, typename Convert>
bool write_array(NcFile& file, const TypedAttribute& record, std::vector<T>& values,
                 Convert convert) {
  values.clear();
  for (const std::string& text : record.values) values.push_back(convert(text));
  return file.add_att(record.name.c_str(), static_cast<int>(values.size()), values.data());
}

bool write_text(NcFile& file, const TypedAttribute& record, std::string& joined) {
  joined.clear();
  for (std::size_t i = 0; i < record.values.size(); ++i) {
    if (i > 0) joined += ',';
    joined += record.values[i];
  }
  return file.add_att(record.name.c_str(), joined.c_str());
}

bool write_record(NcFile& file, const TypedAttribute& record, Scratch& scratch) {
  const std::string& type = record.type_name;
  if (type == "string") return write_text(file, record, scratch.text);
  if (type == "integer") return write_array(file, record, scratch.ints, text_to_int);
  if (type == "float") return write_array(file, record, scratch.floats, text_to_float);
  if (type == "double") return write_array(file, record, scratch.doubles, text_to_double);
  if (type == "short") return write_array(file, record, scratch.shorts, text_to_short);
  if (type == "byte") return write_array(file, record, scratch.chars, text_to_char);
  return true;  // an unknown type name is passed over
}

}  // namespace

std::int32_t text_to_int(const std::string& text) {
  using Limits = std::numeric_limits<std::int32_t>;
  return static_cast<std::int32_t>(leading_integer(text, Limits::min(), Limits::max()));
}

std::int16_t text_to_short(const std::string& text) {
  using Limits = std::numeric_limits<std::int16_t>;
  return static_cast<std::int16_t>(leading_integer(text, Limits::min(), Limits::max()));
}

float text_to_float(const std::string& text) {
  return leading_real<float>(text);
}

double text_to_double(const std::string& text) {
  return leading_real<double>(text);
}

char text_to_char(const std::string& text) {
  const std::size_t i = skip_blanks(text);
  return i < text.size() ? text[i] : '\0';
}

bool write_global_attributes(NcFile& file, const GlobalAttributeSet& set) {
  std::string refused;
  return write_global_attributes(file, set, refused);
}

bool write_global_attributes(NcFile& file, const GlobalAttributeSet& set, std::string& refused) {
  refused.clear();
  if (!file.add_att("Conventions", "CF-1.3")) return false;
  if (!set.loaded) return true;

  Scratch scratch;
  for (const TypedAttribute& record : set.global_group.attributes) {
    if (!write_record(file, record, scratch)) {
      refused = record.name;
      return false;
    }
  }
  return true;
}

}  // namespace tv
