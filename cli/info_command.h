// talvern info: a readable summary of a fields file, without converting it.
#pragma once

#include <string>
#include <vector>

namespace tv::cli {

extern const char* const kInfoHelp;

// Runs the command on the arguments that follow "info"; returns the exit
// status: 0 when the file could be read, 1 when it could not, 2 for bad usage.
int run_info_command(const std::vector<std::string>& args);

}  // namespace tv::cli
