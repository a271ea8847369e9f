// talvern convert stopped while it runs: a second Ctrl-C, SIGTERM and SIGHUP
// as a batch system sends them, and a child that crashes, with the children
// held mid-conversion on a named-pipe globals file.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "output/scratch_directory.h"
#include "output/temporary_name.h"
#include "tests/cli/run_program.h"
#include "tests/cli/stalling_run.h"
#include "tests/support/nc_read.h"
#include "tests/support/test_files.h"

namespace {

using tv::cli_test::held_children;
using tv::cli_test::HeldChild;
using tv::cli_test::in_directory;
using tv::cli_test::ProgramResult;
using tv::cli_test::run_program;
using tv::cli_test::RunOptions;
using tv::cli_test::StallingRun;
using tv::testing_support::file_exists;
using tv::testing_support::TempDir;
using tv::testing_support::write_text;

// Inputs whose names a shell pattern would read as patterns.
const std::vector<std::string> kGlobNames = {"a[1]*?.pp", "b[2].pp", "c?.pp"};

// Puts a file where each held child's output would stand while being written,
// as if the child had got that far.
std::set<std::string> place_partial_outputs(const std::vector<HeldChild>& held,
                                            const StallingRun& run) {
  std::set<std::string> partials;
  for (const HeldChild& child : held) {
    const std::string path = tv::temporary_output_name(child.input + ".nc", child.pid);
    write_text(run.dir.file(path), "half an output");
    partials.insert(path);
  }
  return partials;
}

// Files a removal by pattern would have taken for the partial outputs of
// the glob-named inputs.
std::set<std::string> place_look_alikes(const StallingRun& run) {
  const std::set<std::string> names = {"a1x.pp.nc.part-000000000001",
                                       "a[1]*?.pp.nc.part-00000000beef",
                                       "b2.pp.nc.part-0000000000ff"};
  for (const std::string& name : names) write_text(run.dir.file(name), "not ours");
  return names;
}

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(ConvertStopping, TerminationSignalsStopTheChildrenAtOnceAndRemoveExactlyTheirPartialOutputs) {
  for (const int signal_number : {SIGTERM, SIGHUP}) {
    const std::string name = signal_number == SIGTERM ? "SIGTERM" : "SIGHUP";
    StallingRun run(kGlobNames);
    place_look_alikes(run);
    const std::set<std::string> before = run.files();
    std::vector<HeldChild> held;
    std::set<std::string> partials;
    RunOptions options = in_directory(run.dir.path(), run.environment());
    options.while_running = [&](pid_t program) {
      held = held_children(program, 2, run);
      partials = place_partial_outputs(held, run);
      kill(program, held.size() == 2 ? signal_number : SIGKILL);
    };
    const ProgramResult r = run_program(run.args("2"), options);
    ASSERT_EQ(held.size(), 2u) << name << ": the children were not seen";
    EXPECT_EQ(r.exit_status, 1) << name << ": " << r.err;
    EXPECT_TRUE(has(r.err, "talvern convert: " + name + "; stopping the 2 conversions in progress"))
        << name << ": " << r.err;
    EXPECT_TRUE(has(r.out, "Converted 0 of 3 files")) << name << ": " << r.out;
    EXPECT_TRUE(has(r.out, "Stopped by " + name + ": 3 files not converted."))
        << name << ": " << r.out;
    EXPECT_FALSE(has(r.out, "Failed:")) << name << ": " << r.out;
    // The held children's partial outputs are gone, the look-alikes stay,
    // and nothing else was made.
    EXPECT_EQ(run.files(), before) << name;
    for (const HeldChild& child : held) {
      EXPECT_NE(kill(child.pid, 0), 0) << name << ": child " << child.pid << " still runs";
    }
  }
}

TEST(ConvertStopping, AStoppedZarrConversionLosesItsPartialStoreAndNoOtherDirectory) {
  StallingRun run(kGlobNames);
  // A directory under a child's temporary name that holds no Zarr group is
  // not the child's store, and stays; one that does goes with its chunks.
  std::vector<HeldChild> held;
  std::set<std::string> stores;
  std::string stranger;
  const std::set<std::string> before = run.files();
  RunOptions options = in_directory(run.dir.path(), run.environment());
  options.while_running = [&](pid_t program) {
    held = held_children(program, 2, run);
    if (held.size() == 2) {
      // A store is written in a directory of its own under that name.
      const std::string scratch = tv::temporary_output_name(held[0].input + ".zarr", held[0].pid);
      const std::string store = scratch + "/" + tv::kStoreInScratch;
      std::filesystem::create_directories(run.dir.file(store + "/field/0.0.0.0"));
      write_text(run.dir.file(store + "/.zgroup"), "{\"zarr_format\": 2}");
      write_text(run.dir.file(store + "/field/0.0.0.0/x"), "chunk");
      stores.insert(scratch);
      stranger = tv::temporary_output_name(held[1].input + ".zarr", held[1].pid);
      std::filesystem::create_directories(run.dir.file(stranger));
      write_text(run.dir.file(stranger + "/notes"), "not a store");
    }
    kill(program, held.size() == 2 ? SIGTERM : SIGKILL);
  };
  std::vector<std::string> args = run.args("2");
  args.insert(args.begin() + 1, {"--format", "zarr"});
  const ProgramResult r = run_program(args, options);
  ASSERT_EQ(held.size(), 2u) << "the children were not seen";
  EXPECT_EQ(r.exit_status, 1) << r.err;
  std::set<std::string> expected = before;
  expected.insert(stranger);
  EXPECT_EQ(run.files(), expected);
  EXPECT_TRUE(file_exists(run.dir.file(stranger + "/notes")));
}

TEST(ConvertStopping, ASecondCtrlCStopsTheRunningChildrenAndRemovesTheirPartialOutputs) {
  StallingRun run(kGlobNames);
  place_look_alikes(run);
  const std::set<std::string> before = run.files();
  std::vector<HeldChild> held;
  RunOptions options = in_directory(run.dir.path(), run.environment(), true);
  options.when_shown = {
      {"(2 converting)",
       [&](pid_t program, int terminal) {
         held = held_children(program, 2, run);
         place_partial_outputs(held, run);
         tv::cli_test::type_ctrl_c(program, terminal);
       }},
      {"Ctrl-C again stops at once", tv::cli_test::type_ctrl_c},
  };
  const ProgramResult r = run_program(run.args("2"), options);
  ASSERT_EQ(held.size(), 2u) << r.err;
  EXPECT_EQ(r.exit_status, 1) << r.err;
  EXPECT_TRUE(has(r.err, "interrupted; finishing the 2 conversions in progress")) << r.err;
  EXPECT_TRUE(has(r.err, "Converted 0 of 3 files")) << r.err;
  EXPECT_TRUE(has(r.err, "Interrupted: 3 files not converted.")) << r.err;
  EXPECT_FALSE(has(r.err, "Failed:")) << r.err;
  EXPECT_EQ(run.files(), before);
}

TEST(ConvertStopping, AChildEndedByASignalIsAFailedFileNamedWithTheSignalAndTheRestGoOn) {
  StallingRun run({"first.pp", "second.pp"});
  const std::set<std::string> before = run.files();
  std::vector<HeldChild> held;
  RunOptions options = in_directory(run.dir.path(), run.environment());
  options.while_running = [&](pid_t program) {
    held = held_children(program, 1, run);
    if (held.empty()) {
      kill(program, SIGKILL);
      return;
    }
    place_partial_outputs(held, run);
    const rlimit no_core{0, 0};
    prlimit(held[0].pid, RLIMIT_CORE, &no_core, nullptr);
    // As abort() ends a process (the sanitizers pass SIGABRT by, unlike
    // SIGSEGV, which they report and turn into an exit).
    kill(held[0].pid, SIGABRT);
    // The next child takes the other file; let it read its globals.
    for (;;) {
      const std::vector<HeldChild> next = held_children(program, 1, run);
      if (next.empty() || next[0].input != held[0].input) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    run.release_one();
  };
  const ProgramResult r = run_program(run.args("1"), options);
  ASSERT_EQ(held.size(), 1u);
  const std::string crashed = held[0].input;
  const std::string other = crashed == "first.pp" ? "second.pp" : "first.pp";
  EXPECT_EQ(r.exit_status, 1) << r.err;
  EXPECT_EQ(r.err, "talvern convert: the conversion of " + crashed +
                       " ended by the signal SIGABRT (Aborted)\n");
  EXPECT_TRUE(has(r.out, "Converted 1 of 2 files")) << r.out;
  EXPECT_TRUE(has(r.out, "Failed:\n  " + crashed + "\n")) << r.out;
  std::set<std::string> expected = before;
  expected.insert(other + ".nc");
  EXPECT_EQ(run.files(), expected);
  EXPECT_TRUE(tv::nc_read::NcIn(run.dir.file(other + ".nc")).ok());
}

}  // namespace
