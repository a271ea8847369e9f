// talvern info, run as a program: header facts, field lines, the groups
// that become variables, and the same messages as a conversion for bad files.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/run_program.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/test_files.h"

namespace {

using tv::cli_test::in_directory;
using tv::cli_test::ProgramResult;
using tv::cli_test::run_program;
using tv::testing_support::file_exists;
using tv::testing_support::TempDir;
using tv::testing_support::write_text;
namespace fx = tv::fixture;

// The lines of text with every run of blanks made one blank.
std::vector<std::string> squeezed_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string word, squeezed;
    while (words >> word) squeezed += (squeezed.empty() ? "" : " ") + word;
    lines.push_back(squeezed);
  }
  return lines;
}

bool has_line(const std::vector<std::string>& lines, const std::string& wanted) {
  for (const std::string& line : lines) {
    if (line == wanted) return true;
  }
  return false;
}

std::size_t lines_starting(const std::vector<std::string>& lines, const std::string& start) {
  std::size_t count = 0;
  for (const std::string& line : lines) count += line.rfind(start, 0) == 0 ? 1 : 0;
  return count;
}

TEST(InfoCommand, SummarisesTheHeaderTheFieldsAndTheVariablesOfAFile) {
  TempDir dir;
  fx::FixtureFile file;
  file.set_fixhd(tv::FIXHD_CALENDAR, 1).set_fixhd(tv::FIXHD_REF_YEAR, 1990);
  fx::FixtureEntry t = fx::make_entry(5, 7, 3236, 16);
  t.set(tv::LBTIM, 121).set(tv::LBVC, 1).set_real(tv::BLEV, 1.5f);
  fx::FixtureEntry later = t;
  later.set(tv::LBMON, 10).set(tv::LBMOND, 11);
  fx::FixtureEntry rotated = fx::make_entry(4, 6, 16203, 16);
  rotated.set(tv::LBCODE, 101).set_real(tv::BPLAT, 37.5f).set_real(tv::BPLON, 177.5f);
  fx::FixtureEntry ignored = fx::make_entry(5, 7, 5216, 90);  // after the first unused entry
  file.add(t).add(later).add(rotated).add(fx::unused_entry()).add(ignored);
  fx::write_fixture(file, dir.file("f.pp"));

  const ProgramResult r = run_program({"info", "f.pp"}, in_directory(dir.path()));
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::vector<std::string> lines = squeezed_lines(r.out);
  EXPECT_TRUE(has_line(lines, "calendar 1 (gregorian)")) << r.out;
  EXPECT_TRUE(has_line(lines, "reference date 1990-09-01 00:00, day number 0")) << r.out;
  EXPECT_TRUE(has_line(lines, "lookup entries 5 declared, 3 in use, 64 words each")) << r.out;
  // Field lines: number, section, item, LBFC, LBPROC, LBVC, level, start, end, LBTIM, grid.
  EXPECT_TRUE(
      has_line(lines, "1 3 236 16 128 1 1.5 1978-09-01 00:00 1978-10-01 00:00 121 5 x 7 (1)"))
      << r.out;
  EXPECT_TRUE(
      has_line(lines, "2 3 236 16 128 1 1.5 1978-10-01 00:00 1978-11-01 00:00 121 5 x 7 (1)"))
      << r.out;
  EXPECT_TRUE(
      has_line(lines, "3 16 203 16 128 8 1000 1978-09-01 00:00 1978-10-01 00:00 122 4 x 6 (101)"))
      << r.out;
  EXPECT_EQ(lines_starting(lines, "4 "), 0u) << "entries after the first unused one are not read";
  // Two groups with field code 16: named as the conversion names them, and
  // labelled from the bundled metadata.
  EXPECT_TRUE(has_line(lines, "field16 3 236 air temperature at 1.5 m (K)")) << r.out;
  EXPECT_TRUE(has_line(lines, "2 fields: 2 times x 1 level of height (LBVC 1), grid 5 x 7 regular"))
      << r.out;
  EXPECT_TRUE(has_line(lines, "field16_1 16 203 air temperature on pressure levels (K)")) << r.out;
  EXPECT_TRUE(has_line(lines,
                       "1 field: 1 time x 1 level of pressure (LBVC 8), grid 4 x 6 rotated, pole "
                       "37.5 177.5"))
      << r.out;
}

TEST(InfoCommand, ListsEveryFieldOfTheSample) {
  TempDir dir;
  std::filesystem::copy_file(TALVERN_SAMPLE, dir.file("sample.pp"));
  const ProgramResult r = run_program({"info", "sample.pp"}, in_directory(dir.path()));
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const std::vector<std::string> lines = squeezed_lines(r.out);
  EXPECT_TRUE(has_line(lines, "calendar 2 (360_day)")) << r.out;
  EXPECT_TRUE(has_line(lines, "lookup entries 45 declared, 45 in use, 64 words each")) << r.out;
  EXPECT_TRUE(has_line(lines, "Variables (6 groups of fields):")) << r.out;
  EXPECT_FALSE(file_exists(dir.file("sample.pp.nc")));
}

struct BadFileCase {
  const char* name;
  // Writes the file into the directory and returns its name.
  std::string (*make)(const TempDir& dir);
};

std::string missing_file(const TempDir&) {
  return "missing.pp";
}

std::string text_file(const TempDir& dir) {
  write_text(dir.file("notes.pp"), "a text file, not model output\n");
  return "notes.pp";
}

std::string cut_short_file(const TempDir& dir) {
  fx::FixtureFile file;
  file.add(fx::make_entry(5, 7));
  fx::WriteOptions options;
  options.truncate_to_bytes = 600;
  fx::write_fixture(file, dir.file("short.pp"), options);
  return "short.pp";
}

std::string no_field_in_use(const TempDir& dir) {
  fx::FixtureFile file;
  file.add(fx::unused_entry()).add(fx::make_entry(5, 7));
  fx::write_fixture(file, dir.file("empty.pp"));
  return "empty.pp";
}

std::string directory_input(const TempDir& dir) {
  std::filesystem::create_directory(dir.file("folder.pp"));
  return "folder.pp";
}

const BadFileCase kBadFiles[] = {
    {"missing", missing_file},
    {"text", text_file},
    {"cut short", cut_short_file},
    {"no field in use", no_field_in_use},
    {"directory", directory_input},
};

std::string without_lines_starting(const std::string& text, const std::string& start) {
  std::istringstream in(text);
  std::string kept;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(start, 0) != 0) kept += line + "\n";
  }
  return kept;
}

TEST(InfoCommand, BadFilesGetTheSameLinesAsAConversion) {
  for (const BadFileCase& c : kBadFiles) {
    TempDir dir;
    const std::string name = c.make(dir);
    const ProgramResult info = run_program({"info", name}, in_directory(dir.path()));
    const ProgramResult conversion =
        run_program({"convert", "--quiet", name}, in_directory(dir.path()));
    EXPECT_EQ(info.exit_status, 1) << c.name;
    EXPECT_EQ(conversion.exit_status, 1) << c.name;
    // The conversion adds the system's reason on lines of its own.
    EXPECT_EQ(info.err, without_lines_starting(conversion.err, "talvern: ")) << c.name;
    EXPECT_FALSE(file_exists(dir.file(name + ".nc"))) << c.name;
  }
}

TEST(InfoCommand, AMetadataFileThatCannotBeReadGetsTheLibrarysLines) {
  struct XmlCase {
    const char* xml;
    const char* message;
  };
  const XmlCase kCases[] = {
      {"absent.xml", "file : absent.xml does not exist\n"},
      {"broken.xml",
       "Error in XML in file.\nError: XML file: broken.xml error in XML or file could not be "
       "opened.\n"},
  };
  for (const XmlCase& c : kCases) {
    TempDir dir;
    std::filesystem::copy_file(TALVERN_SAMPLE, dir.file("sample.pp"));
    write_text(dir.file("broken.xml"), "<m><levels><oops/></levels></m>\n");
    const ProgramResult r =
        run_program({"info", "--xml", c.xml, "sample.pp"}, in_directory(dir.path()));
    EXPECT_EQ(r.exit_status, 1) << c.xml;
    EXPECT_EQ(r.out, "") << c.xml;
    EXPECT_EQ(r.err, c.message) << c.xml;
  }
}

TEST(InfoCommand, AFileWithNoFieldInUseIsDescribedAndFails) {
  TempDir dir;
  const std::string name = no_field_in_use(dir);
  const ProgramResult r = run_program({"info", name}, in_directory(dir.path()));
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, "");
  const std::vector<std::string> lines = squeezed_lines(r.out);
  EXPECT_TRUE(has_line(lines, "lookup entries 2 declared, 0 in use, 64 words each")) << r.out;
  EXPECT_TRUE(
      has_line(lines, "No field in use: a conversion of this file writes nothing and fails."))
      << r.out;
}

}  // namespace
