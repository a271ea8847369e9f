// talvern convert, run as a program: outputs, messages, summary, progress
// line, exit status and usage errors.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/cli/run_program.h"
#include "tests/cli/stalling_run.h"
#include "tests/support/nc_read.h"
#include "tests/support/test_files.h"

namespace {

using tv::cli_test::copy_sample;
using tv::cli_test::held_children;
using tv::cli_test::HeldChild;
using tv::cli_test::in_directory;
using tv::cli_test::ProgramResult;
using tv::cli_test::ReleasingAll;
using tv::cli_test::run_program;
using tv::cli_test::RunOptions;
using tv::cli_test::StallingRun;
using tv::testing_support::file_exists;
using tv::testing_support::TempDir;
using tv::testing_support::write_text;

// Runs the convert command as a separate process in a temporary directory and checks its exit
// status, its two output streams and the files it leaves. Most tests copy the sample input under
// one or more names, run the program and then open the resulting netCDF or Zarr output to see
// which settings took effect. Others watch a terminal session, interrupt a run or close a
// directory to writing. Usage and help cases sit in tables near the end. This helper counts
// occurrences of a text, overlapping ones included, because each search restarts one character
// after the last match.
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
  const ProgramResult r =
      run_program({"convert", "--plain", "sample.pp"}, in_directory(dir.path()));
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, "") << "no progress line and no message when not on a terminal";
  // A search with rfind limited to position 0 can match at the start alone, so this is a prefix
  // test; what follows the parenthesis is left open.
  EXPECT_EQ(r.out.rfind("Converted sample.pp to sample.pp.nc (", 0), 0u) << r.out;

  tv::nc_read::NcIn nc(dir.file("sample.pp.nc"));
  ASSERT_TRUE(nc.ok());
  // The bundled metadata names the STASH codes of the sample.
  EXPECT_EQ(nc.text_attribute("field16", "standard_name"), "air_temperature");
  EXPECT_EQ(nc.text_attribute("z0", "units"), "hPa");
  EXPECT_EQ(nc.variable_type("field16"), NC_FLOAT);
}

// Without --plain the output is the CF output, its variables named by the
// naming asked for (by STASH code by default); --cf is that output too.
TEST(ConvertCommand, WritesTheCfOutputUnlessAskedForThePlainOne) {
  struct NamingCase {
    const char* name;
    std::vector<std::string> options;
    const char* temperature;  // 16.203, monthly means
    const char* pressure;     // 16.222
  };
  // The first three rows expect the same names, which ties the default and the --cf flag to the
  // stash naming. The field naming keeps names such as field16 that the plain output uses.
  const NamingCase cases[] = {
      {"default", {}, "m01s16i203_mean", "m01s16i222_mean"},
      {"--cf", {"--cf"}, "m01s16i203_mean", "m01s16i222_mean"},
      {"stash", {"--names", "stash"}, "m01s16i203_mean", "m01s16i222_mean"},
      {"short", {"--names=short"}, "ta_mean", "psl_mean"},
      {"field", {"--names", "field"}, "field16", "field8"},
  };
  for (const NamingCase& c : cases) {
    // A fresh directory for each naming means that the output opened below can come from this run
    // alone.
    TempDir dir;
    copy_sample(dir, "sample.pp");
    std::vector<std::string> args = {"convert"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back("sample.pp");
    const ProgramResult r = run_program(args, in_directory(dir.path()));
    ASSERT_EQ(r.exit_status, 0) << c.name << ": " << r.err;
    tv::nc_read::NcIn nc(dir.file("sample.pp.nc"));
    ASSERT_TRUE(nc.ok()) << c.name;
    // An empty variable name reads a global attribute.
    EXPECT_EQ(nc.text_attribute("", "Conventions"), "CF-1.8") << c.name;
    EXPECT_EQ(nc.text_attribute(c.temperature, "standard_name"), "air_temperature") << c.name;
    EXPECT_EQ(nc.text_attribute(c.temperature, "um_stash_source"), "m01s16i203") << c.name;
    EXPECT_EQ(nc.attribute_type(c.temperature, "stash_item"), NC_INT) << c.name;
    EXPECT_TRUE(nc.has_variable(c.pressure)) << c.name;
    EXPECT_EQ(nc.text_attribute(c.temperature, "cell_methods"), "time0: mean (interval: 1 hours)")
        << c.name;
  }
  TempDir dir;
  copy_sample(dir, "sample.pp");
  ASSERT_EQ(run_program({"convert", "--plain", "sample.pp"}, in_directory(dir.path())).exit_status,
            0);
  tv::nc_read::NcIn plain(dir.file("sample.pp.nc"));
  // The plain output serves as the contrast: another Conventions value and no um_stash_source, so
  // the loop above cannot pass on plain output.
  EXPECT_EQ(plain.text_attribute("", "Conventions"), "CF-1.3");
  EXPECT_FALSE(plain.has_attribute("field16", "um_stash_source"));
}

TEST(ConvertCommand, PassesTheSideFilesAndTheModeToTheLibrary) {
  TempDir dir;
  copy_sample(dir, "a.pp");
  // This metadata gives 16.203 units but no standard name, so that the checks below can tell
  // replacement of the bundled metadata from a merge with it.
  write_text(dir.file("meta.xml"),
             "<m><variables><variable stash_section=\"16\" stash_item=\"203\">"
             "<units>degC</units></variable></variables></m>\n");
  write_text(dir.file("globals.txt"), "title string 2 Sample run\n");
  const ProgramResult r = run_program(
      {"convert", "--plain", "--xml", "meta.xml", "--globals=globals.txt", "-m", "1", "a.pp"},
      in_directory(dir.path()));
  ASSERT_EQ(r.exit_status, 0) << r.err;
  tv::nc_read::NcIn nc(dir.file("a.pp.nc"));
  ASSERT_TRUE(nc.ok());
  EXPECT_EQ(nc.text_attribute("field16", "units"), "degC");
  EXPECT_FALSE(nc.has_attribute("field16", "standard_name"));
  // The record declares two string values, Sample and run, and they are written joined by a comma.
  EXPECT_EQ(nc.text_attribute("", "title"), "Sample,run");
  // Mode 1 stores the field as short, where the plain run without a mode gives float.
  EXPECT_EQ(nc.variable_type("field16"), NC_SHORT);
}

TEST(ConvertCommand, PassesTheChoicesOfFieldsAndTheZarrFormatToTheLibrary) {
  TempDir dir;
  copy_sample(dir, "a.pp");
  // The sample holds 16.203, 16.222, 8.223, 3.236 and 5.216, none of them
  // on pressure levels in section 30.
  const ProgramResult r = run_program(
      {"convert", "--include", "m01s16i203,3.236", "--include=5216", "--exclude", "8223",
       "--include", "m01s33i001", "--mask-below-ground", "0.25", "--format", "zarr", "a.pp"},
      in_directory(dir.path()));
  ASSERT_EQ(r.exit_status, 0) << r.err;
  // An included code that matches no field brings a warning and leaves the exit status at 0.
  EXPECT_EQ(r.err,
            "talvern: warning: no field has the STASH code s33i001 (33001) given to include\n");
  EXPECT_EQ(r.out.rfind("Converted a.pp to a.pp.zarr (", 0), 0u) << r.out;
  // The fragment makes the netCDF library open the directory as a Zarr store on the file system.
  tv::nc_read::NcIn store("file://" + dir.file("a.pp.zarr") + "#mode=nczarr,file");
  ASSERT_TRUE(store.ok());
  std::set<int> codes;
  for (const std::string& name : store.variable_names()) {
    // Variables without a STASH item, such as axes, have no code to collect.
    if (!store.has_attribute(name, "stash_item")) continue;
    // Section and item are joined as section * 1000 + item, so 16 and 203 give 16203.
    codes.insert(static_cast<int>(store.numeric_attribute(name, "stash_section")[0]) * 1000 +
                 static_cast<int>(store.numeric_attribute(name, "stash_item")[0]));
  }
  // 8223 is excluded by name, while 16222 is missing simply because an include list was given and
  // does not hold it.
  EXPECT_EQ(codes, (std::set<int>{16203, 3236, 5216}));
}

TEST(ConvertCommand, DataDirectoryFromTheEnvironmentReplacesTheBundledOne) {
  TempDir dir;
  copy_sample(dir, "a.pp");
  std::filesystem::create_directory(dir.file("data"));
  // The replacement metadata is empty, so a standard name on field16 would show that the bundled
  // file was still read.
  write_text(dir.file("data/metadata.xml"), "<m/>\n");
  write_text(dir.file("data/global_attributes.txt"), "source string 1 here\n");
  const RunOptions options = in_directory(dir.path(), {{"TALVERN_DATA_DIR", dir.file("data")}});
  const ProgramResult r = run_program({"convert", "--plain", "a.pp"}, options);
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
  // One failed input is enough for status 1, even though the other files are converted.
  EXPECT_EQ(r.exit_status, 1);
  // The library's own lines, whole and unchanged, and nothing else.
  EXPECT_EQ(count_of(r.err, "Error: Input file: notes.pp is a text file, not a UM file.\n"), 1u)
      << r.err;
  EXPECT_EQ(
      count_of(r.err, "Error: Input file: missing.pp cannot be read: No such file or directory.\n"),
      1u)
      << r.err;
  // Exactly two line ends, together with the two lines found above, rule out any further message.
  EXPECT_EQ(count_of(r.err, "\n"), 2u) << r.err;
  for (const char* name : {"a.pp.nc", "b.pp.nc", "c.pp.nc"}) {
    EXPECT_TRUE(file_exists(dir.file(name))) << name;
  }
  EXPECT_FALSE(file_exists(dir.file("notes.pp.nc")));
  // a.pp, named twice, counts once.
  EXPECT_NE(r.out.find("Converted 3 of 5 files"), std::string::npos) << r.out;
  // The failed files are listed in the order in which they were named, whatever order the three
  // jobs finish in.
  EXPECT_NE(r.out.find("Failed:\n  notes.pp\n  missing.pp\n"), std::string::npos) << r.out;
}

TEST(ConvertCommand, QuietPrintsNothingButTheLibraryLines) {
  TempDir dir;
  copy_sample(dir, "a.pp");
  const ProgramResult r =
      run_program({"convert", "-q", "a.pp", "gone.pp"}, in_directory(dir.path()));
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: Input file: gone.pp cannot be read: No such file or directory.\n");
}

TEST(ConvertCommand, ShowsAProgressLineOnlyOnATerminal) {
  TempDir dir;
  copy_sample(dir, "a.pp");
  copy_sample(dir, "b.pp");
  // The last argument gives the program a terminal. Its line ends then arrive as carriage return
  // and newline, as the expected error text shows.
  const RunOptions options = in_directory(dir.path(), {}, true);
  const ProgramResult r = run_program({"convert", "a.pp", "nope.pp", "b.pp"}, options);
  EXPECT_EQ(r.exit_status, 1);
  // The final state of the progress line, rewritten in place.
  EXPECT_NE(r.err.find("\r\033[Ktalvern: 3 of 3 files, "), std::string::npos) << r.err;
  // The library's line is not run into the progress line.
  EXPECT_NE(
      r.err.find(
          "\r\033[KError: Input file: nope.pp cannot be read: No such file or directory.\r\n"),
      std::string::npos)
      << r.err;
  // On the terminal the summary is looked for in err, along with the progress line and the
  // messages.
  EXPECT_NE(r.err.find("Converted 2 of 3 files"), std::string::npos) << r.err;
}

TEST(ConvertCommand, CtrlCFinishesTheRunningFilesAndStartsNoMore) {
  // Two children are held mid-conversion when Ctrl-C comes, and let go
  // once the program has said it finishes them.
  StallingRun run({"f0.pp", "f1.pp", "f2.pp", "f3.pp"});
  // The listing taken before the run is the base for the exact comparison at the end, which would
  // also catch a leftover partial file.
  const std::set<std::string> before = run.files();
  std::vector<HeldChild> held;
  // Filled by the second callback and reset after the run. Being declared after run, it is also
  // destroyed before it if the test leaves early.
  std::optional<ReleasingAll> releasing;
  RunOptions options = in_directory(run.dir.path(), run.environment(), true);
  // Each callback fires when its text appears on the terminal. Ctrl-C is therefore typed once two
  // conversions are reported, and the children are let go once the program has acknowledged it.
  options.when_shown = {
      {"(2 converting)",
       [&](pid_t program, int terminal) {
         held = held_children(program, 2, run);
         // If two children could not be held, the interruption would prove nothing, so the program
         // is killed and the size check after the run fails the test.
         if (held.size() == 2) {
           tv::cli_test::type_ctrl_c(program, terminal);
         } else {
           kill(program, SIGKILL);
         }
       }},
      {"talvern convert: interrupted; finishing the 2 conversions in progress",
       [&](pid_t, int) { releasing.emplace(run); }},
  };
  const ProgramResult r = run_program(run.args("2"), options);
  releasing.reset();
  ASSERT_EQ(held.size(), 2u) << r.err;
  EXPECT_EQ(r.exit_status, 1) << r.err;
  EXPECT_NE(r.err.find("talvern convert: interrupted; finishing the 2 conversions in progress "
                       "(Ctrl-C again stops at once)"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("Converted 2 of 4 files"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Interrupted: 2 files not converted."), std::string::npos) << r.err;
  // Files that were never started count as interrupted, not as failed.
  EXPECT_EQ(r.err.find("Failed:"), std::string::npos) << r.err;
  // The held files are converted whole, no other was started, and nothing
  // is left half-written.
  std::set<std::string> expected = before;
  // Which two inputs were running is taken from the held children, not assumed to be the first
  // two.
  for (const HeldChild& child : held) {
    expected.insert(child.input + ".nc");
    EXPECT_TRUE(tv::nc_read::NcIn(run.dir.file(child.input + ".nc")).ok()) << child.input;
  }
  EXPECT_EQ(run.files(), expected);
}

// The directory name in dir, made so that no file can be made in it: by its
// mode, or for root, whom modes do not stop, by a read-only bind mount of a
// directory beside it. fill puts files in it first. Unmounted on exit.
struct ReadOnlyDirectory {
  std::string path;
  std::string reason;  // what the system says when a file is made in it
  bool ready = false;  // false when the system lets us make no such directory
  bool mounted = false;

  ReadOnlyDirectory(const TempDir& dir, const std::string& name,
                    const std::function<void(const std::string&)>& fill)
      : path(dir.file(name)) {
    mkdir(path.c_str(), 0755);
    if (geteuid() != 0) {
      // The files must go in before the mode changes, since afterwards nothing can be created
      // here.
      fill(path);
      reason = "Permission denied";
      ready = chmod(path.c_str(), 0555) == 0;
      return;
    }
    // For root the files are put in a sibling directory, which the bind mount then shows at path.
    const std::string source = path + "-source";
    mkdir(source.c_str(), 0755);
    fill(source);
    reason = "Read-only file system";
    // A refusal here, as in a container without the right to mount, leaves ready false, and
    // callers then skip their read-only case.
    if (mount(source.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0) return;
    // Set before the remount, so the destructor still unmounts when making it read-only fails.
    mounted = true;
    // Linux ignores the read-only flag on the first bind call, so a second call has to remount it
    // with that flag.
    ready = mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
  }
  // Runs before the TempDir is destroyed when the object is declared after it, as the tests do.
  // Restoring the mode lets the directory's contents be deleted, and the lazy unmount works even
  // if something still has the mount in use.
  ~ReadOnlyDirectory() {
    if (geteuid() != 0) chmod(path.c_str(), 0755);
    if (mounted) umount2(path.c_str(), MNT_DETACH);
  }
};

TEST(ConvertCommand, OutputDirectoryTakesEachOutputUnderItsInputsName) {
  TempDir dir;
  std::filesystem::create_directories(dir.file("in/deep"));
  std::filesystem::create_directory(dir.file("out"));
  // The name is full of shell pattern characters, and the program has to take them literally both
  // for the input and for the output name.
  copy_sample(dir, "in/r[1]*?.pp");
  copy_sample(dir, "in/deep/plain.pp");
  for (const std::string out_option : {"-o", "--output-dir="}) {
    std::vector<std::string> args = {"convert", "in/r[1]*?.pp", "in/deep/plain.pp"};
    // The short form passes a relative path with a trailing slash as its own argument; the long
    // form passes an absolute path after the equals sign.
    if (out_option == "-o") {
      args.insert(args.end(), {"-o", "out/"});
    } else {
      args.push_back(out_option + dir.file("out"));
    }
    const ProgramResult r = run_program(args, in_directory(dir.path()));
    ASSERT_EQ(r.exit_status, 0) << out_option << ": " << r.err;
    EXPECT_EQ(r.err, "") << out_option;
    for (const char* name : {"out/r[1]*?.pp.nc", "out/plain.pp.nc"}) {
      EXPECT_TRUE(tv::nc_read::NcIn(dir.file(name)).ok()) << out_option << ": " << name;
    }
    // With an output directory given, nothing may be written beside the input.
    EXPECT_FALSE(file_exists(dir.file("in/deep/plain.pp.nc"))) << out_option;
  }
  // One input names the output it went to.
  const ProgramResult one =
      run_program({"convert", "-o", "out", "in/deep/plain.pp"}, in_directory(dir.path()));
  EXPECT_EQ(one.out.rfind("Converted in/deep/plain.pp to out/plain.pp.nc (", 0), 0u) << one.out;
}

TEST(ConvertCommand, AnOutputDirectoryThatTakesNoFileIsRefusedBeforeAnyConversion) {
  TempDir dir;
  copy_sample(dir, "a.pp");
  write_text(dir.file("file"), "x");
  const ReadOnlyDirectory closed(dir, "closed", [](const std::string&) {});
  struct Case {
    std::string dir;
    std::string reason;
  };
  std::vector<Case> cases = {{"nowhere", "No such file or directory"}, {"file", "Not a directory"}};
  // The read-only case joins the list if the system allowed it, with the reason that fits the way
  // it was made.
  if (closed.ready) cases.push_back({"closed", closed.reason});
  for (const Case& c : cases) {
    const ProgramResult r = run_program({"convert", "-o", c.dir, "a.pp"}, in_directory(dir.path()));
    // Status 2 is the one for bad usage; a conversion that fails gives 1.
    EXPECT_EQ(r.exit_status, 2) << c.dir;
    EXPECT_EQ(r.err.rfind("talvern convert: --output-dir " + c.dir + ": " + c.reason + "\n", 0), 0u)
        << c.dir << ": " << r.err;
    EXPECT_EQ(r.out, "") << c.dir;
  }
  EXPECT_FALSE(file_exists(dir.file("a.pp.nc")));
}

TEST(ConvertCommand, TheSystemsReasonFollowsTheLibrarysLineForAPathItCouldNotUse) {
  TempDir dir;
  copy_sample(dir, "a.pp");
  std::filesystem::create_directory(dir.file("folder.pp"));
  // A directory sits where the output of a.pp should go, so opening that output fails while the
  // input itself is readable.
  std::filesystem::create_directory(dir.file("a.pp.nc"));
  // The sample has to be copied in by the fill callback, before the directory is closed, so that
  // the input can be read and just its output cannot be made.
  const ReadOnlyDirectory closed(dir, "closed", [](const std::string& d) {
    std::filesystem::copy_file(TALVERN_SAMPLE, d + "/b.pp");
  });
  struct Case {
    std::string input;
    std::string lines;  // the whole of standard error
  };
  std::vector<Case> cases = {
      {"folder.pp",
       "Error: Input file: folder.pp could not be opened.\ntalvern: folder.pp: Is a directory\n"},
      {"a.pp",
       "Error: Output file: a.pp.nc already exists or could not be opened.\n"
       "talvern: a.pp.nc: Is a directory\n"},
      // Not existing is all there is to say.
      {"gone.pp", "Error: Input file: gone.pp cannot be read: No such file or directory.\n"},
      // The library's line has no path the system could explain.
      {"notes.txt", "Error: Input file: notes.txt is a text file, not a UM file.\n"},
  };
  write_text(dir.file("notes.txt"), "not model output\n");
  // An ordinary user can always take write permission from a directory of their own, so a failure
  // there is an error; root may lack the right to mount and is excused.
  EXPECT_TRUE(closed.ready || geteuid() == 0) << "a directory of mode 0555 could not be made";
  if (closed.ready) {
    const std::string input = "closed/b.pp";
    cases.push_back({input, "Error: Output file: " + input +
                                ".nc already exists or could not be opened.\ntalvern: " + input +
                                ".nc: " + closed.reason + "\n"});
  }
  for (const Case& c : cases) {
    const ProgramResult r = run_program({"convert", "-q", c.input}, in_directory(dir.path()));
    EXPECT_EQ(r.exit_status, 1) << c.input;
    // The whole of standard error is compared, so an extra explanation after a line that needs
    // none also fails.
    EXPECT_EQ(r.err, c.lines) << c.input;
  }
}

TEST(ConvertCommand, GlobalRecordsOfATypeThatIsNotWrittenAreNamedOnce) {
  TempDir dir;
  copy_sample(dir, "a.pp");
  copy_sample(dir, "b.pp");
  // A record is a name, a type, a count and that many values. Type names are case-sensitive: float
  // is written, while Float is reported and dropped.
  write_text(dir.file("globals.txt"),
             "title string 2 Control run\nyears integer 2 1978 2008\nscale float 1 0.5\n"
             "weight double 1 0.25\nlevels short 1 12\nflag byte 1 y\n"
             "comment text 1 dropped\nextra Float 1 2.0\n");
  const ProgramResult r =
      run_program({"convert", "-g", "globals.txt", "a.pp", "b.pp"}, in_directory(dir.path()));
  EXPECT_EQ(r.exit_status, 0) << r.err;
  // Two inputs share the file, yet each bad record is reported once for the run.
  EXPECT_EQ(r.err,
            "talvern: warning: globals.txt: the record 'comment' has the type 'text', which is not "
            "written (the types are string, integer, float, double, short and byte)\n"
            "talvern: warning: globals.txt: the record 'extra' has the type 'Float', which is not "
            "written (the types are string, integer, float, double, short and byte)\n");
  // Every type the warning passes over is written.
  tv::nc_read::NcIn nc(dir.file("a.pp.nc"));
  ASSERT_TRUE(nc.ok());
  for (const char* name : {"title", "years", "scale", "weight", "levels", "flag"}) {
    EXPECT_TRUE(nc.has_attribute("", name)) << name;
  }
  EXPECT_FALSE(nc.has_attribute("", "comment"));
}

// A command line that must be refused, with a fragment that must occur somewhere on standard
// error.
struct UsageCase {
  const char* name;
  std::vector<std::string> args;
  const char* message;  // part of what is written on standard error
};

// Numeric STASH codes split at the thousands: 3000 is section 3, item 0, and 103236 would be
// section 103. The row with both --include and --exclude spells one code in two ways, 3.236 and
// m01s03i236, so it passes only if codes are compared after parsing.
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
    {"unknown format", {"convert", "--format", "hdf5", "a.pp"}, "--format must be classic, "},
    {"deflate out of range",
     {"convert", "--format=netcdf4", "--deflate", "10", "a.pp"},
     "--deflate must be a whole number from 0 to 9, not '10'"},
    {"deflate of a classic file",
     {"convert", "--deflate", "4", "a.pp"},
     "--deflate needs --format netcdf4 or netcdf4-classic"},
    {"cf with a value", {"convert", "--cf=yes", "a.pp"}, "'--cf' takes no value"},
    {"plain and cf", {"convert", "--plain", "--cf", "a.pp"}, "--plain and --cf exclude each other"},
    {"unknown naming",
     {"convert", "--names", "cmip", "a.pp"},
     "--names must be field, stash or short, not 'cmip'"},
    {"naming of the plain output",
     {"convert", "--plain", "--names", "short", "a.pp"},
     "--names applies to the CF output, not to --plain"},
    {"missing land mask", {"convert", "--land-mask", "mask.pp", "a.pp"}, "mask.pp: no such file"},
    {"output directory without its value", {"convert", "a.pp", "-o"}, "'-o' needs a value"},
    {"two inputs for one output",
     {"convert", "-o", ".", "a.pp", "sub/a.pp"},
     "a.pp and sub/a.pp would both be written to ./a.pp.nc"},
    {"include of no code",
     {"convert", "--include", "temperature", "a.pp"},
     "--include takes STASH codes such as m01s03i236, 3236 or 3.236, not 'temperature'"},
    {"include of an item 0", {"convert", "--include", "3000", "a.pp"}, "not '3000'"},
    {"include of a model 0", {"convert", "--include", "m00s03i236", "a.pp"}, "not 'm00s03i236'"},
    {"include of a section 100", {"convert", "--include", "100.1", "a.pp"}, "not '100.1'"},
    {"include of a six-digit code", {"convert", "--include", "103236", "a.pp"}, "not '103236'"},
    {"empty code in a list", {"convert", "--exclude", "3236,,16203", "a.pp"}, "not ''"},
    {"code both included and left out",
     {"convert", "--include", "3.236", "--exclude", "m01s03i236", "a.pp"},
     "the STASH code 3236 is given to both --include and --exclude"},
    {"threshold of 1",
     {"convert", "--mask-below-ground", "1", "a.pp"},
     "--mask-below-ground takes a threshold of at least 0 and below 1, not '1'"},
    {"negative threshold", {"convert", "--mask-below-ground=-0.1", "a.pp"}, "not '-0.1'"},
    {"threshold not a number", {"convert", "--mask-below-ground", "half", "a.pp"}, "not 'half'"},
    {"threshold without its value", {"convert", "a.pp", "--mask-below-ground"}, "needs a value"},
    {"choices on a cluster",
     {"convert", "--scheduler", "tcp://127.0.0.1:1", "--include", "3236", "a.pp"},
     "--scheduler takes no --include, --exclude, --mask-below-ground, --float64 or --format zarr"},
    {"float64 of packed values",
     {"convert", "-m", "1", "--float64", "a.pp"},
     "--float64 needs --mode 0"},
    {"float64 with a value", {"convert", "--float64=yes", "a.pp"}, "'--float64' takes no value"},
    {"unknown command", {"transmogrify", "a.pp"}, "unknown command 'transmogrify'"},
    {"unknown program option", {"--colour"}, "unknown option '--colour'"},
    {"info without a file", {"info"}, "no fields file given"},
    {"info with two files", {"info", "a.pp", "b.pp"}, "one fields file"},
};

TEST(ConvertCommand, RefusesBadUsageWithExitStatus2AndConvertsNothing) {
  for (const UsageCase& c : kUsageCases) {
    TempDir dir;
    // Valid inputs are in place for the rows that name a.pp and sub/a.pp, so a refusal cannot be
    // put down to a missing input.
    copy_sample(dir, "a.pp");
    std::filesystem::create_directory(dir.file("sub"));
    copy_sample(dir, "sub/a.pp");
    const ProgramResult r = run_program(c.args, in_directory(dir.path()));
    EXPECT_EQ(r.exit_status, 2) << c.name;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
    EXPECT_EQ(r.out, "") << c.name;
    // Checks that the refusal came before any work was done on a.pp.
    EXPECT_FALSE(file_exists(dir.file("a.pp.nc"))) << c.name;
  }
}

struct HelpCase {
  const char* name;
  std::vector<std::string> args;
  const char* first_line_start;
};

// Help is expected even when -h follows a file name. The version row includes the newline, so
// nothing may come between the version and the end of the line.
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
    // Asking for help among file names must not convert those files as well.
    EXPECT_FALSE(file_exists(dir.file("a.pp.nc"))) << c.name;
  }
}

}  // namespace
