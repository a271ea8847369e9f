// Inputs that fuzzing found to crash, hang or trip a sanitizer, converted
// through the exported function: each must end promptly with a result.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <string>

#include "form/lookup_words.h"
#include "tests/support/exported_talvern.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/test_files.h"

namespace tv {
namespace {

using fixture::FixtureEntry;
using fixture::FixtureFile;
using testing_support::TempDir;

struct RegressionCase {
  const char* name;
  int mode;
  std::function<FixtureFile()> input;
  int result;  // what the conversion returns
};

const RegressionCase kCases[] = {
    {"rotated grid with a pole longitude of 5.6e14 degrees", 0,
     [] {
       FixtureEntry e = fixture::make_entry(13, 13);
       e.set(LBCODE, 16784);
       e.set_real(BPLAT, 2.19904e12f).set_real(BPLON, 5.62954e14f);
       e.set_real(BZY, 3.68938e19f).set_real(BDY, 9.44481e21f);
       e.set_real(BZX, 2.41787e24f).set_real(BDX, 6.18975e26f);
       FixtureFile file;
       file.add(e);
       return file;
     },
     0},
    {"rotated grid with a pole longitude of 1e10 degrees", 0,
     [] {
       FixtureEntry e = fixture::make_entry(13, 9);
       e.set(LBCODE, 16784);
       e.set_real(BPLAT, 0).set_real(BPLON, 1.01334e10f);
       e.set_real(BZY, 1.58458e29f).set_real(BDY, -9.10844e-44f);
       e.set_real(BZX, -3.85189e-34f).set_real(BDX, -2.52437e-29f);
       FixtureFile file;
       file.add(e);
       return file;
     },
     0},
};

// Converts in a child process that an alarm ends if the conversion hangs.
TEST(FuzzRegression, EveryFoundInputEndsWithItsResult) {
  for (const RegressionCase& c : kCases) {
    TempDir dir;
    const std::string input = dir.file("run.pp"), xml = dir.file("m.xml"),
                      globals = dir.file("g.txt");
    fixture::write_fixture(c.input(), input);
    testing_support::write_text(xml, testing_support::kMinimalXml);
    testing_support::write_text(globals, "");
    const pid_t pid = fork();
    if (pid == 0) {
      alarm(60);
      _exit(
          testing_support::exported_talvern()(input.c_str(), xml.c_str(), globals.c_str(), c.mode));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << c.name << ": ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), c.result) << c.name;
  }
}

// A grid of 1.58e9 rows and no column holds no point, and its output fails
// at the empty dimension; with the CF option its axes must not be laid out
// first (gigabytes for an input of a few kilobytes).
TEST(FuzzRegression, AGridWithoutColumnsTakesLittleMemoryWithTheCfOption) {
  TempDir dir;
  const std::string input = dir.file("run.pp"), xml = dir.file("m.xml"),
                    globals = dir.file("g.txt");
  FixtureFile file;
  file.add(fixture::make_entry(14, 16));
  FixtureEntry empty = fixture::make_entry(0, 0);
  empty.set(LBROW, 1583242846).set(LBNPT, 0);
  file.add(empty);
  fixture::write_fixture(file, input);
  testing_support::write_text(xml, testing_support::kMinimalXml);
  testing_support::write_text(globals, "");
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(60);
    talvern_options options;
    testing_support::exported_options_init()(&options);
    options.cf = 1;
    _exit(testing_support::exported_talvern_convert()(input.c_str(), nullptr, xml.c_str(),
                                                      globals.c_str(), 0, &options));
  }
  int status = 0;
  struct rusage usage {};
  ASSERT_EQ(wait4(pid, &status, 0, &usage), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_LT(usage.ru_maxrss, 1024L * 1024) << "peak KiB";
}

}  // namespace
}  // namespace tv
