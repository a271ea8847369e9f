// Parses the arguments of `talvern convert` into its settings, with a usage
// error for every value the conversions could not use.
#include "cli/convert_settings.h"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>

#include "cli/arguments.h"
#include "common/file_identity.h"

namespace tv::cli {

// Turns the words after "convert" into a ConvertSettings, or into the exit status of a run that
// must not start. Parsing goes from option values to the distinct inputs, then to one output path
// per input, then to the side files, and ends by comparing the outputs with what the run reads.
// Later stages use fields that earlier ones filled, so their order matters. inputs and outputs
// stay parallel: outputs[i] belongs to inputs[i]. library_options later turns the finished
// settings into what the library takes, sharing the compression threads among the conversions that
// run at once.
const char* const kConvertHelp =
    "Usage: talvern convert FILE... [--xml F] [--globals F] [--mode 0|1|2]\n"
    "                       [--names field|stash|short | --plain] [--format FORMAT]\n"
    "                       [--deflate N] [--land-mask F] [-o DIR] [-j N] [-q]\n"
    "                       [--include CODES] [--exclude CODES] [--mask-below-ground H]\n"
    "                       [--float64] [--scheduler A]\n"
    "\n"
    "Converts each UM fields file FILE into the CF-1.8 netCDF file FILE.nc beside\n"
    "it, or into DIR/NAME.nc, NAME being the file's name without its directory,\n"
    "with -o DIR. The output has CF names, units, cell methods, bounds, calendars\n"
    "and grid mappings, and variables named by their STASH codes.\n"
    "\n"
    "Options:\n"
    "  -x, --xml F           variable-metadata XML file (default: the bundled\n"
    "                        metadata.xml)\n"
    "  -g, --globals F       global-attributes file (default: the bundled, empty\n"
    "                        global_attributes.txt)\n"
    "  -m, --mode M          0: 32-bit floats on the full grid (default)\n"
    "                        1: 16-bit packed values without the 5-point rim\n"
    "                        2: 16-bit packed means of 3 x 3 blocks inside the rim\n"
    "      --names NAMES     how variables are named: stash (default, m01s03i236),\n"
    "                        short (the table's short name, tas, where it has one)\n"
    "                        or field (field16, the field code); a time statistic\n"
    "                        adds _min, _max, _var or _mean to stash and short names\n"
    "      --plain           write the library's own, narrow output instead of the\n"
    "                        CF output: CF-1.3 attributes only, float times, names\n"
    "                        from field codes (see talvern(1))\n"
    "      --cf              the CF output (the default; kept for older commands)\n"
    "      --format FORMAT   classic (default; 64-bit offsets when the output needs\n"
    "                        them), 64bit-offset, netcdf4, netcdf4-classic or zarr\n"
    "                        (a Zarr store FILE.zarr)\n"
    "      --deflate N       deflate level 0 to 9 of the netCDF-4 formats and of Zarr\n"
    "                        where the netCDF library can (default 1)\n"
    "      --include CODES   convert only the fields of these STASH codes (m01s03i236,\n"
    "                        3236 or 3.236, comma-separated; may be repeated)\n"
    "      --exclude CODES   leave out the fields of these STASH codes\n"
    "      --mask-below-ground H\n"
    "                        divide pressure-level fields of section 30 by their\n"
    "                        fraction above ground (30.301, 30.304), missing where\n"
    "                        it is at most H (0 <= H < 1; 0.5 is usual)\n"
    "      --float64         keep the 64-bit reals of 64-bit files as doubles (mode 0)\n"
    "      --land-mask F     take the land-sea mask of land/sea-compressed fields\n"
    "                        from F (default: from each file itself)\n"
    "  -o, --output-dir DIR  write each output into the directory DIR\n"
    "  -j, --jobs N          convert N files at once, each in its own process\n"
    "                        (default 1); the netCDF-4 formats' compression\n"
    "                        threads are divided between them\n"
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

// The inputs in order, without repeats: a file named twice is converted once,
// so that two processes never write one output.
std::vector<std::string> distinct_inputs(const std::vector<std::string>& inputs) {
  std::vector<std::string> result;
  std::set<std::string> seen;
  for (const std::string& input : inputs) {
    char resolved[PATH_MAX];
    // The resolved path is the key, so run.pp, ./run.pp and a symbolic link to it count as one
    // file, kept under the spelling given first. A path that cannot be resolved, such as that of a
    // missing file, is its own key and stays in the list.
    const std::string key = realpath(input.c_str(), resolved) != nullptr ? resolved : input;
    if (seen.insert(key).second) result.push_back(input);
  }
  return result;
}

// Why outputs cannot be made in dir, or nothing when they can.
std::optional<std::string> output_dir_problem(const std::string& dir) {
  struct stat status;
  if (stat(dir.c_str(), &status) != 0) return std::string(std::strerror(errno));
  if (!S_ISDIR(status.st_mode)) return std::string(std::strerror(ENOTDIR));
  // Making a file in a directory takes both write and search permission, so both are asked for at
  // once.
  if (access(dir.c_str(), W_OK | X_OK) != 0) return std::string(std::strerror(errno));
  return std::nullopt;
}

// The name of a path without its directory ("dir/run.pp" gives "run.pp").
std::string base_name(const std::string& path) {
  // Trailing slashes are left out first: for "dir/run/" end moves from 8 to 7, the search back
  // from there finds the slash at 3, and the result is the 3 characters from 4 on, "run". The
  // limit of 1 keeps a lone "/" from shrinking to length 0.
  std::size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  const std::size_t slash = path.rfind('/', end - 1);
  const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
  return path.substr(start, end - start);
}

}  // namespace

std::string output_path_for(const std::string& input, const std::string& output_dir,
                            const char* suffix) {
  // The suffix follows the whole name, extension included: d/run.pp gives d/run.pp.nc, and with
  // output_dir "out" or "out/" it gives out/run.pp.nc.
  if (output_dir.empty()) return input + suffix;
  const bool has_slash = output_dir.back() == '/';
  return output_dir + (has_slash ? "" : "/") + base_name(input) + suffix;
}

int compression_threads_per_file(int jobs, std::size_t files) {
  // More jobs than files cannot run at once, so 8 jobs over 3 files count as 3. A jobs value below
  // 1 counts as 1.
  const std::size_t at_once = std::min(static_cast<std::size_t>(std::max(jobs, 1)), files);
  if (at_once <= 1) return 0;  // the library's own choice
  long threads = 0;
  if (const char* text = std::getenv("TALVERN_THREADS")) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    // TALVERN_THREADS counts only when the whole text is a positive number; "", "8x", "0" and a
    // value too large for a long leave threads at 0, which sends the choice to the processors
    // below.
    if (errno == 0 && end != text && *end == '\0' && value > 0) threads = value;
  }
  if (threads == 0) {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The affinity mask holds the processors this process may run on, which can be fewer than the
    // machine has. If it cannot be read, one processor is assumed.
    threads = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
  }
  // 16 threads over 3 files give 5 each. With 2 threads over 8 files the division gives 0, which
  // is raised to 1 because 0 would hand the choice back to the library in each process.
  return static_cast<int>(std::max(1L, std::min(threads, 1024L) / static_cast<long>(at_once)));
}

talvern_options library_options(const ConvertSettings& settings) {
  talvern_options options = library_options(settings.shared, settings.history);
  options.threads = compression_threads_per_file(settings.jobs, settings.inputs.size());
  return options;
}

ParseOutcome parse_convert_settings(const std::vector<std::string>& args) {
  static const std::vector<OptionSpec> kOwnOptions = {{"jobs", 'j', true},
                                                      {"quiet", 'q', false},
                                                      {"output-dir", 'o', true},
                                                      {"scheduler", 0, true}};
  ParseOutcome outcome;
  const auto parsed =
      parse_command_arguments(args, "convert", kOwnOptions, kConvertHelp, outcome.exit_status);
  if (!parsed) return outcome;
  // Returns a copy of the outcome with the settings filled so far, so callers must look at
  // exit_status before they use the settings.
  const auto fail = [&outcome](const std::string& reason) {
    outcome.exit_status = usage_error("convert", reason);
    return outcome;
  };
  ConvertSettings& s = outcome.settings;
  s.quiet = parsed->has("quiet");
  s.scheduler = parsed->value("scheduler").value_or("");
  // Fills s.shared, which the --scheduler check and the choice of output suffix below read.
  if (const auto reason = read_value_options(*parsed, s.shared)) return fail(*reason);
  // The cluster's workers take the options of the Python module, which has
  // no choices of fields or Zarr stores yet.
  const ChoiceOptions& choices = s.shared.choices;
  if (!s.scheduler.empty() &&
      (!choices.include_codes.empty() || !choices.exclude_codes.empty() ||
       choices.mask_below_ground || choices.float64 || s.shared.format == TALVERN_FORMAT_ZARR)) {
    return fail(
        "--scheduler takes no --include, --exclude, --mask-below-ground, --float64 or --format "
        "zarr");
  }
  if (const auto jobs = parsed->value("jobs")) {
    const auto value = parse_int(*jobs, 1, 1024);
    if (!value) return fail("--jobs must be a whole number from 1 to 1024, not '" + *jobs + "'");
    s.jobs = *value;
  }
  if (parsed->operands.empty()) return fail("no fields file given");
  s.inputs = distinct_inputs(parsed->operands);

  if (const auto dir = parsed->value("output-dir")) {
    // An empty output_dir means "beside the input" to output_path_for, so an empty value given on
    // the command line is refused rather than taken as that.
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
    s.outputs.push_back(output_path_for(input, s.output_dir,
                                        s.shared.format == TALVERN_FORMAT_ZARR ? ".zarr" : ".nc"));
    // With -o out, a/run.pp and b/run.pp both give out/run.pp.nc: the second emplace adds nothing
    // and at points to the first pair, which supplies the other input for the message.
    const auto [at, added] = input_of_output.emplace(s.outputs.back(), input);
    if (!added) {
      return fail(at->second + " and " + input + " would both be written to " + at->first);
    }
  }

  // A status of 0 or more ends the run here, while -1 goes on. This comes before the list of files
  // read is put together, because that list takes the side files' paths from s.shared.
  outcome.exit_status = read_side_files(*parsed, "convert", s.shared);
  if (outcome.exit_status >= 0) return outcome;
  // No output of the run may be written over a file the run reads: another
  // input (run and run.nc both given), a side file, by whatever name.
  std::vector<std::string> read = s.inputs;
  read.insert(read.end(), {s.shared.xml_path, s.shared.globals_path, s.shared.land_mask_path});
  for (std::size_t i = 0; i < s.inputs.size(); ++i) {
    // The whole run is given up at the first such output, before any conversion has started, with
    // status 1 rather than that of bad usage.
    if (const auto input = input_at_output(s.outputs[i], read)) {
      std::fprintf(stderr,
                   "talvern convert: the output of %s, %s, is the input %s; nothing was "
                   "converted\n",
                   s.inputs[i].c_str(), s.outputs[i].c_str(), input->c_str());
      outcome.exit_status = 1;
      return outcome;
    }
  }
  s.history = command_line("convert", args);
  return outcome;
}

}  // namespace tv::cli
