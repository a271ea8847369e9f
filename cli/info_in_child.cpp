// talvern info in a child process, whose death by a signal is one line.
#include "cli/info_in_child.h"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>

#include "cli/child_process.h"
#include "cli/info_command.h"

namespace tv::cli {
namespace {

// The file the arguments name (the operand that is not an option's value),
// for the line of a reading that did not end; "the input" when none is.
std::string input_named(const std::vector<std::string>& args) {
  for (std::size_t k = 0; k < args.size(); ++k) {
    const std::string& a = args[k];
    if (a == "--") return k + 1 < args.size() ? args[k + 1] : "the input";
    if (a == "--xml" || a == "-x" || a == "--land-mask") {
      ++k;
      continue;
    }
    if (!a.empty() && a[0] == '-') continue;
    return a;
  }
  return "the input";
}

}  // namespace

int run_info_in_child(const std::vector<std::string>& args) {
  // Nothing buffered is written twice.
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid < 0) {
    // Without a child the summary is read here, as it always could be.
    return run_info_command(args);
  }
  if (pid == 0) {
    const int status = run_info_command(args);
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(status);
  }
  const int status = wait_for_child(pid);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  std::fflush(stdout);
  // A mapped file cut short under the reader is the usual cause of SIGBUS.
  const bool bus = WIFSIGNALED(status) && WTERMSIG(status) == SIGBUS;
  std::fprintf(stderr, "talvern info: the reading of %s %s%s\n", input_named(args).c_str(),
               how_it_ended(status).c_str(),
               bus ? "; the file was cut short or could not be read while it was read" : "");
  return 1;
}

}  // namespace tv::cli
