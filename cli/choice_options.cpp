// Parses --include, --exclude, --mask-below-ground and --float64, with the usage error
// of each value the library could not use.
#include "cli/choice_options.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <regex>

namespace tv::cli {

// Turns the parsed field-choice options into checked values and then into the library's option
// members. read_choice_options collects codes through read_codes and parse_stash_code, which
// reduce every spelling to one integer, and reads the threshold through parse_threshold.
// add_choice_options then hands over the result. Functions that return a reason as text use an
// empty result for success, whereas the parsers use an empty result for failure.
const std::vector<OptionSpec> kChoiceOptionSpecs = {
    {"include", 0, true},
    {"exclude", 0, true},
    {"mask-below-ground", 0, true},
    {"float64", 0, false},
};

namespace {

int number(const std::string& digits) {
  return std::atoi(digits.c_str());
}

// Section 3 and item 236 give 3236. Keeping items below 1000 means that no two pairs share a code.
std::optional<int> code_of(int section, int item) {
  if (section < 0 || section > 99 || item < 1 || item > 999) return std::nullopt;
  return section * 1000 + item;
}

// The codes of one value: a code or codes separated by commas.
std::optional<std::string> read_codes(const std::string& option, const std::string& value,
                                      std::vector<int>& codes) {
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = value.find(',', start);
    // An empty piece, as after the comma in "3236,", matches no form and is reported as a bad
    // code.
    const std::string text =
        value.substr(start, comma == std::string::npos ? comma : comma - start);
    const auto code = parse_stash_code(text);
    if (!code) {
      return "--" + option + " takes STASH codes such as m01s03i236, 3236 or 3.236, not '" + text +
             "'";
    }
    codes.push_back(*code);
    if (comma == std::string::npos) return std::nullopt;
    start = comma + 1;
  }
}

std::optional<double> parse_threshold(const std::string& text) {
  // Limiting the characters keeps out forms that strtod would accept, such as signs, exponents,
  // hexadecimal, "nan" and leading spaces.
  if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) {
    return std::nullopt;
  }
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // The end check catches what the character test lets through: "0.5.1" stops at the second point,
  // and "." converts nothing.
  if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(value)) return std::nullopt;
  if (value < 0 || value >= 1) return std::nullopt;
  return value;
}

}  // namespace

std::optional<int> parse_stash_code(const std::string& text) {
  static const std::regex kModelForm("[mM]([0-9]{2})[sS]([0-9]{2})[iI]([0-9]{3})");
  static const std::regex kDotted("([0-9]{1,2})\\.([0-9]{1,3})");
  static const std::regex kNumber("[0-9]{1,5}");
  std::smatch parts;
  if (std::regex_match(text, parts, kModelForm)) {
    const int model = number(parts[1]);
    // The model number is only checked here and isn't part of the code, so m01s03i236 and
    // m02s03i236 both give 3236.
    if (model < 1) return std::nullopt;
    return code_of(number(parts[2]), number(parts[3]));
  }
  if (std::regex_match(text, parts, kDotted)) return code_of(number(parts[1]), number(parts[2]));
  if (std::regex_match(text, kNumber)) {
    const int code = number(text);
    // 3236 splits into 3 and 236, and 236 into section 0 and item 236; 3000 is refused because its
    // item is 0.
    return code_of(code / 1000, code % 1000);
  }
  return std::nullopt;
}

std::optional<std::string> read_choice_options(const ParsedArguments& parsed, int mode,
                                               ChoiceOptions& options) {
  options.float64 = parsed.has("float64");
  if (options.float64 && mode != 0) return std::string("--float64 needs --mode 0");
  for (const auto& [name, value] : parsed.options) {
    if (name == "include" || name == "exclude") {
      auto& codes = name == "include" ? options.include_codes : options.exclude_codes;
      if (auto reason = read_codes(name, value, codes)) return reason;
    }
  }
  // This waits until all options are read, since they may come in any order. Comparing integers
  // also finds a clash between 3.236 and 3236.
  for (int code : options.include_codes) {
    if (std::find(options.exclude_codes.begin(), options.exclude_codes.end(), code) !=
        options.exclude_codes.end()) {
      return "the STASH code " + std::to_string(code) + " is given to both --include and --exclude";
    }
  }
  // Only the last occurrence is read, so an earlier bad threshold goes unreported.
  if (const auto threshold = parsed.value("mask-below-ground")) {
    const auto value = parse_threshold(*threshold);
    if (!value) {
      return "--mask-below-ground takes a threshold of at least 0 and below 1, not '" + *threshold +
             "'";
    }
    options.mask_below_ground = true;
    options.below_ground_threshold = *value;
  }
  return std::nullopt;
}

void add_choice_options(const ChoiceOptions& choices, talvern_options& options) {
  // The pointers lead into the vectors of choices, which must outlive options and not be changed
  // while it is in use.
  options.include_codes = choices.include_codes.empty() ? nullptr : choices.include_codes.data();
  options.include_count = choices.include_codes.size();
  options.exclude_codes = choices.exclude_codes.empty() ? nullptr : choices.exclude_codes.data();
  options.exclude_count = choices.exclude_codes.size();
  options.mask_below_ground = choices.mask_below_ground ? 1 : 0;
  options.below_ground_threshold = choices.below_ground_threshold;
  options.float64 = choices.float64 ? 1 : 0;
}

}  // namespace tv::cli
