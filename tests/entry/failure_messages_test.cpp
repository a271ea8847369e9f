// talvern_convert's lines name the cause of an output that cannot be
// written, where talvern's classic line says only that it could not; the old
// output stays and no temporary file is left.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/exported_talvern.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/test_files.h"

namespace tv {
namespace {

using testing_support::exported_talvern;
using testing_support::exported_talvern_convert;
using testing_support::read_text;
using testing_support::SideFiles;

// Counts the directory's direct entries, subdirectories included as one each, without descending
// into them. The iterator leaves out the dot entries and throws if the directory cannot be opened.
std::size_t files_in(const std::string& dir) {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    (void)entry;
    ++count;
  }
  return count;
}

TEST(FailureMessages, TheWritersLineNamesWhatCouldNotBeWritten) {
  const struct {
    const char* name;
    const char* globals;
    int fields;  // identical fields, each a variable of its own
    // The words after the colon in the precise line. They must match to the letter, as the whole
    // message is compared. The second case sits just past the limit: 8200 variables against 8192.
    const char* cause;
  } kCases[] = {
      {"a record's name netCDF refuses", "title string 1 x\nbad/name string 1 y\n", 1,
       "the netCDF library refused the global attribute 'bad/name'."},
      {"more variables than a file holds", "", 8200,
       "its 8200 variables and their axes need more than the 8192 variables or 1024 dimensions "
       "that a netCDF file can hold here."},
  };
  for (const auto& c : kCases) {
    SideFiles side(testing_support::kMinimalXml, c.globals);
    const std::string input = side.dir.file("run.pp");
    // The precise call gets a null output path and the classic call takes none, so both are
    // expected to derive this name: run.pp gives run.pp.nc.
    const std::string output = input + ".nc";
    fixture::FixtureFile file;
    for (int i = 0; i < c.fields; ++i) file.add(fixture::make_entry(3, 4));
    fixture::write_fixture(file, input);
    testing_support::write_text(output, "old output");
    // Taken once the input and the old output are in place. An equal count after both runs means
    // that no temporary file was added and nothing was removed.
    const std::size_t before = files_in(side.dir.path());

    int result = 0;
    const std::string precise = testing_support::capture_stderr([&] {
      result = exported_talvern_convert()(input.c_str(), nullptr, side.xml.c_str(),
                                          side.globals.c_str(), 0, nullptr);
    });
    EXPECT_EQ(result, 1) << c.name;
    EXPECT_EQ(precise, "Error: Output file: " + output + " could not be written: " + c.cause + "\n")
        << c.name;
    // Reuses result, so the precise run's value has to be checked before this call overwrites it.
    const std::string classic = testing_support::capture_stderr([&] {
      result = exported_talvern()(input.c_str(), side.xml.c_str(), side.globals.c_str(), 0);
    });
    EXPECT_EQ(result, 1) << c.name;
    EXPECT_EQ(classic, "Error: Output file: " + output + " could not be written.\n") << c.name;
    EXPECT_EQ(read_text(output), "old output") << c.name;
    EXPECT_EQ(files_in(side.dir.path()), before) << c.name;
  }
}

}  // namespace
}  // namespace tv
