// talvern convert: converts fields files to netCDF, one child process per
// file, several at once with -j.
#pragma once

#include <string>
#include <vector>

namespace tv::cli {

extern const char* const kConvertHelp;

// Runs the command on the arguments that follow "convert"; returns the exit
// status: 0 when every file converted, 1 otherwise, 2 for bad usage.
int run_convert_command(const std::vector<std::string>& args);

}  // namespace tv::cli
