// What `talvern convert` was asked to do, parsed from its arguments into one
// structure that the run (and any other way of running the conversions)
// takes whole.
#pragma once

#include <string>
#include <vector>

#include "cli/shared_options.h"
#include "talvern.h"

namespace tv::cli {

extern const char* const kConvertHelp;

struct ConvertSettings {
  std::vector<std::string> inputs;   // in order, each named once
  std::vector<std::string> outputs;  // the output of each input
  SharedOptions shared;    // --xml, --globals, --mode, --cf, --format, --deflate, --land-mask
  std::string output_dir;  // "": each output beside its input
  std::string history;     // the command line, for the output's history
  int jobs = 1;
  bool quiet = false;
  std::string scheduler;  // --scheduler: the Dask scheduler that converts the files
};

// Either the settings, or the exit status of a usage error or of --help.
struct ParseOutcome {
  ConvertSettings settings;
  int exit_status = -1;  // -1: go on and convert
};

// Parses the arguments that follow "convert". Usage errors and --help are
// written here; their exit status is in the outcome.
ParseOutcome parse_convert_settings(const std::vector<std::string>& args);

// The threads that compress one file's chunks in the netCDF-4 formats when
// jobs conversions of files files run at once: the processors (or
// TALVERN_THREADS) divided between the files at once, at least 1; 0 (the
// library's own choice) for one file at a time.
int compression_threads_per_file(int jobs, std::size_t files);

// The library's options for the settings; the texts stay owned by settings.
talvern_options library_options(const ConvertSettings& settings);

// The output of input: beside it, or in output_dir when that is given, its
// name followed by suffix (".zarr" for Zarr stores).
std::string output_path_for(const std::string& input, const std::string& output_dir,
                            const char* suffix = ".nc");

}  // namespace tv::cli
