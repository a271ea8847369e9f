// talvern info run in a child process of the program: the summary reads its
// input mapped into memory, and a file cut short while it is read ends the
// reading with SIGBUS, which the program survives and reports.
#pragma once

#include <string>
#include <vector>

namespace tv::cli {

// run_info_command in a child process, its lines written straight to the
// program's own outputs; the child's exit status, or 1 after a line naming
// the signal that ended it.
int run_info_in_child(const std::vector<std::string>& args);

}  // namespace tv::cli
