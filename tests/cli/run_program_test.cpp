// The program runner of these tests: a program that hangs is stopped, with
// the processes it started, and fails the test instead of stalling the run.
#include "tests/cli/run_program.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace {

using tv::cli_test::ProgramResult;
using tv::cli_test::run_program;
using tv::cli_test::RunOptions;

// Whether a process is still running: neither gone nor only waiting to be
// reaped by its new parent.
bool running(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string number, name, state;
  if (!(stat >> number >> name >> state)) return false;
  return state != "Z" && state != "X";
}

TEST(RunProgram, StopsAHangingProgramAndItsChildrenAndFails) {
  for (bool on_terminal : {false, true}) {
    RunOptions options;
    options.program = "/bin/sh";
    options.on_terminal = on_terminal;
    options.time_limit = std::chrono::milliseconds(300);
    ProgramResult r;
    // The shell names the child it leaves behind, then waits for it.
    EXPECT_NONFATAL_FAILURE(r = run_program({"-c", "sleep 600 & echo $!; wait"}, options),
                            "stopped after 300 ms: /bin/sh -c");
    EXPECT_TRUE(r.timed_out) << on_terminal;
    EXPECT_EQ(r.exit_status, -1) << on_terminal;

    const long child = std::stol(on_terminal ? r.err : r.out);
    // SIGKILL ends a process at once; this only lets its end be recorded.
    for (int i = 0; i < 500 && running(child); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(running(child)) << "child " << child << " of the stopped program, terminal "
                                 << on_terminal;
  }
}

TEST(RunProgram, AProgramThatEndsInTimeIsNotStopped) {
  RunOptions options;
  options.program = "/bin/sh";
  const ProgramResult r = run_program({"-c", "echo out; echo err >&2; exit 3"}, options);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_status, 3);
  EXPECT_EQ(r.out, "out\n");
  EXPECT_EQ(r.err, "err\n");
}

}  // namespace
