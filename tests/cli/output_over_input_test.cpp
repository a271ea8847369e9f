// No command writes an output over a file the same run reads: another input
// whose name is an output's, a side file, the same file under another name.
// Each is refused with one line and exit status 1 before anything is written.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/cli/run_program.h"
#include "tests/support/test_files.h"

namespace {

using tv::cli_test::copy_sample;
using tv::cli_test::in_directory;
using tv::cli_test::ProgramResult;
using tv::cli_test::run_program;
using tv::testing_support::read_text;
using tv::testing_support::TempDir;
using tv::testing_support::write_text;

std::set<std::string> names_in(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.insert(entry.path().filename().string());
  return names;
}

TEST(OutputOverInput, EveryCommandRefusesToWriteOverAFileItReads) {
  // The directory holds the sample as a and a.nc, a hard link of a as
  // linked.nc's input's output, and valid side files g.nc and m.xml.
  const struct {
    const char* name;
    std::vector<std::string> args;
    const char* line;  // the start of the line of the refusal
  } kCases[] = {
      {"output is the next input", {"convert", "a", "a.nc"}, "talvern convert: the output of a, "},
      {"with jobs, input order",
       {"convert", "-j", "2", "a.nc", "a"},
       "talvern convert: the output"},
      {"scheduler run",
       {"convert", "--scheduler", "tcp://127.0.0.1:9", "a", "a.nc"},
       "talvern convert: the output"},
      {"output is the globals file",
       {"convert", "--globals", "g.nc", "g"},
       "talvern convert: the output of g, g.nc, is the input g.nc"},
      {"output is a hard link of the input", {"convert", "l"}, "talvern convert: the output of l"},
      {"merge output is the metadata file",
       {"merge", "-o", "m.xml", "--xml", "m.xml", "a"},
       "Error: Output file: m.xml is one of the inputs."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    copy_sample(dir, "a");
    copy_sample(dir, "a.nc");
    copy_sample(dir, "g");
    copy_sample(dir, "l");
    ASSERT_EQ(link(dir.file("l").c_str(), dir.file("l.nc").c_str()), 0);
    write_text(dir.file("g.nc"), "");
    write_text(dir.file("m.xml"), tv::testing_support::kMinimalXml);
    const std::string sample = read_text(dir.file("a"));
    const std::set<std::string> before = names_in(dir.path());

    const ProgramResult r = run_program(c.args, in_directory(dir.path()));
    EXPECT_EQ(r.exit_status, 1) << r.err;
    EXPECT_EQ(r.err.rfind(c.line, 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(names_in(dir.path()), before);
    EXPECT_TRUE(read_text(dir.file("a.nc")) == sample);
    EXPECT_TRUE(read_text(dir.file("l")) == sample);
    EXPECT_TRUE(read_text(dir.file("g.nc")).empty());
    EXPECT_TRUE(read_text(dir.file("m.xml")) == tv::testing_support::kMinimalXml);
  }
}

}  // namespace
