// Parses the arguments of `talvern convert` into its settings, with a usage
// error for every value the conversions could not use.
#include "cli/convert_settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>

#include "cli/arguments.h"
#include "cli/bundled_files.h"

namespace tv::cli {

const char* const kConvertHelp =
    "Usage: talvern convert FILE... [--xml F] [--globals F] [--mode 0|1|2] [--cf]\n"
    "                       [--format FORMAT] [--deflate N] [--land-mask F] [-o DIR]\n"
    "                       [-j N] [-q] [--scheduler A]\n"
    "\n"
    "Converts each UM fields file FILE into the netCDF file FILE.nc beside it, or\n"
    "into DIR/NAME.nc, NAME being the file's name without its directory, with -o DIR.\n"
    "\n"
    "Options:\n"
    "  -x, --xml F           variable-metadata XML file (default: the bundled\n"
    "                        metadata.xml)\n"
    "  -g, --globals F       global-attributes file (default: the bundled, empty\n"
    "                        global_attributes.txt)\n"
    "  -m, --mode M          0: 32-bit floats on the full grid (default)\n"
    "                        1: 16-bit packed values without the 5-point rim\n"
    "                        2: 16-bit packed means of 3 x 3 blocks inside the rim\n"
    "      --cf              add CF attributes, bounds and coordinates to what is\n"
    "                        written without it (see talvern(1))\n"
    "      --format FORMAT   classic (default; 64-bit offsets when the output needs\n"
    "                        them), 64bit-offset, netcdf4 or netcdf4-classic\n"
    "      --deflate N       deflate level 0 to 9 of the netCDF-4 formats (default 1)\n"
    "      --land-mask F     take the land-sea mask of land/sea-compressed fields\n"
    "                        from F (default: from each file itself)\n"
    "  -o, --output-dir DIR  write each output into the directory DIR\n"
    "  -j, --jobs N          convert N files at once, each in its own process\n"
    "                        (default 1)\n"
    "  -q, --quiet           print no progress line and no summary\n"
    "      --scheduler A     send the files to the Dask scheduler at A (tcp://host:port\n"
    "                        or a scheduler file) instead of local processes\n"
    "  -h, --help            show this help\n"
    "\n"
    "The conversion's own messages appear on standard error as the library writes\n"
    "them, each failure to read or write a file followed by the system's reason\n"
    "when there is one. On a terminal a progress line shows the files and bytes\n"
    "done; a summary follows on standard output. Ctrl-C starts no more files and\n"
    "lets the running ones finish; a second Ctrl-C stops them too. SIGTERM and\n"
    "SIGHUP stop them at once. What a stopped conversion had written is removed.\n"
    "\n"
    "Exit status: 0 when every file converted, 1 when any failed or the run was\n"
    "interrupted or stopped by a signal, 2 for bad usage.\n";

namespace {

int usage_error(const std::string& reason) {
  std::fprintf(stderr, "talvern convert: %s\nTry 'talvern convert --help'.\n", reason.c_str());
  return 2;
}

bool exists(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0;
}

// The inputs in order, without repeats: a file named twice is converted once,
// so that two processes never write one output.
std::vector<std::string> distinct_inputs(const std::vector<std::string>& inputs) {
  std::vector<std::string> result;
  std::set<std::string> seen;
  for (const std::string& input : inputs) {
    char resolved[PATH_MAX];
    const std::string key = realpath(input.c_str(), resolved) != nullptr ? resolved : input;
    if (seen.insert(key).second) result.push_back(input);
  }
  return result;
}

// A word as a POSIX shell reads it back: unchanged when it holds nothing the
// shell treats specially, in single quotes otherwise.
std::string shell_word(const std::string& word) {
  static const char kPlain[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-+=./:,@%";
  if (!word.empty() && word.find_first_not_of(kPlain) == std::string::npos) return word;
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string command_line(const std::vector<std::string>& args) {
  std::string line = "talvern convert";
  for (const std::string& arg : args) line += " " + shell_word(arg);
  return line;
}

std::optional<int> format_named(const std::string& name) {
  static const std::map<std::string, int> kFormats = {
      {"classic", TALVERN_FORMAT_CLASSIC},
      {"64bit-offset", TALVERN_FORMAT_64BIT_OFFSET},
      {"netcdf4", TALVERN_FORMAT_NETCDF4},
      {"netcdf4-classic", TALVERN_FORMAT_NETCDF4_CLASSIC},
  };
  const auto found = kFormats.find(name);
  if (found == kFormats.end()) return std::nullopt;
  return found->second;
}

// Why outputs cannot be made in dir, or nothing when they can.
std::optional<std::string> output_dir_problem(const std::string& dir) {
  struct stat status;
  if (stat(dir.c_str(), &status) != 0) return std::string(std::strerror(errno));
  if (!S_ISDIR(status.st_mode)) return std::string(std::strerror(ENOTDIR));
  if (access(dir.c_str(), W_OK | X_OK) != 0) return std::string(std::strerror(errno));
  return std::nullopt;
}

// The name of a path without its directory ("dir/run.pp" gives "run.pp").
std::string base_name(const std::string& path) {
  std::size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  const std::size_t slash = path.rfind('/', end - 1);
  const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
  return path.substr(start, end - start);
}

}  // namespace

std::string output_path_for(const std::string& input, const std::string& output_dir) {
  if (output_dir.empty()) return input + ".nc";
  const bool has_slash = output_dir.back() == '/';
  return output_dir + (has_slash ? "" : "/") + base_name(input) + ".nc";
}

talvern_options library_options(const ConvertSettings& settings) {
  talvern_options options;
  talvern_options_init(&options);
  options.land_mask_path =
      settings.land_mask_path.empty() ? nullptr : settings.land_mask_path.c_str();
  options.cf = settings.cf ? 1 : 0;
  options.format = settings.format;
  options.deflate = settings.deflate;
  options.history = settings.history.c_str();
  return options;
}

ParseOutcome parse_convert_settings(const std::vector<std::string>& args) {
  static const std::vector<OptionSpec> kOptions = {
      {"xml", 'x', true},        {"globals", 'g', true}, {"mode", 'm', true},
      {"cf", 0, false},          {"format", 0, true},    {"deflate", 0, true},
      {"land-mask", 0, true},    {"jobs", 'j', true},    {"quiet", 'q', false},
      {"output-dir", 'o', true}, {"help", 'h', false},   {"scheduler", 0, true},
  };
  ParseOutcome outcome;
  const auto fail = [&outcome](const std::string& reason) {
    outcome.exit_status = usage_error(reason);
    return outcome;
  };
  std::string error;
  const auto parsed = parse_arguments(args, kOptions, error);
  if (!parsed) return fail(error);
  if (parsed->has("help")) {
    std::fputs(kConvertHelp, stdout);
    outcome.exit_status = 0;
    return outcome;
  }
  ConvertSettings& s = outcome.settings;
  s.quiet = parsed->has("quiet");
  s.scheduler = parsed->value("scheduler").value_or("");
  s.cf = parsed->has("cf");
  if (const auto mode = parsed->value("mode")) {
    const auto value = parse_int(*mode, 0, 2);
    if (!value) return fail("--mode must be 0, 1 or 2, not '" + *mode + "'");
    s.mode = *value;
  }
  if (const auto format = parsed->value("format")) {
    const auto value = format_named(*format);
    if (!value) {
      return fail("--format must be classic, 64bit-offset, netcdf4 or netcdf4-classic, not '" +
                  *format + "'");
    }
    s.format = *value;
  }
  if (const auto deflate = parsed->value("deflate")) {
    const auto value = parse_int(*deflate, 0, 9);
    if (!value) return fail("--deflate must be a whole number from 0 to 9, not '" + *deflate + "'");
    if (s.format != TALVERN_FORMAT_NETCDF4 && s.format != TALVERN_FORMAT_NETCDF4_CLASSIC) {
      return fail("--deflate needs --format netcdf4 or netcdf4-classic");
    }
    s.deflate = *value;
  }
  if (const auto jobs = parsed->value("jobs")) {
    const auto value = parse_int(*jobs, 1, 1024);
    if (!value) return fail("--jobs must be a whole number from 1 to 1024, not '" + *jobs + "'");
    s.jobs = *value;
  }
  if (parsed->operands.empty()) return fail("no fields file given");
  s.inputs = distinct_inputs(parsed->operands);

  if (const auto dir = parsed->value("output-dir")) {
    if (dir->empty()) return fail("--output-dir needs a directory");
    if (const auto problem = output_dir_problem(*dir)) {
      return fail("--output-dir " + *dir + ": " + *problem);
    }
    s.output_dir = *dir;
  }
  // Two inputs of one name in different directories would both be written
  // to one output in the output directory.
  std::map<std::string, std::string> input_of_output;
  for (const std::string& input : s.inputs) {
    s.outputs.push_back(output_path_for(input, s.output_dir));
    const auto [at, added] = input_of_output.emplace(s.outputs.back(), input);
    if (!added) {
      return fail(at->second + " and " + input + " would both be written to " + at->first);
    }
  }

  const auto xml = parsed->value("xml");
  const auto globals = parsed->value("globals");
  const auto land_mask = parsed->value("land-mask");
  for (const auto& [name, path] : {std::pair{"--xml", xml}, std::pair{"--globals", globals},
                                   std::pair{"--land-mask", land_mask}}) {
    if (path && !exists(*path)) return fail(std::string(name) + " " + *path + ": no such file");
  }
  if (land_mask) s.land_mask_path = *land_mask;
  if (!xml || !globals) {
    const auto bundled = find_bundled_files();
    if (!bundled) {
      std::string searched;
      for (const std::string& d : bundled_search_path()) searched += "\n  " + d;
      std::fprintf(stderr,
                   "talvern convert: the bundled metadata.xml and global_attributes.txt are not "
                   "in any of:%s\nGive both --xml and --globals, or set TALVERN_DATA_DIR.\n",
                   searched.c_str());
      outcome.exit_status = 1;
      return outcome;
    }
    s.xml_path = xml ? *xml : bundled->metadata_xml;
    s.globals_path = globals ? *globals : bundled->global_attributes;
  } else {
    s.xml_path = *xml;
    s.globals_path = *globals;
  }
  s.history = command_line(args);
  return outcome;
}

}  // namespace tv::cli
