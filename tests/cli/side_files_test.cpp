// Side files that are not regular files (a FIFO, a device without end, a
// directory) are usage errors, named before any conversion starts: read,
// a FIFO would hold the run until something writes to it and /dev/zero
// would fill the memory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/cli/run_program.h"
#include "tests/support/test_files.h"

namespace {

using tv::cli_test::copy_sample;
using tv::cli_test::in_directory;
using tv::cli_test::ProgramResult;
using tv::cli_test::run_program;
using tv::cli_test::RunOptions;
using tv::testing_support::TempDir;

// Every case must end with exit status 2 and name the option with its argument. The option appears
// in its long form even where the command line used -g, so "-g dir" is reported as "--globals
// dir".
TEST(SideFiles, ASideFileThatIsNotARegularFileIsAUsageError) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    const char* reason;
  } kCases[] = {
      {"convert, FIFO metadata", {"convert", "--xml", "fifo", "a.pp"}, "--xml fifo"},
      {"convert, FIFO globals", {"convert", "--globals", "fifo", "a.pp"}, "--globals fifo"},
      {"convert, endless globals", {"convert", "-g", "/dev/zero", "a.pp"}, "--globals /dev/zero"},
      {"convert, directory globals", {"convert", "-g", "dir", "a.pp"}, "--globals dir"},
      {"convert, FIFO land mask", {"convert", "--land-mask", "fifo", "a.pp"}, "--land-mask fifo"},
      {"merge, FIFO metadata", {"merge", "-o", "m.nc", "--xml", "fifo", "a.pp"}, "--xml fifo"},
      {"merge, endless globals",
       {"merge", "-o", "m.nc", "-g", "/dev/zero", "a.pp"},
       "--globals /dev/zero"},
      {"info, FIFO metadata", {"info", "a.pp", "--xml", "fifo"}, "--xml fifo"},
      {"info, FIFO land mask", {"info", "a.pp", "--land-mask", "fifo"}, "--land-mask fifo"},
  };
  // A new directory for each case keeps output left by one command from being taken for that of
  // the next.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    copy_sample(dir, "a.pp");
    // Nothing in the test opens the FIFO for writing, so a program that opened it for reading in
    // the ordinary blocking way would not return from open.
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(dir.file("dir").c_str(), 0700), 0);
    RunOptions options = in_directory(dir.path());
    // The two limits turn a regression into a failure: the time limit ends a run stuck on the
    // FIFO, the memory limit one that keeps reading /dev/zero.
    options.time_limit = std::chrono::seconds(30);
    options.memory_limit_mib = 1024;
    const ProgramResult r = run_program(c.args, options);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_status, 2) << r.err;
    EXPECT_NE(r.err.find(std::string(c.reason) + ": not a regular file"), std::string::npos)
        << r.err;
    EXPECT_FALSE(tv::testing_support::file_exists(dir.file("a.pp.nc")));
  }
}

TEST(SideFiles, MetadataNestedTooDeepIsRefusedWithItsDepth) {
  // Parsed, 50,000 levels overflow the stack of the process that reads them.
  std::string deep;
  // All the opening tags come before the closing ones, which makes one chain of nested elements,
  // 50,000 deep and 350,000 bytes long.
  for (int i = 0; i < 50000; ++i) deep += "<a>";
  for (int i = 0; i < 50000; ++i) deep += "</a>";
  const std::string line =
      "Error: XML file: deep.xml nests elements 50000 deep, deeper than the 256 allowed.\n";
  const struct {
    const char* name;
    std::vector<std::string> args;
  } kCases[] = {
      {"info", {"info", "a.pp", "--xml", "deep.xml"}},
      {"convert", {"convert", "-q", "--xml", "deep.xml", "a.pp"}},
      {"merge", {"merge", "-q", "-o", "m.nc", "--xml", "deep.xml", "a.pp"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    copy_sample(dir, "a.pp");
    tv::testing_support::write_text(dir.file("deep.xml"), deep);
    RunOptions options = in_directory(dir.path());
    options.time_limit = std::chrono::seconds(60);
    options.memory_limit_mib = 1024;
    // Status 1 sets this apart from the usage errors of the other tests, which end with 2. The
    // whole of standard error is compared, so any further message fails the case.
    const ProgramResult r = run_program(c.args, options);
    EXPECT_EQ(r.exit_status, 1) << r.err;
    EXPECT_EQ(r.err, line);
  }
}

TEST(SideFiles, AFileThatIsNoSchedulerFileIsNamedSo) {
  const struct {
    const char* name;
    // The binary case passes its length, 9, because its first byte is a NUL, at which construction
    // from a plain literal would stop.
    std::string content;
    // Matched as the start of the message only: the binary case's text ends in an open bracket,
    // after which the details of the JSON error may vary.
    const char* reason;
  } kCases[] = {
      {"binary", std::string("\0\1garbage", 9), "not a scheduler file (not JSON: "},
      {"a list", "[1, 2]\n", "not a scheduler file (it names no scheduler address)"},
      {"no address", "{\"address\": 5}\n", "not a scheduler file (it names no scheduler address)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    copy_sample(dir, "a.pp");
    tv::testing_support::write_text(dir.file("scheduler.json"), c.content);
    RunOptions options = in_directory(dir.path());
    options.time_limit = std::chrono::seconds(60);
    const ProgramResult r =
        run_program({"convert", "--scheduler", "scheduler.json", "a.pp"}, options);
    // GTEST_SKIP returns from the test function, so the remaining cases are not run either.
    if (r.err.find("needs the Python package distributed") != std::string::npos) {
      GTEST_SKIP() << "no distributed here";
    }
    EXPECT_EQ(r.exit_status, 2) << r.err;
    // rfind with position 0 looks for a match only at the start, so a result of 0 means that the
    // message begins with this text.
    EXPECT_EQ(
        r.err.rfind(std::string("talvern convert: no scheduler at scheduler.json: ") + c.reason, 0),
        0u)
        << r.err;
  }
}

}  // namespace
