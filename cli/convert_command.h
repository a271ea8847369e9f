// talvern convert: converts fields files to netCDF, one child process per
// file, several at once with -j.
#pragma once

#include <string>
#include <vector>

#include "cli/convert_settings.h"

namespace tv::cli {

// Runs the command on the arguments that follow "convert"; returns the exit
// status: 0 when every file converted, 1 otherwise, 2 for bad usage.
int run_convert_command(const std::vector<std::string>& args);

// Converts as the settings say, in child processes on this machine; the
// exit status as for run_convert_command.
int convert_all(const ConvertSettings& settings);

}  // namespace tv::cli
