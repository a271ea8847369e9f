// talvern merge: merges the files of a run into one netCDF file.
#pragma once

#include <string>
#include <vector>

namespace tv::cli {

extern const char* const kMergeHelp;

// Runs the command on the arguments that follow "merge"; returns the exit
// status: 0 when the merge was written, 1 when it failed, 2 for bad usage.
int run_merge_command(const std::vector<std::string>& args);

}  // namespace tv::cli
