// talvern merge, run as a program: the merged output, the options passed to
// the library, bad files failing or skipped, the progress line and summary,
// and usage errors.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli/run_program.h"
#include "tests/support/nc_read.h"
#include "tests/support/test_files.h"

namespace {

using tv::cli_test::copy_sample;
using tv::cli_test::in_directory;
using tv::cli_test::ProgramResult;
using tv::cli_test::run_program;
using tv::testing_support::file_exists;
using tv::testing_support::read_text;
using tv::testing_support::TempDir;
using tv::testing_support::write_text;

TEST(MergeCommand, MergesTheFilesIntoOneOutputAndSummarisesOnStandardOutput) {
  TempDir dir;
  copy_sample(dir, "a.pp");
  copy_sample(dir, "b.pp");
  // The program changes into the temporary directory before it starts, so its arguments are bare
  // names, while the test's own checks need the full path from dir.file().
  const ProgramResult r =
      run_program({"merge", "-o", "run.nc", "a.pp", "b.pp"}, in_directory(dir.path()));
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, "") << "no progress line and no message when not on a terminal";
  // rfind with position 0 can only match at the start, so this is a prefix test; whatever follows
  // "in " is left uncompared.
  EXPECT_EQ(r.out.rfind("Merged 2 of 2 files into run.nc in ", 0), 0u) << r.out;
  const tv::nc_read::NcIn nc(dir.file("run.nc"));
  ASSERT_TRUE(nc.ok());
  // The CF output, its variables named by STASH code and statistic.
  EXPECT_EQ(nc.text_attribute("", "Conventions"), "CF-1.8");
  EXPECT_EQ(nc.text_attribute("m01s16i203_mean", "standard_name"), "air_temperature");
  // Merging must not also leave an output of its own beside an input.
  EXPECT_FALSE(file_exists(dir.file("a.pp.nc")));
}

TEST(MergeCommand, PassesTheSideFilesAndTheModeToTheLibrary) {
  TempDir dir;
  copy_sample(dir, "a.pp");
  // Section 16, item 203 selects the sample's field, the one named m01s16i203 in CF output; the
  // changed units below show that the metadata was applied to it.
  write_text(dir.file("meta.xml"),
             "<m><variables><variable stash_section=\"16\" stash_item=\"203\">"
             "<units>degC</units></variable></variables></m>\n");
  write_text(dir.file("globals.txt"), "title string 2 Merged run\n");
  // The spellings are mixed on purpose: a long option with its value as the next argument or after
  // "=", a short one, and -q after the input file. All must be accepted in one run.
  const ProgramResult r =
      run_program({"merge", "--plain", "--xml", "meta.xml", "--globals=globals.txt", "-m", "1",
                   "--output=run.nc", "a.pp", "-q"},
                  in_directory(dir.path()));
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  const tv::nc_read::NcIn nc(dir.file("run.nc"));
  ASSERT_TRUE(nc.ok());
  EXPECT_EQ(nc.text_attribute("field16", "units"), "degC");
  // The globals line declares two strings, "Merged" and "run", and they are read back joined by a
  // comma.
  EXPECT_EQ(nc.text_attribute("", "title"), "Merged,run");
  EXPECT_EQ(nc.variable_type("field16"), NC_SHORT);
}

TEST(MergeCommand, PassesTheCfAndFormatOptionsAndNamesItselfInTheHistory) {
  TempDir dir;
  copy_sample(dir, "a.pp");
  copy_sample(dir, "b.pp");
  const ProgramResult r = run_program(
      {"merge", "--cf", "--format", "netcdf4", "--deflate", "3", "-o", "run.nc", "a.pp", "b.pp"},
      in_directory(dir.path()));
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const tv::nc_read::NcIn nc(dir.file("run.nc"));
  ASSERT_TRUE(nc.ok());
  EXPECT_EQ(nc.format(), NC_FORMAT_NETCDF4);
  const std::string history = nc.text_attribute("", "history");
  const std::string command =
      ": talvern merge --cf --format netcdf4 --deflate 3 -o run.nc a.pp b.pp";
  // Guards the subtraction below: with a history shorter than the command, the unsigned difference
  // would wrap to a huge position and substr would throw instead of the test failing plainly.
  ASSERT_GE(history.size(), command.size());
  // Only the end of the history is compared, as other text comes before the command. The arguments
  // must appear in the order they were given.
  EXPECT_EQ(history.substr(history.size() - command.size()), command) << history;
}

TEST(MergeCommand, ABadFileFailsTheMergeUnlessSkippedWithKeepGoing) {
  TempDir dir;
  copy_sample(dir, "a.pp");
  write_text(dir.file("notes.pp"), "these are not model output\n");
  // Stands in for an earlier result, so that the failed merge can be shown to leave an existing
  // output untouched.
  write_text(dir.file("run.nc"), "older output");
  const ProgramResult failed =
      run_program({"merge", "-o", "run.nc", "a.pp", "notes.pp"}, in_directory(dir.path()));
  EXPECT_EQ(failed.exit_status, 1);
  EXPECT_EQ(failed.err, "Error: Input file: notes.pp is a text file, not a UM file.\n");
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(read_text(dir.file("run.nc")), "older output");

  // The two bad inputs fail differently: notes.pp exists but has the wrong content, and gone.pp
  // was never created.
  const ProgramResult kept =
      run_program({"merge", "--keep-going", "-o", "run.nc", "a.pp", "notes.pp", "gone.pp"},
                  in_directory(dir.path()));
  EXPECT_EQ(kept.exit_status, 0) << kept.err;
  // The whole of standard error is compared, which also fixes the order of the warnings to that of
  // the arguments.
  EXPECT_EQ(kept.err,
            "talvern: warning: skipping notes.pp: Input file: notes.pp is a text file, not a UM "
            "file.\n"
            "talvern: warning: skipping gone.pp: Input file: gone.pp cannot be read: No such file "
            "or directory.\n");
  EXPECT_EQ(kept.out.rfind("Merged 1 of 3 files into run.nc", 0), 0u) << kept.out;
  // Until this run the file held the plain text "older output", so opening it as netCDF shows that
  // it was replaced.
  EXPECT_TRUE(tv::nc_read::NcIn(dir.file("run.nc")).ok());

  const ProgramResult onto_input =
      run_program({"merge", "-o", "a.pp", "a.pp"}, in_directory(dir.path()));
  EXPECT_EQ(onto_input.exit_status, 1);
  EXPECT_EQ(onto_input.err, "Error: Output file: a.pp is one of the inputs.\n");
}

TEST(MergeCommand, ShowsTheFilesReadOnATerminal) {
  TempDir dir;
  copy_sample(dir, "a.pp");
  copy_sample(dir, "b.pp");
  // The last argument of in_directory puts standard output and error on one pseudo-terminal, so
  // all text, the summary included, arrives in r.err and r.out stays empty.
  const ProgramResult r = run_program({"merge", "-k", "-o", "run.nc", "a.pp", "nope.pp", "b.pp"},
                                      in_directory(dir.path(), {}, true));
  EXPECT_EQ(r.exit_status, 0) << r.err;
  // "\r\033[K" returns to the start of the line and erases it, so new text replaces the old
  // progress line. A skipped file counts as read: 3 of 3 here, but 2 of 3 in the summary.
  EXPECT_NE(r.err.find("\r\033[Ktalvern: 3 of 3 files read, writing run.nc"), std::string::npos)
      << r.err;
  // The library's line is not run into the progress line.
  EXPECT_NE(r.err.find("\r\033[Ktalvern: warning: skipping nope.pp: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Merged 2 of 3 files into run.nc"), std::string::npos) << r.err;
}

TEST(MergeCommand, RefusesBadUsageWithExitStatus2) {
  struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    // Only the start of the message after "talvern merge: " is compared, so a case may give just
    // its opening words.
    const char* reason;
  };
  const UsageCase kCases[] = {
      {"no output", {"merge", "a.pp"}, "no output given: -o OUT.nc is required"},
      {"no file", {"merge", "-o", "run.nc"}, "no file to merge given"},
      {"bad mode", {"merge", "-o", "run.nc", "-m", "3", "a.pp"}, "--mode must be 0, 1 or 2"},
      {"deflate of a classic file",
       {"merge", "-o", "run.nc", "--deflate", "4", "a.pp"},
       "--deflate needs --format netcdf4 or netcdf4-classic"},
      {"unknown format",
       {"merge", "-o", "run.nc", "--format", "hdf", "a.pp"},
       "--format must be classic"},
      {"unknown option", {"merge", "-o", "run.nc", "--jobs", "2", "a.pp"}, "unknown option"},
  };
  for (const UsageCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // A fresh directory for each case keeps a run.nc left by one from affecting the check in the
    // next.
    TempDir dir;
    copy_sample(dir, "a.pp");
    const ProgramResult r = run_program(c.args, in_directory(dir.path()));
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.err.rfind(std::string("talvern merge: ") + c.reason, 0), 0u) << r.err;
    EXPECT_FALSE(file_exists(dir.file("run.nc")));
  }
  // Asking for help is not a usage error, even with no output or input named: the text goes to
  // standard output with status 0.
  const ProgramResult help = run_program({"merge", "--help"});
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_EQ(help.out.rfind("Usage: talvern merge -o OUT.nc FILE...", 0), 0u);
}

}  // namespace
