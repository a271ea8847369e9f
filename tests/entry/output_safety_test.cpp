// What a conversion leaves behind when its output cannot be written, when it
// is killed midway, and when conversions run at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "form/lookup_words.h"
#include "tests/support/exported_talvern.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/nc_read.h"
#include "tests/support/test_files.h"

namespace tv {
namespace {

using fixture::FixtureFile;
using testing_support::capture_stderr;
using testing_support::exported_talvern;
using testing_support::file_exists;
using testing_support::read_text;
using testing_support::TempDir;
using testing_support::write_text;

// A run's three paths inside dir, with valid side files.
struct Conversion {
  std::string input, xml, globals;
  explicit Conversion(const std::string& dir, const std::string& name = "run.pp")
      : input(dir + "/" + name), xml(dir + "/metadata.xml"), globals(dir + "/globals.txt") {
    if (!file_exists(xml)) write_text(xml, testing_support::kMinimalXml);
    if (!file_exists(globals)) write_text(globals, "");
  }
  std::string output() const { return input + ".nc"; }
  int convert(int mode = 0) const {
    return exported_talvern()(input.c_str(), xml.c_str(), globals.c_str(), mode);
  }
};

// One field of rows x columns: the output is about as large as the field.
FixtureFile one_field(std::int32_t rows, std::int32_t columns) {
  FixtureFile file;
  file.add(fixture::make_entry(rows, columns));
  return file;
}

std::set<std::string> names_in(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.insert(entry.path().filename().string());
  return names;
}

struct ChildResult {
  bool exited = false;
  int status = -1;  // exit status, or the signal that ended the child
  std::string messages;
};

// Converts in a child process whose files may grow to at most limit bytes;
// a write beyond it fails (SIGXFSZ ignored) or kills the child (default).
ChildResult convert_with_file_size_limit(const Conversion& run, rlim_t limit,
                                         bool killed_by_limit) {
  const std::string messages = run.input + ".messages";
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(messages.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    std::signal(SIGXFSZ, killed_by_limit ? SIG_DFL : SIG_IGN);
    struct rlimit r = {limit, limit};
    setrlimit(RLIMIT_FSIZE, &r);
    _exit(run.convert());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ChildResult result;
  result.exited = WIFEXITED(status);
  result.status = result.exited ? WEXITSTATUS(status) : WTERMSIG(status);
  result.messages = read_text(messages);
  std::remove(messages.c_str());
  return result;
}

std::string cannot_write(const Conversion& run) {
  return "Error: Output file: " + run.output() + " could not be written.\n";
}

TEST(OutputSafety, AFailedWriteKeepsTheOldOutputAndLeavesNoScratchFile) {
  // A write that fails in the first block of values, and one that fails
  // after several blocks of a large field have gone out.
  const struct {
    std::int32_t side;
    rlim_t limit;
  } kCases[] = {{200, 64 * 1024}, {1500, 5 * 1024 * 1024}};
  for (const auto& c : kCases) {
    for (bool had_old_output : {true, false}) {
      const std::string what = std::to_string(c.side) + (had_old_output ? ", old output" : "");
      TempDir dir;
      Conversion run(dir.path());
      fixture::write_fixture(one_field(c.side, c.side), run.input);
      if (had_old_output) write_text(run.output(), "old output");
      const std::set<std::string> before = names_in(dir.path());

      const ChildResult child = convert_with_file_size_limit(run, c.limit, false);
      EXPECT_TRUE(child.exited) << what;
      EXPECT_EQ(child.status, 1) << what;
      EXPECT_EQ(child.messages, cannot_write(run)) << what;
      EXPECT_EQ(names_in(dir.path()), before) << what;
      if (had_old_output) {
        EXPECT_EQ(read_text(run.output()), "old output") << what;
      }
    }
  }
}

TEST(OutputSafety, AConversionKilledMidwayLeavesTheOldOutputOrNothing) {
  for (bool had_old_output : {true, false}) {
    TempDir dir;
    Conversion run(dir.path());
    fixture::write_fixture(one_field(200, 200), run.input);
    if (had_old_output) write_text(run.output(), "old output");

    const ChildResult child = convert_with_file_size_limit(run, 64 * 1024, true);
    ASSERT_FALSE(child.exited) << had_old_output;
    EXPECT_EQ(child.status, SIGXFSZ) << had_old_output;
    if (had_old_output) {
      EXPECT_EQ(read_text(run.output()), "old output");
    } else {
      EXPECT_FALSE(file_exists(run.output()));
    }
  }
}

// The scratch name is the output's followed by the writer's process id, so a
// parent that stopped a child knows exactly what to remove; one left by an
// earlier process that had the same id is replaced.
TEST(OutputSafety, TheScratchNameCarriesTheProcessIdAndAStaleOneIsReplaced) {
  TempDir dir;
  Conversion run(dir.path());
  fixture::write_fixture(one_field(20, 20), run.input);
  char id[32];
  std::snprintf(id, sizeof id, "%012lx", static_cast<unsigned long>(getpid()));
  const std::string stale = run.output() + ".part-" + id;
  write_text(stale, "left by a killed conversion");
  const std::set<std::string> before = names_in(dir.path());

  int result = 1;
  const std::string messages = capture_stderr([&] { result = run.convert(); });
  EXPECT_EQ(result, 0) << messages;
  EXPECT_FALSE(file_exists(stale));
  EXPECT_TRUE(nc_read::NcIn(run.output()).ok());
  std::set<std::string> expected = before;
  expected.erase(std::filesystem::path(stale).filename().string());
  expected.insert(std::filesystem::path(run.output()).filename().string());
  EXPECT_EQ(names_in(dir.path()), expected);
}

TEST(OutputSafety, AnOutputPathThatIsADirectoryIsRefused) {
  TempDir dir;
  Conversion run(dir.path());
  fixture::write_fixture(one_field(20, 20), run.input);
  ASSERT_EQ(mkdir(run.output().c_str(), 0755), 0);
  write_text(run.output() + "/kept", "x");
  int result = 0;
  const std::string messages = capture_stderr([&] { result = run.convert(); });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(messages,
            "Error: Output file: " + run.output() + " already exists or could not be opened.\n");
  EXPECT_EQ(read_text(run.output() + "/kept"), "x");
}

// A directory of its own that the test can mount over; unmounted on exit.
struct Mount {
  std::string path;
  bool mounted = false;
  ~Mount() {
    if (mounted) umount2(path.c_str(), MNT_DETACH);
  }
};

TEST(OutputSafety, AnUnwritableDirectoryGivesTheCreationMessage) {
  TempDir dir;
  const std::string folder = dir.file("folder");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  fixture::write_fixture(one_field(20, 20), Conversion(folder).input);

  std::string target = folder;
  Mount read_only{dir.file("read-only")};
  if (geteuid() == 0) {
    // Root may write whatever the modes say: use a read-only bind mount.
    ASSERT_EQ(mkdir(read_only.path.c_str(), 0755), 0);
    if (mount(folder.c_str(), read_only.path.c_str(), nullptr, MS_BIND, nullptr) != 0)
      GTEST_SKIP() << "cannot bind-mount here";
    read_only.mounted = true;
    if (mount(nullptr, read_only.path.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY,
              nullptr) != 0)
      GTEST_SKIP() << "cannot remount read-only here";
    target = read_only.path;
  } else {
    ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
  }
  const Conversion run(target);
  int result = 0;
  const std::string messages = capture_stderr([&] { result = run.convert(); });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(messages,
            "Error: Output file: " + run.output() + " already exists or could not be opened.\n");
  EXPECT_FALSE(file_exists(run.output()));
}

// The disk fills at different points of the output: early in the data, and
// in the library's last buffered block, which only closing the file writes.
TEST(OutputSafety, AFullDiskFailsCleanly) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  for (const int side : {182, 186, 190, 200, 230}) {
    TempDir dir;
    Mount small{dir.file("small")};
    ASSERT_EQ(mkdir(small.path.c_str(), 0755), 0);
    if (mount("tmpfs", small.path.c_str(), "tmpfs", 0, "size=256k") != 0)
      GTEST_SKIP() << "cannot mount tmpfs here";
    small.mounted = true;

    Conversion run(small.path);
    // Input and output each hold side x side values: together more than the
    // file system, the input alone less.
    fixture::write_fixture(one_field(side, side), run.input);
    const std::set<std::string> before = names_in(small.path);
    int result = 0;
    const std::string messages = capture_stderr([&] { result = run.convert(); });
    EXPECT_EQ(result, 1) << side;
    EXPECT_EQ(messages, cannot_write(run)) << side;
    EXPECT_EQ(names_in(small.path), before) << side;
  }
}

TEST(OutputSafety, ADiskFullAtTheOutputsCreationLeavesNoScratchFile) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  TempDir dir;
  Mount small{dir.file("small")};
  ASSERT_EQ(mkdir(small.path.c_str(), 0755), 0);
  if (mount("tmpfs", small.path.c_str(), "tmpfs", 0, "size=256k") != 0)
    GTEST_SKIP() << "cannot mount tmpfs here";
  small.mounted = true;
  Conversion run(small.path);
  fixture::write_fixture(one_field(20, 20), run.input);
  // Every block taken: the output's file can be made, but not its header.
  {
    std::FILE* filler = std::fopen((small.path + "/filler").c_str(), "wb");
    ASSERT_NE(filler, nullptr);
    const std::vector<char> block(4096, 'x');
    while (std::fwrite(block.data(), 1, block.size(), filler) == block.size() &&
           std::fflush(filler) == 0) {
    }
    std::fclose(filler);
  }
  const std::set<std::string> before = names_in(small.path);
  int result = 0;
  const std::string classic = capture_stderr([&] { result = run.convert(); });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(classic,
            "Error: Output file: " + run.output() + " already exists or could not be opened.\n");
  EXPECT_EQ(names_in(small.path), before);
  const std::string precise = capture_stderr([&] {
    result = testing_support::exported_talvern_convert()(
        run.input.c_str(), nullptr, run.xml.c_str(), run.globals.c_str(), 0, nullptr);
  });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(precise, "Error: Output file: " + run.output() +
                         " already exists or could not be opened.\ntalvern: " + run.output() +
                         ": No space left on device\n");
  EXPECT_EQ(names_in(small.path), before);
}

TEST(OutputSafety, AReplacedOutputKeepsItsGroupWhereAllowed) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file another group needs root here";
  TempDir dir;
  Conversion run(dir.path());
  fixture::write_fixture(one_field(5, 6), run.input);
  write_text(run.output(), "old output");
  const gid_t other = getegid() + 4242;
  ASSERT_EQ(chown(run.output().c_str(), static_cast<uid_t>(-1), other), 0);
  ASSERT_EQ(chmod(run.output().c_str(), 0640), 0);
  ASSERT_EQ(run.convert(), 0);
  struct stat status;
  ASSERT_EQ(stat(run.output().c_str(), &status), 0);
  EXPECT_EQ(status.st_gid, other);
  EXPECT_EQ(status.st_mode & 0777, 0640u);
}

TEST(OutputSafety, ConversionsOfDifferentFilesRunAtOnce) {
  TempDir dir;
  Conversion first(dir.path(), "first.pp"), second(dir.path(), "second.pp");
  fixture::write_fixture(one_field(150, 160), first.input);
  FixtureFile other = one_field(120, 130);
  other.entries[0].set(LBUSER4, 3236);
  fixture::write_fixture(other, second.input);

  // Each alone first, for the expected bytes.
  ASSERT_EQ(first.convert(), 0);
  ASSERT_EQ(second.convert(), 0);
  const std::string expected_first = read_text(first.output());
  const std::string expected_second = read_text(second.output());

  for (int round = 0; round < 3; ++round) {
    pid_t children[2];
    const Conversion* runs[2] = {&first, &second};
    for (int i = 0; i < 2; ++i) {
      children[i] = fork();
      if (children[i] == 0) _exit(runs[i]->convert());
    }
    for (pid_t child : children) {
      int status = 0;
      waitpid(child, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << round;
    }
    EXPECT_EQ(read_text(first.output()), expected_first) << round;
    EXPECT_EQ(read_text(second.output()), expected_second) << round;
  }
}

// Outputs past the classic format's limits: the 64-bit-offset variant when
// it holds them, the write failure when even that is exceeded. Every lookup
// entry points at one stored field, so the input stays small.
FixtureFile entries_sharing_one_field(const std::vector<std::pair<std::int32_t, int>>& groups,
                                      std::int32_t rows, std::int32_t columns) {
  FixtureFile file;
  for (const auto& [stash_code, levels] : groups) {
    for (int l = 0; l < levels; ++l) {
      fixture::FixtureEntry e = fixture::make_entry(1, 1, stash_code);
      e.data.clear();
      e.set(LBROW, rows).set(LBNPT, columns);
      e.set_real(BLEV, 1000.0f - static_cast<float>(l));
      file.add(e);
    }
  }
  file.entries[0].values(std::vector<float>(static_cast<std::size_t>(rows * columns), 280.0f));
  const std::int32_t data_address =
      kFixedHeaderWords + static_cast<std::int32_t>(file.entries.size()) * kLookupEntryWords;
  for (auto& e : file.entries) {
    e.override_word(LBEGIN, data_address);
    e.override_word(LBLREC, rows * columns);
  }
  return file;
}

bool free_space_at_least(const std::string& dir, double bytes) {
  struct statvfs s;
  return statvfs(dir.c_str(), &s) == 0 &&
         static_cast<double>(s.f_bavail) * static_cast<double>(s.f_frsize) >= bytes;
}

TEST(OutputSafety, AnOutputBeyondTheClassicLimitsUsesSixtyFourBitOffsets) {
  TempDir dir;
  if (!free_space_at_least(dir.path(), 6e9)) GTEST_SKIP() << "needs 6 GB of free disk";
  Conversion run(dir.path());
  // A first variable of 540 levels of 1000 x 1000 floats (2.16 GB per
  // record) ahead of a second variable: too large for the classic layout.
  fixture::write_fixture(entries_sharing_one_field({{16203, 540}, {3236, 1}}, 1000, 1000),
                         run.input);

  ASSERT_EQ(run.convert(), 0);
  nc_read::NcIn in(run.output());
  ASSERT_TRUE(in.ok());
  EXPECT_EQ(in.format(), NC_FORMAT_64BIT_OFFSET);
  EXPECT_EQ(in.dimension_length("z0"), 540u);
}

TEST(OutputSafety, SmallOutputsStayClassic) {
  TempDir dir;
  Conversion run(dir.path());
  fixture::write_fixture(one_field(20, 20), run.input);
  ASSERT_EQ(run.convert(), 0);
  nc_read::NcIn in(run.output());
  EXPECT_EQ(in.format(), NC_FORMAT_CLASSIC);
}

TEST(OutputSafety, AnOutputBeyondEvenSixtyFourBitOffsetsFailsCleanly) {
  TempDir dir;
  Conversion run(dir.path());
  // Two variables of 1100 levels of 1000 x 1000 floats: 4.4 GB per record.
  fixture::write_fixture(entries_sharing_one_field({{16203, 1100}, {3236, 1100}}, 1000, 1000),
                         run.input);
  const std::set<std::string> before = names_in(dir.path());
  int result = 0;
  const std::string messages = capture_stderr([&] { result = run.convert(); });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(messages, cannot_write(run));
  EXPECT_EQ(names_in(dir.path()), before);
}

}  // namespace
}  // namespace tv
