// Parses and checks the options that `talvern convert` and `talvern merge`
// share, with the usage error of each value the library could not use.
#include "cli/shared_options.h"

#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <utility>

#include "cli/bundled_files.h"

namespace tv::cli {

// Carries the words of a command line into the options struct the library takes.
// parse_command_arguments matches them against this table joined with the choice options and the
// command's own, read_value_options and read_side_files then fill separate fields of one
// SharedOptions, and library_options comes last and copies from it. Failures surface in two ways:
// read_value_options hands back a reason for the caller to report, while parse_command_arguments
// and read_side_files write the message themselves and give an exit status.
const std::vector<OptionSpec> kSharedOptionSpecs = {
    {"xml", 'x', true},  {"globals", 'g', true}, {"mode", 'm', true},
    {"plain", 0, false}, {"cf", 0, false},       {"names", 0, true},
    {"format", 0, true}, {"deflate", 0, true},   {"land-mask", 0, true},
};

namespace {

// Follows symbolic links, so a dangling link counts as missing, and so does a file in a directory
// that may not be searched.
bool exists(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0;
}

bool is_regular_file(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// Matches the whole name and its case: "netcdf4" is found, "NetCDF4" and "netcdf" give nothing,
// which the caller turns into a usage error.
std::optional<int> format_named(const std::string& name) {
  static const std::map<std::string, int> kFormats = {
      {"classic", TALVERN_FORMAT_CLASSIC}, {"64bit-offset", TALVERN_FORMAT_64BIT_OFFSET},
      {"netcdf4", TALVERN_FORMAT_NETCDF4}, {"netcdf4-classic", TALVERN_FORMAT_NETCDF4_CLASSIC},
      {"zarr", TALVERN_FORMAT_ZARR},
  };
  const auto found = kFormats.find(name);
  if (found == kFormats.end()) return std::nullopt;
  return found->second;
}

std::optional<int> names_named(const std::string& name) {
  static const std::map<std::string, int> kNames = {
      {"field", TALVERN_NAMES_FIELD},
      {"stash", TALVERN_NAMES_STASH},
      {"short", TALVERN_NAMES_SHORT},
  };
  const auto found = kNames.find(name);
  if (found == kNames.end()) return std::nullopt;
  return found->second;
}

// A word as a POSIX shell reads it back: unchanged when it holds nothing the
// shell treats specially, in single quotes otherwise.
std::string shell_word(const std::string& word) {
  static const char kPlain[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-+=./:,@%";
  // An empty word goes on to the quotes and becomes '', since bare it would vanish from the line
  // when read back.
  if (!word.empty() && word.find_first_not_of(kPlain) == std::string::npos) return word;
  std::string quoted = "'";
  // A single quote cannot stand inside single quotes, so each one closes them, adds an escaped
  // quote and opens them again: it's becomes 'it'\''s'.
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

int usage_error(const char* command, const std::string& reason) {
  std::fprintf(stderr, "talvern %s: %s\nTry 'talvern %s --help'.\n", command, reason.c_str(),
               command);
  return 2;
}

std::optional<ParsedArguments> parse_command_arguments(const std::vector<std::string>& args,
                                                       const char* command,
                                                       const std::vector<OptionSpec>& own,
                                                       const char* help, int& exit_status) {
  std::vector<OptionSpec> specs = kSharedOptionSpecs;
  specs.insert(specs.end(), kChoiceOptionSpecs.begin(), kChoiceOptionSpecs.end());
  specs.insert(specs.end(), own.begin(), own.end());
  specs.push_back({"help", 'h', false});
  std::string error;
  auto parsed = parse_arguments(args, specs, error);
  if (!parsed) {
    exit_status = usage_error(command, error);
    return std::nullopt;
  }
  // Looked at only once the whole line has parsed, so a parse error beside --help still gives
  // status 2 and no help text.
  if (parsed->has("help")) {
    std::fputs(help, stdout);
    exit_status = 0;
    return std::nullopt;
  }
  return parsed;
}

std::optional<std::string> read_value_options(const ParsedArguments& parsed,
                                              SharedOptions& options) {
  // --cf, the CF output, is what is written without --plain; it stays
  // accepted for the commands written before that.
  if (parsed.has("plain") && parsed.has("cf")) {
    return std::string("--plain and --cf exclude each other");
  }
  // Set before --names is read, whose check below depends on it.
  options.cf = !parsed.has("plain");
  if (const auto names = parsed.value("names")) {
    const auto value = names_named(*names);
    if (!value) return "--names must be field, stash or short, not '" + *names + "'";
    if (!options.cf) return std::string("--names applies to the CF output, not to --plain");
    options.names = *value;
  }
  if (const auto mode = parsed.value("mode")) {
    const auto value = parse_int(*mode, 0, 2);
    if (!value) return "--mode must be 0, 1 or 2, not '" + *mode + "'";
    options.mode = *value;
  }
  if (const auto format = parsed.value("format")) {
    const auto value = format_named(*format);
    if (!value) {
      return "--format must be classic, 64bit-offset, netcdf4, netcdf4-classic or zarr, not '" +
             *format + "'";
    }
    options.format = *value;
  }
  if (const auto deflate = parsed.value("deflate")) {
    const auto value = parse_int(*deflate, 0, 9);
    if (!value) return "--deflate must be a whole number from 0 to 9, not '" + *deflate + "'";
    // Tests the format read just above, so that block has to stay first. In a fresh SharedOptions
    // without --format the field holds its default, classic, and --deflate 4 on its own is
    // refused, as is --deflate 0.
    if (options.format != TALVERN_FORMAT_NETCDF4 &&
        options.format != TALVERN_FORMAT_NETCDF4_CLASSIC && options.format != TALVERN_FORMAT_ZARR) {
      return std::string("--deflate needs --format netcdf4 or netcdf4-classic (or zarr)");
    }
    options.deflate = *value;
  }
  // The choice options are given the mode, so they are read after --mode has been stored.
  return read_choice_options(parsed, options.mode, options.choices);
}

int read_side_files(const ParsedArguments& parsed, const char* command, SharedOptions& options) {
  const auto xml = parsed.value("xml");
  const auto globals = parsed.value("globals");
  const auto land_mask = parsed.value("land-mask");
  for (const auto& [name, path] : {std::pair{"--xml", xml}, std::pair{"--globals", globals},
                                   std::pair{"--land-mask", land_mask}}) {
    if (!path) continue;
    if (!exists(*path)) {
      return usage_error(command, std::string(name) + " " + *path + ": no such file");
    }
    // A FIFO would hold the conversion until something writes to it, a
    // device like /dev/zero would never end.
    if (!is_regular_file(*path)) {
      return usage_error(command, std::string(name) + " " + *path + ": not a regular file");
    }
  }
  if (land_mask) options.land_mask_path = *land_mask;
  // With both named the bundled files are not looked up, so a run can do without them. Naming just
  // one still needs the lookup to succeed.
  if (xml && globals) {
    options.xml_path = *xml;
    options.globals_path = *globals;
    return -1;
  }
  const auto bundled = find_bundled_files();
  if (!bundled) {
    std::string searched;
    for (const std::string& d : bundled_search_path()) searched += "\n  " + d;
    std::fprintf(stderr,
                 "talvern %s: the bundled metadata.xml and global_attributes.txt are not "
                 "in any of:%s\nGive both --xml and --globals, or set TALVERN_DATA_DIR.\n",
                 command, searched.c_str());
    return 1;
  }
  options.xml_path = xml ? *xml : bundled->metadata_xml;
  options.globals_path = globals ? *globals : bundled->global_attributes;
  return -1;
}

std::string command_line(const char* command, const std::vector<std::string>& args) {
  std::string line = std::string("talvern ") + command;
  for (const std::string& arg : args) line += " " + shell_word(arg);
  return line;
}

talvern_options library_options(const SharedOptions& options, const std::string& history) {
  talvern_options result;
  // Runs before the assignments so that it cannot overwrite them.
  talvern_options_init(&result);
  // The struct borrows the characters of options and history, so both must outlive it and stay
  // unchanged; a temporary string passed as history would leave a dangling pointer.
  result.land_mask_path = options.land_mask_path.empty() ? nullptr : options.land_mask_path.c_str();
  result.cf = options.cf ? 1 : 0;
  // --names is refused with --plain, so there options.names would still hold its STASH default;
  // the plain output is given the field names instead.
  result.names = options.cf ? options.names : TALVERN_NAMES_FIELD;
  result.format = options.format;
  result.deflate = options.deflate;
  result.history = history.c_str();
  add_choice_options(options.choices, result);
  return result;
}

}  // namespace tv::cli
