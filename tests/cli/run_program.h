// Runs the talvern program as a person would: with its output on pipes, or
// on a pseudo-terminal, and collects what it wrote and its exit status.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tv::cli_test {

struct ProgramResult {
  int exit_status = -1;  // -1 when the program did not exit normally
  std::string out;       // standard output
  std::string err;       // standard error (on a terminal: everything it showed)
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
};

// An action of RunOptions::when_shown: types Ctrl-C.
inline void type_ctrl_c(pid_t, int terminal) {
  const char ctrl_c = '\x03';
  if (write(terminal, &ctrl_c, 1) != 1) throw std::runtime_error("cannot type Ctrl-C");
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
  std::vector<char*> argv;
  static std::string program = TALVERN_PROGRAM;
  argv.push_back(program.data());
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  _exit(127);
}

inline int wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Reads two pipes at once so that neither can fill up and stall the program.
inline void read_both(int out_fd, int err_fd, std::string& out, std::string& err) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open_count = 2;
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) {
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
}

inline ProgramResult run_program(const std::vector<std::string>& args,
                                 const RunOptions& options = {}) {
  ProgramResult result;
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
    result.exit_status = wait_for(pid);
    return result;
  }
  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int null_input = open("/dev/null", O_RDONLY);
    dup2(null_input, STDIN_FILENO);
    dup2(out_pipe[1], STDOUT_FILENO);
    dup2(err_pipe[1], STDERR_FILENO);
    close(out_pipe[0]);
    close(err_pipe[0]);
    exec_program(args, options);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (options.while_running) options.while_running(pid);
  read_both(out_pipe[0], err_pipe[0], result.out, result.err);
  close(out_pipe[0]);
  close(err_pipe[0]);
  result.exit_status = wait_for(pid);
  return result;
}

}  // namespace tv::cli_test
