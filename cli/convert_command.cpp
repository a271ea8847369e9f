// Converts each named fields file in a child process of its own, so that a
// file that makes the netCDF library end its process costs only that file,
// and so that -j N files can be converted at once (the netCDF library is not
// thread-safe). The library's lines on standard error are relayed unchanged,
// each failure to read or write a path followed by the system's reason; on a
// terminal a progress line is kept below them. Ctrl-C, SIGTERM and SIGHUP
// stop the run; what a stopped or crashed child had written is removed by
// its exact name.
#include "cli/convert_command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/child_process.h"
#include "cli/convert_settings.h"
#include "cli/convert_summary.h"
#include "cli/global_records_check.h"
#include "cli/scheduler_run.h"
#include "cli/stop_signals.h"
#include "cli/terminal_output.h"
#include "talvern.h"

namespace tv::cli {

namespace {

struct Job {
  std::size_t index = 0;
  pid_t pid = -1;
  int messages = -1;    // read end of the child's standard error
  std::string pending;  // a line not yet complete
  bool killed = false;  // stopped by us
};

// In the child: convert one file with standard error sent to the pipe.
[[noreturn]] void convert_in_child(const ConvertSettings& s, const FileConversion& c,
                                   int message_fd, pid_t parent,
                                   const BlockedStopSignals& blocked) {
  reset_stop_signals_in_child(blocked);
#ifdef __linux__
  // A parent that is gone cannot finish or clean up after us: end with it.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(1);
#else
  (void)parent;
#endif
  dup2(message_fd, STDERR_FILENO);
  close(message_fd);
  const talvern_options options = library_options(s);
  // The library's other parallel work (a gzipped input's inflation, rotated
  // grids' coordinates) takes its threads from the environment: this
  // process's share of them.
  if (options.threads > 0) setenv("TALVERN_THREADS", std::to_string(options.threads).c_str(), 1);
  const int result = talvern_convert(c.input.c_str(), c.output.c_str(), s.shared.xml_path.c_str(),
                                     s.shared.globals_path.c_str(), s.shared.mode, &options);
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(result == 0 ? 0 : 1);
}

// Copies what a child wrote to our standard error, whole lines at a time so
// the progress line can be cleared first. Returns false at end of input.
bool relay_messages(Job& job, ProgressLine& progress) {
  char buffer[4096];
  const ssize_t n = read(job.messages, buffer, sizeof buffer);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (n <= 0) {
    if (!job.pending.empty()) {
      // A last line without its newline gets one, so what follows starts a
      // line of its own.
      progress.clear();
      write_all(STDERR_FILENO, with_causes(job.pending));
      job.pending.clear();
    }
    return false;
  }
  job.pending.append(buffer, static_cast<std::size_t>(n));
  const std::size_t last_newline = job.pending.rfind('\n');
  if (last_newline != std::string::npos) {
    progress.relay(with_causes(job.pending.substr(0, last_newline + 1)));
    job.pending.erase(0, last_newline + 1);
  }
  return true;
}

// Waits for a child whose messages have ended. A child ended by a signal
// leaves its output under the temporary name the library makes from the
// child's id: that one file (or Zarr store) is removed.
FileOutcome finish_child(const Job& job, const FileConversion& c, bool terminating,
                         ProgressLine& progress) {
  const int status = wait_for_child(job.pid);
  close(job.messages);
  if (WIFEXITED(status))
    return WEXITSTATUS(status) == 0 ? FileOutcome::converted : FileOutcome::failed;
  remove_temporary_output(c.output, job.pid);
  // A SIGTERM sent to the whole process group reaches the children too.
  if (job.killed || terminating) return FileOutcome::stopped;
  progress.note("talvern convert: the conversion of " + c.input + " " + how_it_ended(status));
  return FileOutcome::failed;
}

// Starts the conversion of conversions[index] in a child; false when no
// process can be started.
bool start_child(const ConvertSettings& s, const std::vector<FileConversion>& conversions,
                 std::size_t index, std::vector<Job>& running) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t parent = getpid();
  const BlockedStopSignals blocked;
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  if (pid == 0) {
    close(fds[0]);
    for (const Job& other : running) close(other.messages);
    convert_in_child(s, conversions[index], fds[1], parent, blocked);
  }
  close(fds[1]);
  running.push_back({index, pid, fds[0], {}, false});
  return true;
}

void kill_all(std::vector<Job>& running) {
  for (Job& job : running) {
    if (!job.killed) kill(job.pid, SIGKILL);
    job.killed = true;
  }
}

std::string conversions_text(std::size_t count) {
  return count == 1 ? std::string("the conversion")
                    : "the " + std::to_string(count) + " conversions";
}

}  // namespace

int convert_all(const ConvertSettings& s) {
  warn_about_unwritten_global_records(s.shared.globals_path);

  std::vector<FileConversion> conversions = planned_conversions(s);
  ProgressLine progress = progress_over(conversions, s.quiet);

  const StopSignals signals;
  if (!signals.ok()) {
    std::fprintf(stderr, "talvern convert: cannot watch for signals: %s\n", std::strerror(errno));
    return 1;
  }

  const auto start = std::chrono::steady_clock::now();
  std::vector<Job> running;
  std::size_t next = 0;
  bool finishing = false;  // after the first Ctrl-C
  bool terminating = false;
  progress.draw();
  for (;;) {
    signals.drain();
    const int interrupts = signals.interrupts();
    const int termination = signals.termination();
    if (termination != 0 && !terminating) {
      terminating = true;
      if (!running.empty()) {
        progress.note("talvern convert: " + signal_name(termination) + "; stopping " +
                      conversions_text(running.size()) + " in progress");
      }
      kill_all(running);
    } else if (interrupts > 0 && !finishing && !terminating) {
      finishing = true;
      if (!running.empty()) {
        progress.note("talvern convert: interrupted; finishing " +
                      conversions_text(running.size()) +
                      " in progress (Ctrl-C again stops at once)");
      }
    }
    if (interrupts > 1) kill_all(running);

    const bool may_start = interrupts == 0 && termination == 0;
    while (may_start && next < conversions.size() &&
           running.size() < static_cast<std::size_t>(s.jobs)) {
      if (!start_child(s, conversions, next, running)) break;
      ++next;
      progress.running = running.size();
      progress.draw();
    }
    if (running.empty()) {
      if (may_start && next < conversions.size()) {
        progress.note(std::string("talvern convert: cannot start a process: ") +
                      std::strerror(errno));
      }
      break;
    }

    // The wake pipe first, then one entry per running child.
    std::vector<pollfd> fds = {{signals.wake_fd(), POLLIN, 0}};
    for (const Job& job : running) fds.push_back({job.messages, POLLIN, 0});
    if (poll(fds.data(), fds.size(), -1) < 0) continue;  // EINTR: the wake pipe says why
    // A signal that came with the last messages of a child decides how that
    // child's end counts.
    const bool terminated_now = terminating || signals.termination() != 0;
    for (std::size_t k = running.size(); k-- > 0;) {
      if (fds[k + 1].revents == 0) continue;
      Job& job = running[k];
      if (relay_messages(job, progress)) continue;
      FileConversion& c = conversions[job.index];
      c.outcome = finish_child(job, c, terminated_now, progress);
      progress.file_done(c.bytes);
      running.erase(running.begin() + static_cast<std::ptrdiff_t>(k));
      progress.running = running.size();
      progress.draw();
    }
  }
  progress.clear();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  const int termination = signals.termination();
  const std::string stop = termination != 0           ? "Stopped by " + signal_name(termination)
                           : signals.interrupts() > 0 ? "Interrupted"
                                                      : "";
  if (!s.quiet) print_convert_summary(conversions, seconds, stop);
  std::fflush(stdout);
  return convert_exit_status(conversions, !stop.empty());
}

int run_convert_command(const std::vector<std::string>& args) {
  const ParseOutcome outcome = parse_convert_settings(args);
  if (outcome.exit_status >= 0) return outcome.exit_status;
  if (!outcome.settings.scheduler.empty()) return run_on_scheduler(outcome.settings);
  return convert_all(outcome.settings);
}

}  // namespace tv::cli
