// Runs the talvern program as a person would: with its output on pipes, or
// on a pseudo-terminal, and collects what it wrote and its exit status. A
// program that has not ended within its time limit is stopped, with every
// process it started, and the test fails.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/test_files.h"

namespace tv::cli_test {

struct ProgramResult {
  int exit_status = -1;  // -1 when the program did not exit normally
  std::string out;       // standard output
  std::string err;       // standard error (on a terminal: everything it showed)
  bool timed_out = false;
};

struct RunOptions {
  std::string directory;  // working directory; "" keeps ours
  std::map<std::string, std::string> extra_environment;
  bool on_terminal = false;  // stdout and stderr on one pseudo-terminal
  // On the terminal: each action runs once, in order, when the screen shows
  // its text after what the previous action waited for. An action gets the
  // program's id and the terminal.
  std::vector<std::pair<std::string, std::function<void(pid_t, int)>>> when_shown;
  // On pipes: runs once the program has started, before its output is read
  // (the program writes little until its end, so the pipes do not fill).
  std::function<void(pid_t)> while_running;
  // Far above any run's time, even under the sanitizers: only a hang reaches it.
  std::chrono::milliseconds time_limit = std::chrono::seconds(120);
  std::string program;  // "" runs talvern
  // Above 0: the program may use at most this many MiB, so that a run that
  // grows without end fails instead of taking the machine's memory. Under
  // the address sanitizer, which reserves far more address space than it
  // uses, the sanitizer's own limit of resident memory stands in.
  std::size_t memory_limit_mib = 0;
};

// An action of RunOptions::when_shown: types Ctrl-C.
inline void type_ctrl_c(pid_t, int terminal) {
  const char ctrl_c = '\x03';
  if (write(terminal, &ctrl_c, 1) != 1) throw std::runtime_error("cannot type Ctrl-C");
}

// A copy of the sample fields file in dir, under name; its path.
inline std::string copy_sample(const testing_support::TempDir& dir, const std::string& name) {
  std::filesystem::copy_file(TALVERN_SAMPLE, dir.file(name));
  return dir.file(name);
}

inline RunOptions in_directory(const std::string& directory,
                               std::map<std::string, std::string> environment = {},
                               bool on_terminal = false) {
  RunOptions options;
  options.directory = directory;
  options.extra_environment = std::move(environment);
  options.on_terminal = on_terminal;
  return options;
}

inline std::string read_all(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

[[noreturn]] inline void exec_program(const std::vector<std::string>& args,
                                      const RunOptions& options) {
  if (!options.directory.empty() && chdir(options.directory.c_str()) != 0) _exit(127);
  unsetenv("TALVERN_DATA_DIR");
  for (const auto& [name, value] : options.extra_environment)
    setenv(name.c_str(), value.c_str(), 1);
  if (options.memory_limit_mib > 0) {
#if defined(__SANITIZE_ADDRESS__)
    const char* given = getenv("ASAN_OPTIONS");
    const std::string asan = std::string(given != nullptr ? given : "") +
                             ":hard_rss_limit_mb=" + std::to_string(options.memory_limit_mib) +
                             ":allocator_may_return_null=1";
    setenv("ASAN_OPTIONS", asan.c_str(), 1);
#else
    // The data segment and private mappings, not the mapped inputs.
    const rlim_t bytes = static_cast<rlim_t>(options.memory_limit_mib) << 20;
    const rlimit limit{bytes, bytes};
    setrlimit(RLIMIT_DATA, &limit);
#endif
  }
  std::vector<char*> argv;
  std::string program = options.program.empty() ? TALVERN_PROGRAM : options.program;
  argv.push_back(program.data());
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  _exit(127);
}

using Deadline = std::chrono::steady_clock::time_point;

// What poll may wait, in milliseconds: 0 once the deadline has passed.
inline int wait_left(Deadline deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) + 1 : 0;
}

// Waits for the program until the deadline, then stops it and the processes
// it started (its process group) and reaps it. The exit status, or -1.
inline int wait_for(pid_t pid, Deadline deadline, bool& timed_out) {
  int status = 0;
  for (;;) {
    const pid_t ended = waitpid(pid, &status, timed_out ? 0 : WNOHANG);
    if (ended == pid) break;
    if (ended < 0 && errno != EINTR) return -1;
    if (ended == 0) {
      if (wait_left(deadline) == 0) {
        timed_out = true;
        kill(-pid, SIGKILL);
      } else {
        usleep(5000);
      }
    }
  }
  return WIFEXITED(status) && !timed_out ? WEXITSTATUS(status) : -1;
}

// Reads two pipes at once so that neither can fill up and stall the program.
// False when the deadline passed first.
inline bool read_both(int out_fd, int err_fd, std::string& out, std::string& err,
                      Deadline deadline) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open_count = 2;
  while (open_count > 0) {
    const int ready = poll(fds, 2, wait_left(deadline));
    if (ready == 0) return false;
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[k].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[k]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[k].fd = -1;
        --open_count;
      }
    }
  }
  return true;
}

inline void fail_on_time_out(const ProgramResult& result, const std::vector<std::string>& args,
                             const RunOptions& options) {
  if (!result.timed_out) return;
  std::string command = options.program.empty() ? "talvern" : options.program;
  for (const std::string& a : args) command += " " + a;
  ADD_FAILURE() << "stopped after " << options.time_limit.count() << " ms: " << command;
}

inline ProgramResult run_program(const std::vector<std::string>& args,
                                 const RunOptions& options = {}) {
  ProgramResult result;
  const Deadline deadline = std::chrono::steady_clock::now() + options.time_limit;
  if (options.on_terminal) {
    int terminal = -1;
    winsize size{24, 200, 0, 0};
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, &size);
    if (pid < 0) throw std::runtime_error("forkpty failed");
    if (pid == 0) exec_program(args, options);
    std::size_t next_action = 0;
    std::size_t seen_up_to = 0;  // where the next action's text is looked for
    char buffer[4096];
    for (;;) {  // ends with EIO once the program has gone
      pollfd terminal_ready = {terminal, POLLIN, 0};
      const int ready = poll(&terminal_ready, 1, wait_left(deadline));
      if (ready == 0) {
        // Stopped before the terminal closes, which would end it as well.
        kill(-pid, SIGKILL);
        result.timed_out = true;
        break;
      }
      if (ready < 0) {
        if (errno == EINTR) continue;
        break;
      }
      const ssize_t n = read(terminal, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      result.err.append(buffer, static_cast<std::size_t>(n));
      while (next_action < options.when_shown.size()) {
        const auto& [text, action] = options.when_shown[next_action];
        const std::size_t at = result.err.find(text, seen_up_to);
        if (at == std::string::npos) break;
        seen_up_to = at + text.size();
        ++next_action;
        action(pid, terminal);
      }
    }
    close(terminal);
    result.exit_status = wait_for(pid, deadline, result.timed_out);
    fail_on_time_out(result, args, options);
    return result;
  }
  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    setpgid(0, 0);  // a group of its own, so a hang can be stopped whole
    const int null_input = open("/dev/null", O_RDONLY);
    dup2(null_input, STDIN_FILENO);
    dup2(out_pipe[1], STDOUT_FILENO);
    dup2(err_pipe[1], STDERR_FILENO);
    close(out_pipe[0]);
    close(err_pipe[0]);
    exec_program(args, options);
  }
  setpgid(pid, pid);  // also here, so that it holds before the child runs
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (options.while_running) options.while_running(pid);
  if (!read_both(out_pipe[0], err_pipe[0], result.out, result.err, deadline)) {
    kill(-pid, SIGKILL);
    result.timed_out = true;
  }
  close(out_pipe[0]);
  close(err_pipe[0]);
  result.exit_status = wait_for(pid, deadline, result.timed_out);
  fail_on_time_out(result, args, options);
  return result;
}

}  // namespace tv::cli_test
