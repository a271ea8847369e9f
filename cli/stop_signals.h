// The signals that stop a run of conversions, watched through a pipe: the
// handlers only count and write a byte to it, so poll, which watches its
// read end, wakes for a signal that lands just before it is called.
#pragma once

#include <signal.h>

namespace tv::cli {

// Ctrl-C (SIGINT) is counted; SIGTERM and SIGHUP, as a batch system or a
// closed terminal sends them, are remembered by the first that came.
// Installed for the life of the object, which restores what was before.
struct StopSignals {
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // False when the pipe could not be made or a handler not installed.
  bool ok() const { return installed_count == 3; }
  // Readable while a signal has come since the last drain.
  int wake_fd() const;
  void drain() const;
  int interrupts() const;
  // SIGTERM or SIGHUP, whichever came first; 0 before either.
  int termination() const;

 private:
  int installed_count = 0;
  struct sigaction previous[3] = {};
};

// The stop signals held back for a scope, so that a child forked inside it
// cannot run the parent's handlers before it has set its own.
struct BlockedStopSignals {
  BlockedStopSignals();
  ~BlockedStopSignals();
  BlockedStopSignals(const BlockedStopSignals&) = delete;
  BlockedStopSignals& operator=(const BlockedStopSignals&) = delete;
  sigset_t previous;
};

// In a child forked inside BlockedStopSignals: Ctrl-C ignored (it reaches
// the whole process group, and the parent decides whether the child's file
// is finished), SIGTERM and SIGHUP back to their default of ending the
// process, the wake pipe closed, and the mask the parent had before.
void reset_stop_signals_in_child(const BlockedStopSignals& blocked);

}  // namespace tv::cli
