// talvern convert, run as a program: outputs, messages, summary, progress
// line, exit status and usage errors.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli/run_program.h"
#include "tests/support/nc_read.h"
#include "tests/support/test_files.h"

namespace {

using tv::cli_test::in_directory;
using tv::cli_test::ProgramResult;
using tv::cli_test::run_program;
using tv::cli_test::RunOptions;
using tv::testing_support::file_exists;
using tv::testing_support::TempDir;
using tv::testing_support::write_text;

// A copy of the sample fields file in dir, under name.
std::string copy_sample(const TempDir& dir, const std::string& name) {
  std::filesystem::copy_file(TALVERN_SAMPLE, dir.file(name));
  return dir.file(name);
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

TEST(ConvertCommand, ConvertsOneFileWithTheBundledFilesAndSaysWhereTheOutputIs) {
  TempDir dir;
  copy_sample(dir, "sample.pp");
  const ProgramResult r = run_program({"convert", "sample.pp"}, in_directory(dir.path()));
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, "") << "no progress line and no message when not on a terminal";
  EXPECT_EQ(r.out.rfind("Converted sample.pp to sample.pp.nc (", 0), 0u) << r.out;

  tv::nc_read::NcIn nc(dir.file("sample.pp.nc"));
  ASSERT_TRUE(nc.ok());
  // The bundled metadata names the STASH codes of the sample.
  EXPECT_EQ(nc.text_attribute("field16", "standard_name"), "air_temperature");
  EXPECT_EQ(nc.text_attribute("z0", "units"), "hPa");
  EXPECT_EQ(nc.variable_type("field16"), NC_FLOAT);
}

TEST(ConvertCommand, PassesTheSideFilesAndTheModeToTheLibrary) {
  TempDir dir;
  copy_sample(dir, "a.pp");
  write_text(dir.file("meta.xml"),
             "<m><variables><variable stash_section=\"16\" stash_item=\"203\">"
             "<units>degC</units></variable></variables></m>\n");
  write_text(dir.file("globals.txt"), "title string 2 Sample run\n");
  const ProgramResult r =
      run_program({"convert", "--xml", "meta.xml", "--globals=globals.txt", "-m", "1", "a.pp"},
                  in_directory(dir.path()));
  ASSERT_EQ(r.exit_status, 0) << r.err;
  tv::nc_read::NcIn nc(dir.file("a.pp.nc"));
  ASSERT_TRUE(nc.ok());
  EXPECT_EQ(nc.text_attribute("field16", "units"), "degC");
  EXPECT_FALSE(nc.has_attribute("field16", "standard_name"));
  EXPECT_EQ(nc.text_attribute("", "title"), "Sample,run");
  EXPECT_EQ(nc.variable_type("field16"), NC_SHORT);
}

TEST(ConvertCommand, DataDirectoryFromTheEnvironmentReplacesTheBundledOne) {
  TempDir dir;
  copy_sample(dir, "a.pp");
  std::filesystem::create_directory(dir.file("data"));
  write_text(dir.file("data/metadata.xml"), "<m/>\n");
  write_text(dir.file("data/global_attributes.txt"), "source string 1 here\n");
  const RunOptions options = in_directory(dir.path(), {{"TALVERN_DATA_DIR", dir.file("data")}});
  const ProgramResult r = run_program({"convert", "a.pp"}, options);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  tv::nc_read::NcIn nc(dir.file("a.pp.nc"));
  EXPECT_EQ(nc.text_attribute("", "source"), "here");
  EXPECT_FALSE(nc.has_attribute("field16", "standard_name"));
}

TEST(ConvertCommand, ConvertsTheGoodFilesOfAMixedBatchAndRelaysTheLibraryLines) {
  TempDir dir;
  for (const char* name : {"a.pp", "b.pp", "c.pp"}) copy_sample(dir, name);
  write_text(dir.file("notes.pp"), "these are not model output\n");
  const ProgramResult r =
      run_program({"convert", "-j", "3", "a.pp", "notes.pp", "b.pp", "missing.pp", "c.pp", "a.pp"},
                  in_directory(dir.path()));
  EXPECT_EQ(r.exit_status, 1);
  // The library's own lines, whole and unchanged, and nothing else.
  EXPECT_EQ(count_of(r.err, "Error: Input file: notes.pp is not a valid UM file.\n"), 1u) << r.err;
  EXPECT_EQ(count_of(r.err, "file : missing.pp does not exist\n"), 1u) << r.err;
  EXPECT_EQ(count_of(r.err, "\n"), 2u) << r.err;
  for (const char* name : {"a.pp.nc", "b.pp.nc", "c.pp.nc"}) {
    EXPECT_TRUE(file_exists(dir.file(name))) << name;
  }
  EXPECT_FALSE(file_exists(dir.file("notes.pp.nc")));
  // a.pp, named twice, counts once.
  EXPECT_NE(r.out.find("Converted 3 of 5 files"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Failed:\n  notes.pp\n  missing.pp\n"), std::string::npos) << r.out;
}

TEST(ConvertCommand, QuietPrintsNothingButTheLibraryLines) {
  TempDir dir;
  copy_sample(dir, "a.pp");
  const ProgramResult r =
      run_program({"convert", "-q", "a.pp", "gone.pp"}, in_directory(dir.path()));
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "file : gone.pp does not exist\n");
}

TEST(ConvertCommand, ShowsAProgressLineOnlyOnATerminal) {
  TempDir dir;
  copy_sample(dir, "a.pp");
  copy_sample(dir, "b.pp");
  const RunOptions options = in_directory(dir.path(), {}, true);
  const ProgramResult r = run_program({"convert", "a.pp", "nope.pp", "b.pp"}, options);
  EXPECT_EQ(r.exit_status, 1);
  // The final state of the progress line, rewritten in place.
  EXPECT_NE(r.err.find("\r\033[Ktalvern: 3 of 3 files, "), std::string::npos) << r.err;
  // The library's line is not run into the progress line.
  EXPECT_NE(r.err.find("\r\033[Kfile : nope.pp does not exist\r\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Converted 2 of 3 files"), std::string::npos) << r.err;
}

TEST(ConvertCommand, CtrlCFinishesTheRunningFilesAndStartsNoMore) {
  TempDir dir;
  std::vector<std::string> args = {"convert", "-j", "2"};
  for (int i = 0; i < 60; ++i) {
    args.push_back("f" + std::to_string(i) + ".pp");
    copy_sample(dir, args.back());
  }
  RunOptions options = in_directory(dir.path(), {}, true);
  options.when_shown = {{"(2 converting)", tv::cli_test::type_ctrl_c}};
  const ProgramResult r = run_program(args, options);
  EXPECT_EQ(r.exit_status, 1) << r.err;
  EXPECT_NE(r.err.find("talvern convert: interrupted; finishing the "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Interrupted: "), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Failed:"), std::string::npos) << r.err;
  // What was converted is complete; nothing is left half-written.
  std::size_t outputs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    ASSERT_EQ(name.find(".part-"), std::string::npos) << name;
    if (name.size() > 3 && name.compare(name.size() - 3, 3, ".nc") == 0) {
      ++outputs;
      EXPECT_TRUE(tv::nc_read::NcIn(entry.path().string()).ok()) << name;
    }
  }
  EXPECT_GT(outputs, 0u);
  EXPECT_LT(outputs, 60u);
  EXPECT_NE(r.err.find("Converted " + std::to_string(outputs) + " of 60 files"), std::string::npos)
      << r.err;
}

struct UsageCase {
  const char* name;
  std::vector<std::string> args;
  const char* message;  // part of what is written on standard error
};

const UsageCase kUsageCases[] = {
    {"unknown option", {"convert", "--frobnicate", "a.pp"}, "unknown option '--frobnicate'"},
    {"unknown short option", {"convert", "-z", "a.pp"}, "unknown option '-z'"},
    {"mode out of range", {"convert", "--mode", "3", "a.pp"}, "--mode must be 0, 1 or 2"},
    {"mode not a number", {"convert", "--mode=fast", "a.pp"}, "--mode must be 0, 1 or 2"},
    {"no jobs", {"convert", "-j", "0", "a.pp"}, "--jobs must be a whole number"},
    {"option without its value", {"convert", "a.pp", "--xml"}, "'--xml' needs a value"},
    {"flag with a value", {"convert", "--quiet=yes", "a.pp"}, "'--quiet' takes no value"},
    {"no file", {"convert", "--mode", "1"}, "no fields file given"},
    {"missing metadata file", {"convert", "--xml", "none.xml", "a.pp"}, "none.xml: no such file"},
    {"unknown command", {"transmogrify", "a.pp"}, "unknown command 'transmogrify'"},
    {"unknown program option", {"--colour"}, "unknown option '--colour'"},
    {"info without a file", {"info"}, "no fields file given"},
    {"info with two files", {"info", "a.pp", "b.pp"}, "one fields file"},
};

TEST(ConvertCommand, RefusesBadUsageWithExitStatus2AndConvertsNothing) {
  for (const UsageCase& c : kUsageCases) {
    TempDir dir;
    copy_sample(dir, "a.pp");
    const ProgramResult r = run_program(c.args, in_directory(dir.path()));
    EXPECT_EQ(r.exit_status, 2) << c.name;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_FALSE(file_exists(dir.file("a.pp.nc"))) << c.name;
  }
}

struct HelpCase {
  const char* name;
  std::vector<std::string> args;
  const char* first_line_start;
};

const HelpCase kHelpCases[] = {
    {"program", {"--help"}, "Usage: talvern COMMAND"},
    {"help command", {"help"}, "Usage: talvern COMMAND"},
    {"convert", {"convert", "--help"}, "Usage: talvern convert FILE..."},
    {"convert among files", {"convert", "a.pp", "-h"}, "Usage: talvern convert FILE..."},
    {"help convert", {"help", "convert"}, "Usage: talvern convert FILE..."},
    {"info", {"info", "--help"}, "Usage: talvern info FILE"},
    {"version", {"--version"}, "talvern " TALVERN_VERSION "\n"},
};

TEST(ConvertCommand, HelpAndVersionGoToStandardOutputWithExitStatus0) {
  for (const HelpCase& c : kHelpCases) {
    TempDir dir;
    copy_sample(dir, "a.pp");
    const ProgramResult r = run_program(c.args, in_directory(dir.path()));
    EXPECT_EQ(r.exit_status, 0) << c.name;
    EXPECT_EQ(r.out.rfind(c.first_line_start, 0), 0u) << c.name << ": " << r.out;
    EXPECT_EQ(r.err, "") << c.name;
    EXPECT_FALSE(file_exists(dir.file("a.pp.nc"))) << c.name;
  }
}

}  // namespace
