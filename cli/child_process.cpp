// Waiting for the commands' child processes, naming their ends, and cleaning
// up after them.
#include "cli/child_process.h"

#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/failure_causes.h"
#include "output/scratch_directory.h"
#include "output/temporary_name.h"

namespace tv::cli {

std::string signal_name(int signal_number) {
  if (const char* abbreviation = sigabbrev_np(signal_number)) {
    return std::string("SIG") + abbreviation;
  }
  return "signal " + std::to_string(signal_number);
}

std::string how_it_ended(int wait_status) {
  if (WIFSIGNALED(wait_status)) {
    const int number = WTERMSIG(wait_status);
    return "ended by the signal " + signal_name(number) + " (" + strsignal(number) + ")";
  }
  return "ended with status " +
         std::to_string(WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1);
}

int wait_for_child(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

void remove_temporary_output(const std::string& output, pid_t pid) {
  const std::string name = temporary_output_name(output, pid);
  std::remove(name.c_str());
  // A Zarr store is written in a directory of its own: removed with the
  // store, once the store holds its group.
  remove_left_scratch_directory(name, kStoreInScratch);
}

std::string with_causes(const std::string& lines) {
  std::string text;
  std::size_t start = 0;
  while (start < lines.size()) {
    std::size_t end = lines.find('\n', start);
    const bool complete = end != std::string::npos;
    if (!complete) end = lines.size();
    text.append(lines, start, end - start);
    text += '\n';
    if (const auto cause = failure_cause(lines.substr(start, end - start))) text += *cause + "\n";
    start = end + 1;
  }
  return text;
}

}  // namespace tv::cli
