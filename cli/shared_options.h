// The options that `talvern convert` and `talvern merge` share (--xml,
// --globals, --mode, --plain, --cf, --names, --format, --deflate,
// --land-mask): one parser and one set of checks, so both commands take
// them, and refuse them, alike.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/arguments.h"
#include "cli/choice_options.h"
#include "talvern.h"

namespace tv::cli {

struct SharedOptions {
  std::string xml_path;
  std::string globals_path;
  std::string land_mask_path;  // "": the mask of each input itself
  int mode = 0;
  // The CF output unless --plain asks for the library's own.
  bool cf = true;
  // How the CF output names its variables: the STASH code's text names the
  // same quantity in every file, where a field code or a short name can
  // name two.
  int names = TALVERN_NAMES_STASH;
  int format = TALVERN_FORMAT_CLASSIC;
  int deflate = -1;       // -1: the library's default
  ChoiceOptions choices;  // --include, --exclude, --mask-below-ground
};

// Writes "talvern COMMAND: reason" and the hint to --help; returns 2.
int usage_error(const char* command, const std::string& reason);

// The arguments of COMMAND parsed against the shared options, its own and
// --help. Nothing when the command has nothing more to do, exit_status then
// set: 2 for a usage error (its line written), 0 for --help (help written to
// standard output).
std::optional<ParsedArguments> parse_command_arguments(const std::vector<std::string>& args,
                                                       const char* command,
                                                       const std::vector<OptionSpec>& own,
                                                       const char* help, int& exit_status);

// Reads --mode, --plain, --cf, --names, --format and --deflate into options;
// the reason of the first bad value, or nothing.
std::optional<std::string> read_value_options(const ParsedArguments& parsed,
                                              SharedOptions& options);

// Reads --xml, --globals and --land-mask into options, each named file
// checked to exist, the bundled files standing in for the side files not
// named. -1 when they were found; otherwise the exit status, its line
// already written: 2 for a named file that does not exist, 1 when the
// bundled files are needed and cannot be found.
int read_side_files(const ParsedArguments& parsed, const char* command, SharedOptions& options);

// "talvern COMMAND ARG...", each argument as a POSIX shell reads it back:
// the command as typed, for the output's history.
std::string command_line(const char* command, const std::vector<std::string>& args);

// The library's options for the shared options and history; the texts stay
// owned by the arguments.
talvern_options library_options(const SharedOptions& options, const std::string& history);

}  // namespace tv::cli
