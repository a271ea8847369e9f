// Handlers that count stop signals and wake poll through a pipe.
#include "cli/stop_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tv::cli {

namespace {

const int kStopSignals[3] = {SIGINT, SIGTERM, SIGHUP};

volatile sig_atomic_t interrupt_count = 0;
volatile sig_atomic_t first_termination = 0;
int wake_pipe[2] = {-1, -1};

void on_stop_signal(int signal_number) {
  const int saved_errno = errno;
  if (signal_number == SIGINT) {
    interrupt_count = interrupt_count + 1;
  } else if (first_termination == 0) {
    first_termination = signal_number;
  }
  const char byte = 0;
  // A full pipe already wakes poll: a byte lost then costs nothing.
  [[maybe_unused]] const ssize_t written = write(wake_pipe[1], &byte, 1);
  errno = saved_errno;
}

void close_wake_pipe() {
  for (int& fd : wake_pipe) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

sigset_t stop_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kStopSignals) sigaddset(&set, s);
  return set;
}

}  // namespace

StopSignals::StopSignals() {
  interrupt_count = 0;
  first_termination = 0;
  if (pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  // Every stop signal is held back while a handler runs, so the counts are
  // never written by two handlers at once.
  action.sa_mask = stop_signal_set();
  action.sa_flags = SA_RESTART;
  while (installed_count < 3 &&
         sigaction(kStopSignals[installed_count], &action, &previous[installed_count]) == 0) {
    ++installed_count;
  }
}

StopSignals::~StopSignals() {
  for (int i = 0; i < installed_count; ++i) sigaction(kStopSignals[i], &previous[i], nullptr);
  close_wake_pipe();
}

int StopSignals::wake_fd() const {
  return wake_pipe[0];
}

void StopSignals::drain() const {
  char buffer[64];
  while (read(wake_pipe[0], buffer, sizeof buffer) > 0) {
  }
}

int StopSignals::interrupts() const {
  return interrupt_count;
}

int StopSignals::termination() const {
  return first_termination;
}

BlockedStopSignals::BlockedStopSignals() {
  const sigset_t set = stop_signal_set();
  sigprocmask(SIG_BLOCK, &set, &previous);
}

BlockedStopSignals::~BlockedStopSignals() {
  sigprocmask(SIG_SETMASK, &previous, nullptr);
}

void reset_stop_signals_in_child(const BlockedStopSignals& blocked) {
  signal(SIGINT, SIG_IGN);
  signal(SIGTERM, SIG_DFL);
  signal(SIGHUP, SIG_DFL);
  close_wake_pipe();
  sigprocmask(SIG_SETMASK, &blocked.previous, nullptr);
}

}  // namespace tv::cli
