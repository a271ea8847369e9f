// A conversion whose scratch file is swapped for a link to another file the
// moment the netCDF library closes it, as someone who can write in the
// output's directory could do: the other file is never written, and the
// conversion fails without putting anything in place; the same for the
// directory a Zarr store is written in. Also: a replaced
// output keeps its permissions.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netcdf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/exported_talvern.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/test_files.h"

namespace {

// While set, every close of a netCDF file moves the scratch file in this
// directory aside and puts a symbolic link to victim under its name.
std::string swap_in_directory;
std::string swap_victim;
int swaps_done = 0;

void swap_scratch_file() {
  for (const auto& entry : std::filesystem::directory_iterator(swap_in_directory)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".part-") == std::string::npos || entry.is_symlink()) continue;
    const std::string aside = swap_in_directory + "/aside-" + std::to_string(swaps_done);
    if (std::rename(entry.path().c_str(), aside.c_str()) == 0 &&
        symlink(swap_victim.c_str(), entry.path().c_str()) == 0) {
      ++swaps_done;
    }
    return;
  }
}

}  // namespace

// Stands in for the netCDF library's close, which the library's callers
// reach through the program's own definition first.
extern "C" __attribute__((visibility("default"))) int nc_close(int ncid) {
  using Close = int (*)(int);
  static const auto real_close = reinterpret_cast<Close>(dlsym(RTLD_NEXT, "nc_close"));
  if (real_close == nullptr) return NC_EBADID;
  const int status = real_close(ncid);
  if (!swap_in_directory.empty()) swap_scratch_file();
  return status;
}

namespace tv {
namespace {

using testing_support::exported_options_init;
using testing_support::exported_talvern_convert;
using testing_support::file_exists;
using testing_support::read_text;
using testing_support::TempDir;
using testing_support::write_text;

struct SwapGuard {
  SwapGuard(const std::string& dir, const std::string& victim) {
    // The library whose close stands behind the stand-in, loaded with this
    // program so that it is found after it.
    EXPECT_NE(nc_inq_libvers(), nullptr);
    swap_in_directory = dir;
    swap_victim = victim;
    swaps_done = 0;
  }
  ~SwapGuard() { swap_in_directory.clear(); }
};

TEST(ScratchSwap, AFileLinkedInPlaceOfTheScratchFileIsNeverWritten) {
  const struct {
    const char* name;
    int format;
    bool merge;
  } kCases[] = {
      {"classic", TALVERN_FORMAT_CLASSIC, false},
      {"64-bit offset", TALVERN_FORMAT_64BIT_OFFSET, false},
      {"netCDF-4", TALVERN_FORMAT_NETCDF4, false},
      {"classic merge", TALVERN_FORMAT_CLASSIC, true},
  };
  for (const auto& c : kCases) {
    TempDir dir;
    TempDir elsewhere;
    const std::string input = dir.path() + "/run.pp";
    const std::string xml = dir.path() + "/metadata.xml";
    const std::string globals = dir.path() + "/globals.txt";
    const std::string output = dir.path() + "/run.pp.nc";
    const std::string victim = elsewhere.path() + "/victim";
    write_text(xml, testing_support::kMinimalXml);
    write_text(globals, "");
    // The victim is an output of the same layout and other values, whose
    // header the writer would take for its own.
    const std::string other = elsewhere.path() + "/other.pp";
    fixture::FixtureFile other_file;
    other_file.add(fixture::make_entry(40, 50).values(std::vector<float>(40 * 50, 7.0f)));
    fixture::write_fixture(other_file, other);
    ASSERT_EQ(exported_talvern_convert()(other.c_str(), victim.c_str(), xml.c_str(),
                                         globals.c_str(), 0, nullptr),
              0);
    fixture::FixtureFile file;
    file.add(fixture::make_entry(40, 50));
    fixture::write_fixture(file, input);
    const std::vector<unsigned char> victim_bytes = testing_support::read_bytes(victim);

    talvern_options options;
    exported_options_init()(&options);
    options.format = c.format;
    const char* inputs[] = {input.c_str()};
    if (c.merge) {
      options.input_paths = inputs;
      options.input_count = 1;
    }
    int result = 0;
    const std::string messages = testing_support::capture_stderr([&] {
      SwapGuard swapping(dir.path(), victim);
      result = exported_talvern_convert()(c.merge ? nullptr : input.c_str(), output.c_str(),
                                          xml.c_str(), globals.c_str(), 0, &options);
      EXPECT_GE(swaps_done, 1) << c.name;
    });
    EXPECT_TRUE(testing_support::read_bytes(victim) == victim_bytes) << c.name;
    EXPECT_EQ(result, 1) << c.name;
    EXPECT_FALSE(file_exists(output)) << c.name;
    EXPECT_NE(messages.find("Error: Output file: " + output), std::string::npos)
        << c.name << ": " << messages;
  }
}

TEST(ScratchSwap, ADirectoryLinkedInPlaceOfAStoresScratchIsNeverWritten) {
  TempDir dir;
  TempDir elsewhere;
  const std::string input = dir.path() + "/run.pp";
  const std::string xml = dir.path() + "/metadata.xml";
  const std::string globals = dir.path() + "/globals.txt";
  const std::string output = dir.path() + "/run.zarr";
  const std::string victim = elsewhere.path() + "/victim";
  write_text(xml, testing_support::kMinimalXml);
  write_text(globals, "");
  ASSERT_EQ(mkdir(victim.c_str(), 0755), 0);
  fixture::FixtureFile file;
  file.add(fixture::make_entry(40, 50));
  fixture::write_fixture(file, input);

  talvern_options options;
  exported_options_init()(&options);
  options.format = TALVERN_FORMAT_ZARR;
  int result = 0;
  const std::string messages = testing_support::capture_stderr([&] {
    SwapGuard swapping(dir.path(), victim);
    result = exported_talvern_convert()(input.c_str(), output.c_str(), xml.c_str(), globals.c_str(),
                                        0, &options);
    EXPECT_GE(swaps_done, 1);
  });
  // Nothing was written in the victim directory, nothing was put in place,
  // and the store itself was removed from the directory moved aside.
  EXPECT_TRUE(std::filesystem::is_empty(victim));
  EXPECT_EQ(result, 1);
  struct stat status;
  EXPECT_NE(lstat(output.c_str(), &status), 0);
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/aside-0/store"));
  EXPECT_NE(messages.find("Error: Output file: " + output), std::string::npos) << messages;

  // Unswapped (the link taken away), the store is put in place and nothing
  // stays beside it.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    if (entry.is_symlink()) std::filesystem::remove(entry.path());
  }
  ASSERT_EQ(exported_talvern_convert()(input.c_str(), output.c_str(), xml.c_str(), globals.c_str(),
                                       0, &options),
            0);
  ASSERT_EQ(lstat(output.c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  int ncid = 0;
  EXPECT_EQ(nc_open(("file://" + output + "#mode=nczarr,file").c_str(), NC_NOWRITE, &ncid),
            NC_NOERR);
  nc_close(ncid);
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().filename().string().find(".part-"), std::string::npos) << entry.path();
  }
}

TEST(ScratchSwap, AReplacedOutputKeepsItsPermissions) {
  for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0664}}) {
    TempDir dir;
    const std::string input = dir.path() + "/run.pp";
    const std::string xml = dir.path() + "/metadata.xml";
    const std::string globals = dir.path() + "/globals.txt";
    write_text(xml, testing_support::kMinimalXml);
    write_text(globals, "");
    fixture::FixtureFile file;
    file.add(fixture::make_entry(20, 30));
    fixture::write_fixture(file, input);
    write_text(input + ".nc", "old output");
    ASSERT_EQ(chmod((input + ".nc").c_str(), mode), 0);

    ASSERT_EQ(exported_talvern_convert()(input.c_str(), nullptr, xml.c_str(), globals.c_str(), 0,
                                         nullptr),
              0);
    struct stat status;
    ASSERT_EQ(stat((input + ".nc").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, mode) << std::oct << mode;
    EXPECT_NE(read_text(input + ".nc"), "old output");
  }
}

}  // namespace
}  // namespace tv
