// Command-line arguments in the usual forms: --name value, --name=value,
// -x value, -xvalue, flags, and "--" before operands that begin with "-".
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tv::cli {

struct OptionSpec {
  std::string long_name;  // without the leading "--"
  char short_name = 0;    // 0 when the option has no short form
  bool takes_value = false;
};

struct ParsedArguments {
  std::vector<std::pair<std::string, std::string>> options;  // long name, value ("" for flags)
  std::vector<std::string> operands;
  bool has(const std::string& long_name) const;
  // The value of the last occurrence, or nothing.
  std::optional<std::string> value(const std::string& long_name) const;
};

// The parsed arguments, or nothing with error set to a one-line reason.
std::optional<ParsedArguments> parse_arguments(const std::vector<std::string>& args,
                                               const std::vector<OptionSpec>& specs,
                                               std::string& error);

// A whole decimal number in [low, high], or nothing.
std::optional<int> parse_int(const std::string& text, int low, int high);

}  // namespace tv::cli
