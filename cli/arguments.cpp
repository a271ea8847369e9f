// Parses command-line options against a table of the options a command knows.
#include "cli/arguments.h"

#include <cerrno>
#include <cstdlib>

namespace tv::cli {

// Splits an argument list into options and operands in one pass from left to right, stopping at
// the first error, and answers lookups on the result. parse_arguments stores each option under its
// long name, whichever form was typed, so has and value need only that name. Repeated options all
// stay in the list in the order given.
bool ParsedArguments::has(const std::string& long_name) const {
  for (const auto& option : options) {
    if (option.first == long_name) return true;
  }
  return false;
}

std::optional<std::string> ParsedArguments::value(const std::string& long_name) const {
  std::optional<std::string> found;
  for (const auto& option : options) {
    if (option.first == long_name) found = option.second;
  }
  return found;
}

std::optional<ParsedArguments> parse_arguments(const std::vector<std::string>& args,
                                               const std::vector<OptionSpec>& specs,
                                               std::string& error) {
  ParsedArguments parsed;
  bool options_ended = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" is shorter than two characters and so counts as an operand.
    if (options_ended || arg.size() < 2 || arg[0] != '-') {
      parsed.operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    const OptionSpec* option = nullptr;
    std::optional<std::string> attached;  // value written in the same argument
    std::string shown;                    // the option as the user wrote it
    if (arg[1] == '-') {
      const std::size_t equals = arg.find('=');
      // For --mode=0 equals is 6, so the name is the 4 characters from position 2; without "=" the
      // count is npos and takes the rest.
      const std::string name = arg.substr(2, equals == std::string::npos ? equals : equals - 2);
      shown = "--" + name;
      if (equals != std::string::npos) attached = arg.substr(equals + 1);
      for (const OptionSpec& s : specs) {
        if (s.long_name == name) option = &s;
      }
    } else {
      shown = arg.substr(0, 2);
      // -j4 attaches "4". Flags can't be joined, because the second letter would count as a value.
      if (arg.size() > 2) attached = arg.substr(2);
      for (const OptionSpec& s : specs) {
        if (s.short_name != 0 && s.short_name == arg[1]) option = &s;
      }
    }
    if (option == nullptr) {
      error = "unknown option '" + shown + "'";
      return std::nullopt;
    }
    if (!option->takes_value) {
      if (attached) {
        error = "option '" + shown + "' takes no value";
        return std::nullopt;
      }
      parsed.options.emplace_back(option->long_name, "");
      continue;
    }
    if (!attached) {
      if (i + 1 >= args.size()) {
        error = "option '" + shown + "' needs a value";
        return std::nullopt;
      }
      // The next argument is taken whatever it looks like, even "--", and the increment keeps it
      // from being parsed again.
      attached = args[++i];
    }
    parsed.options.emplace_back(option->long_name, *attached);
  }
  return parsed;
}

std::optional<int> parse_int(const std::string& text, int low, int high) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  // strtol sets errno on overflow but never clears it, so an older error would reject a good
  // number.
  errno = 0;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || end == text.c_str() || *end != '\0' || value < low || value > high) {
    return std::nullopt;
  }
  return static_cast<int>(value);
}

}  // namespace tv::cli
