// The exported function, loaded from the built library as a host program would.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "form/lookup_words.h"
#include "tests/support/exported_talvern.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/nc_read.h"
#include "tests/support/test_files.h"

namespace tv {
namespace {

using fixture::FixtureFile;
using fixture::WriteOptions;
using testing_support::TempDir;

using testing_support::exported_talvern;
using testing_support::TalvernFunction;

// The outcome of one call. A result of -1 comes from call() itself when the library cannot be
// loaded; the tests expect 0 or 1, so a missing library fails their checks instead of crashing on
// a null function.
struct Outcome {
  int result;
  std::string messages;
};

Outcome call(const char* input, const char* xml, const char* globals, int mode) {
  const TalvernFunction talvern = exported_talvern();
  if (talvern == nullptr) return {-1, "library not loaded"};
  Outcome outcome{};
  // The lambda stores the result by reference while stderr is being captured, so both halves of
  // the outcome come from the same single run.
  outcome.messages =
      testing_support::capture_stderr([&] { outcome.result = talvern(input, xml, globals, mode); });
  return outcome;
}

// The three paths of a run in a scratch directory, with valid side files and a
// small valid fields file unless a case changes them.
struct Scenario {
  // This has to stay the first member: the paths below are initialised from it in declaration
  // order, and it is destroyed after them.
  TempDir dir;
  std::string input = dir.file("run.pp");
  std::string xml = dir.file("metadata.xml");
  std::string globals = dir.file("globals.txt");

  // Writes to whatever path input holds now, so a case that moves the input must assign the new
  // path before calling this.
  void write_input(const FixtureFile& file, const WriteOptions& options = {}) {
    fixture::write_fixture(file, input, options);
  }
  void write_side_files() {
    testing_support::write_text(xml, testing_support::kMinimalXml);
    // An empty global attributes file is valid: the conversions in OnlyPackedModesNeedTheRim
    // succeed with it.
    testing_support::write_text(globals, "");
  }
};

// The default of 20 x 20 is large enough for every mode: without 5 rows and columns at each edge,
// 10 x 10 remain.
FixtureFile valid_file(std::int32_t rows = 20, std::int32_t columns = 20) {
  FixtureFile file;
  file.add(fixture::make_entry(rows, columns));
  return file;
}

// Most setups start from this valid state and then spoil one thing, so the message they expect can
// have only that cause.
void complete(Scenario& s) {
  s.write_input(valid_file());
  s.write_side_files();
}

// The signature matches FailureCase::message, so the table can name this function directly;
// too_small needs a mode as well and is wrapped in a lambda there.
std::string not_valid(const Scenario& s) {
  return "Error: Input file: " + s.input + " is not a valid UM file.\n";
}

std::string too_small(const Scenario& s, int mode) {
  return "Error: Input file: " + s.input + " has a grid too small for packing mode " +
         std::to_string(mode) + ".\n";
}

struct FailureCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table cannot capture anything; all they work
  // on arrives through the Scenario.
  void (*setup)(Scenario&);
  int mode;
  // Called after setup with the same Scenario, so the text is built from the paths as setup left
  // them, including a replaced input or an emptied globals path.
  std::string (*message)(const Scenario&);
};

const FailureCase kFailures[] = {
    {"input missing", [](Scenario& s) { s.write_side_files(); }, 0,
     [](const Scenario& s) { return "file : " + s.input + " does not exist\n"; }},
    {"input and XML missing: only the input is reported",
     [](Scenario& s) { testing_support::write_text(s.globals, ""); }, 0,
     [](const Scenario& s) { return "file : " + s.input + " does not exist\n"; }},
    {"XML missing",
     [](Scenario& s) {
       complete(s);
       std::remove(s.xml.c_str());
     },
     0, [](const Scenario& s) { return "file : " + s.xml + " does not exist\n"; }},
    {"global attributes missing",
     [](Scenario& s) {
       complete(s);
       std::remove(s.globals.c_str());
     },
     0, [](const Scenario& s) { return "file : " + s.globals + " does not exist\n"; }},
    {"global attributes path empty",
     [](Scenario& s) {
       complete(s);
       // The file itself stays on disk and only the path is emptied. The expected message
       // therefore has two spaces in a row, with the empty name between them.
       s.globals = "";
     },
     0, [](const Scenario&) { return std::string("file :  does not exist\n"); }},
    {"input is a directory",
     [](Scenario& s) {
       s.write_side_files();
       s.input = s.dir.file("directory");
       // The path exists, so the existence check passes and the refusal must come from opening it,
       // with a different message.
       mkdir(s.input.c_str(), 0700);
     },
     0,
     [](const Scenario& s) { return "Error: Input file: " + s.input + " could not be opened.\n"; }},
    {"input is a FIFO",
     [](Scenario& s) {
       s.write_side_files();
       // Nothing ever writes to this FIFO. An ordinary blocking open for reading would wait for a
       // writer, so a converter that tried it would hang this test rather than fail it.
       mkfifo(s.input.c_str(), 0600);
     },
     0,
     [](const Scenario& s) { return "Error: Input file: " + s.input + " could not be opened.\n"; }},
    {"input empty",
     [](Scenario& s) {
       s.write_side_files();
       testing_support::write_text(s.input, "");
     },
     0, not_valid},
    {"first six words fail though the rest is well formed",
     [](Scenario& s) {
       complete(s);
       // Replaces the valid input that complete() wrote, with one header word changed and the
       // field left as it was.
       s.write_input(valid_file().set_fixhd(FIXHD_DATASET_TYPE, 0));
     },
     0, not_valid},
    {"big-endian words",
     [](Scenario& s) {
       complete(s);
       s.write_input(valid_file(), WriteOptions{true, -1});
     },
     0, not_valid},
    {"field cut short",
     [](Scenario& s) {
       complete(s);
       // The 20 x 20 field has 400 values of 4 bytes, so 399 * 4 leaves out just the last one: the
       // file ends at byte 2876.
       s.write_input(valid_file(), WriteOptions{false, 1024 + 64 * 4 + 399 * 4});
     },
     0, not_valid},
    {"long path of a file cut short",
     [](Scenario& s) {
       s.write_side_files();
       std::string path = s.dir.path();
       // Each round adds a slash and 60 letters, so the six directories add 366 characters to the
       // path. The message must still show it whole. The directories are made one by one because
       // mkdir does not create parents.
       for (int i = 0; i < 6; ++i) {
         path += "/" + std::string(60, static_cast<char>('a' + i));
         mkdir(path.c_str(), 0700);
       }
       s.input = path + "/run.pp";
       s.write_input(valid_file(), WriteOptions{false, 1000});
     },
     0, not_valid},
    {"packed fields",
     [](Scenario& s) {
       complete(s);
       FixtureFile file = valid_file();
       file.entries[0].set(LBPACK, 1);
       s.write_input(file);
     },
     0,
     [](const Scenario& s) {
       return "Error: Input file: " + s.input + " has packed fields, which cannot be read.\n";
     }},
    {"first lookup entry not in use, no message",
     [](Scenario& s) {
       complete(s);
       FixtureFile file;
       // A usable field follows the unused entry, yet the run still ends with result 1 and prints
       // nothing.
       file.add(fixture::unused_entry()).add(fixture::make_entry(20, 20));
       s.write_input(file);
     },
     0, [](const Scenario&) { return std::string(); }},
    {"no lookup table, no message",
     [](Scenario& s) {
       complete(s);
       s.write_input(valid_file().override_fixhd(FIXHD_LOOKUP_START, 0));
     },
     0, [](const Scenario&) { return std::string(); }},
    {"malformed XML",
     [](Scenario& s) {
       complete(s);
       testing_support::write_text(s.xml, "<metadata><levels>\n");
     },
     0,
     [](const Scenario& s) {
       return "Error: XML file: " + s.xml + " error in XML or file could not be opened.\n";
     }},
    {"XML fails first: the global attributes are not read",
     [](Scenario& s) {
       complete(s);
       testing_support::write_text(s.xml, "<metadata><levels>\n");
       // Both side files are now bad, so a message about the XML alone shows that it is loaded
       // first and that its failure ends the run.
       testing_support::write_text(s.globals, "title string\n");
     },
     0,
     [](const Scenario& s) {
       return "Error: XML file: " + s.xml + " error in XML or file could not be opened.\n";
     }},
    {"global attributes record cut short",
     [](Scenario& s) {
       complete(s);
       // The record stops after two words. Mode 1 is used with a grid that is large enough for it,
       // so the grid cannot be what is reported.
       testing_support::write_text(s.globals, "title string\n");
     },
     1,
     [](const Scenario& s) {
       return "Error: Failed to load global attributes file: " + s.globals + "\n";
     }},
    {"grid too small for mode 1",
     [](Scenario& s) {
       complete(s);
       // Taking 5 rows from each edge of 10 leaves none, while the 20 columns would be enough.
       s.write_input(valid_file(10, 20));
     },
     1, [](const Scenario& s) { return too_small(s, 1); }},
    {"grid too small for mode 2",
     [](Scenario& s) {
       complete(s);
       // 12 columns less 5 at each edge leave 2, one short of a block of 3; the 20 rows would do.
       s.write_input(valid_file(20, 12));
     },
     2, [](const Scenario& s) { return too_small(s, 2); }},
    {"one small group is enough",
     [](Scenario& s) {
       complete(s);
       FixtureFile file = valid_file();
       // The first field fits mode 2, but this one has only 12 columns, of which 2 remain. One
       // such field refuses the whole file, not just its own group.
       file.add(fixture::make_entry(13, 12, 3236));
       s.write_input(file);
     },
     2, [](const Scenario& s) { return too_small(s, 2); }},
};

TEST(Talvern, FailuresStopBeforeTheOutput) {
  for (const FailureCase& c : kFailures) {
    // Each case runs twice, because a failed run must neither create an output nor touch one left
    // by an earlier run.
    for (bool old_output : {false, true}) {
      // A new Scenario for each run, since setup changes both the paths and the files on disk.
      Scenario s;
      c.setup(s);
      // Taken after setup, which may have pointed input somewhere else.
      const std::string output = s.input + ".nc";
      if (old_output) testing_support::write_text(output, "old output");
      const Outcome outcome = call(s.input.c_str(), s.xml.c_str(), s.globals.c_str(), c.mode);
      const std::string label = std::string(c.name) + (old_output ? " (old output)" : "");
      EXPECT_EQ(outcome.result, 1) << label;
      // An exact comparison of all that reached stderr, so a second message or a missing newline
      // fails too.
      EXPECT_EQ(outcome.messages, c.message(s)) << label;
      if (old_output) {
        EXPECT_EQ(testing_support::read_text(output), "old output") << label;
      } else {
        EXPECT_FALSE(testing_support::file_exists(output)) << label;
      }
    }
  }
}

TEST(Talvern, NullPathsDoNotExist) {
  Scenario s;
  complete(s);
  const char* in = s.input.c_str();
  const char* xml = s.xml.c_str();
  const char* globals = s.globals.c_str();
  // A null path is reported just like an empty one, with nothing between the two spaces.
  const char* kNone = "file :  does not exist\n";
  // The other two paths name valid files in each of these calls, so the message can only be about
  // the null one.
  EXPECT_EQ(call(nullptr, xml, globals, 0).messages, kNone);
  EXPECT_EQ(call(in, nullptr, globals, 0).messages, kNone);
  const Outcome outcome = call(in, xml, nullptr, 0);
  EXPECT_EQ(outcome.messages, kNone);
  EXPECT_EQ(outcome.result, 1);
}

// Only modes 1 and 2 drop the rim, so only they refuse a small grid; every
// other mode, 3 and above (made 0) or negative, goes on to the writer. Each
// run converts, and its output has the layout of its mode: the fixture's
// field holds r x columns + c at row r and column c, and the output shows all
// of it, what lies inside the dropped rim, or the mean of each block.
struct RimCase {
  const char* name;
  int mode;
  std::int32_t rows, columns;
  // In modes 1 and 2 each side loses 10, and mode 2 then divides by its block of 3: 11 x 12 gives
  // 1 x 2, and 13 x 13 gives 3 x 3 and so 1 x 1.
  std::size_t output_rows, output_columns;
  std::vector<float> values;  // what the data variable holds, unpacked
};

// The expected values follow from r x columns + c. In mode 1, row 5 of a grid 12 wide gives 5 x 12
// + 5 = 65 and then 66; in mode 2 the centre, row 6 and column 6 of 13, gives 6 x 13 + 6 = 84.
const RimCase kRimCases[] = {
    {"mode 0, full grid", 0, 3, 2, 3, 2, {0, 1, 2, 3, 4, 5}},
    {"mode 3 is taken as 0", 3, 3, 2, 3, 2, {0, 1, 2, 3, 4, 5}},
    {"mode 7 is taken as 0", 7, 3, 2, 3, 2, {0, 1, 2, 3, 4, 5}},
    {"negative mode is the float form", -1, 3, 2, 3, 2, {0, 1, 2, 3, 4, 5}},
    // Row 5 and columns 5 .. 6 of 11 x 12.
    {"mode 1, the rim dropped from the smallest grid", 1, 11, 12, 1, 2, {65, 66}},
    // One block: rows and columns 5 .. 7 of 13 x 13, whose mean is the centre's value.
    {"mode 2, one block of the smallest grid", 2, 13, 13, 1, 1, {84}},
};

TEST(Talvern, OnlyPackedModesNeedTheRim) {
  for (const RimCase& c : kRimCases) {
    Scenario s;
    complete(s);
    s.write_input(valid_file(c.rows, c.columns));
    const Outcome outcome = call(s.input.c_str(), s.xml.c_str(), s.globals.c_str(), c.mode);
    EXPECT_EQ(outcome.result, 0) << c.name;
    EXPECT_EQ(outcome.messages, "") << c.name;

    const nc_read::NcIn in(s.input + ".nc");
    // An assertion, as the reads below need an open file; it ends the whole test, so later rows
    // are not run.
    ASSERT_TRUE(in.ok()) << c.name;
    const bool packed = c.mode == 1 || c.mode == 2;
    EXPECT_EQ(in.variable_type("field16"), packed ? NC_SHORT : NC_FLOAT) << c.name;
    EXPECT_EQ(in.dimension_length("latitude0"), c.output_rows) << c.name;
    EXPECT_EQ(in.dimension_length("longitude0"), c.output_columns) << c.name;
    const std::vector<float> stored = in.floats("field16");
    // The loop below indexes c.values by the stored count, so the sizes must agree before it
    // starts.
    ASSERT_EQ(stored.size(), c.values.size()) << c.name;
    // Unpacked data has scale 1 and offset 0, so one formula serves both forms, and with a
    // tolerance of 0 the floats must then match exactly.
    const double scale = packed ? in.numeric_attribute("field16", "scale_factor").at(0) : 1;
    const double offset = packed ? in.numeric_attribute("field16", "add_offset").at(0) : 0;
    for (std::size_t k = 0; k < stored.size(); ++k) {
      // The packed codes unpack to the values within one step of the codes.
      EXPECT_NEAR(stored[k] * scale + offset, c.values[k], packed ? scale : 0)
          << c.name << " " << k;
    }
  }
}

// The options' defaults reach no further than the caller's struct: a caller
// built against the first, shorter layout calls talvern_options_init, a
// caller of this header passes its own size, and bytes past either stay.
TEST(Talvern, OptionsInitWritesNoFurtherThanTheCallersLayout) {
  using InitFunction = void (*)(talvern_options*);
  using InitSizeFunction = void (*)(talvern_options*, size_t);
  const auto init = testing_support::exported<InitFunction>("talvern_options_init");
  const auto init_size = testing_support::exported<InitSizeFunction>("talvern_options_init_size");
  ASSERT_NE(init, nullptr);
  ASSERT_NE(init_size, nullptr);
  // The first layout ended with progress_context. Measuring to the end of that member keeps this
  // size right when members are added after it.
  const std::size_t first_layout = offsetof(talvern_options, progress_context) + sizeof(void*);
  // The last size has room for struct_size alone, the least a caller can pass here.
  const std::size_t sizes[] = {first_layout, sizeof(talvern_options), sizeof(std::size_t)};
  for (const std::size_t size : sizes) {
    // The 64 bytes beyond the struct catch writes past the full layout, which the struct's own
    // bytes could not show.
    unsigned char bytes[sizeof(talvern_options) + 64];
    // The pattern is not zero, so a default that was never written cannot pass for a null pointer
    // or a zero.
    std::memset(bytes, 0xa5, sizeof bytes);
    auto* options = reinterpret_cast<talvern_options*>(bytes);
    // talvern_options_init takes no size and has to assume the first layout; the other sizes must
    // be passed in.
    if (size == first_layout) {
      init(options);
    } else {
      init_size(options, size);
    }
    EXPECT_EQ(options->struct_size, size);
    for (std::size_t k = size; k < sizeof bytes; ++k) {
      ASSERT_EQ(bytes[k], 0xa5) << "size " << size << ": byte " << k << " was written";
    }
    // With the smallest size these members lie outside what the caller owns and still hold the
    // fill pattern.
    if (size >= first_layout) {
      EXPECT_EQ(options->format, TALVERN_FORMAT_CLASSIC);
      EXPECT_EQ(options->deflate, -1);
      EXPECT_EQ(options->progress, nullptr);
    }
  }
}

TEST(Talvern, ExportsOnlyTheFunctionsOfItsHeader) {
  ASSERT_NE(exported_talvern(), nullptr) << dlerror();
  const std::string command = std::string("nm -D --defined-only ") + TALVERN_LIBRARY_PATH;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string listing;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) listing += buffer;
  // A status of 0 means that nm ran and succeeded; without this check a failed command would look
  // like a wrong list of exports.
  ASSERT_EQ(pclose(pipe), 0) << listing;
  std::set<std::string> names;
  std::istringstream lines(listing);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string address, type, name;
    // Lines without all three of address, type and name are skipped.
    if (fields >> address >> type >> name) names.insert(name);
  }
  // Equality works both ways: an internal symbol that leaks out fails the test, and so does a
  // public function that is no longer exported.
  EXPECT_EQ(names, (std::set<std::string>{"talvern", "talvern_convert", "talvern_options_init",
                                          "talvern_options_init_size"}))
      << listing;
}

}  // namespace
}  // namespace tv
