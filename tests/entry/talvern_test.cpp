// The exported function, loaded from the built library as a host program would.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include "tests/support/exported_talvern.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/test_files.h"
#include "umfile/lookup_words.h"

namespace tv {
namespace {

using fixture::FixtureFile;
using fixture::WriteOptions;
using testing_support::TempDir;

using testing_support::exported_talvern;
using testing_support::TalvernFunction;

struct Outcome {
  int result;
  std::string messages;
};

Outcome call(const char* input, const char* xml, const char* globals, int mode) {
  const TalvernFunction talvern = exported_talvern();
  if (talvern == nullptr) return {-1, "library not loaded"};
  Outcome outcome{};
  outcome.messages =
      testing_support::capture_stderr([&] { outcome.result = talvern(input, xml, globals, mode); });
  return outcome;
}

// The three paths of a run in a scratch directory, with valid side files and a
// small valid fields file unless a case changes them.
struct Scenario {
  TempDir dir;
  std::string input = dir.file("run.pp");
  std::string xml = dir.file("metadata.xml");
  std::string globals = dir.file("globals.txt");

  void write_input(const FixtureFile& file, const WriteOptions& options = {}) {
    fixture::write_fixture(file, input, options);
  }
  void write_side_files() {
    testing_support::write_text(xml, testing_support::kMinimalXml);
    testing_support::write_text(globals, "");
  }
};

FixtureFile valid_file(std::int32_t rows = 20, std::int32_t columns = 20) {
  FixtureFile file;
  file.add(fixture::make_entry(rows, columns));
  return file;
}

void complete(Scenario& s) {
  s.write_input(valid_file());
  s.write_side_files();
}

std::string not_valid(const Scenario& s) {
  return "Error: Input file: " + s.input + " is not a valid UM file.\n";
}

std::string too_small(const Scenario& s, int mode) {
  return "Error: Input file: " + s.input + " has a grid too small for packing mode " +
         std::to_string(mode) + ".\n";
}

struct FailureCase {
  const char* name;
  void (*setup)(Scenario&);
  int mode;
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
       s.globals = "";
     },
     0, [](const Scenario&) { return std::string("file :  does not exist\n"); }},
    {"input is a directory",
     [](Scenario& s) {
       s.write_side_files();
       s.input = s.dir.file("directory");
       mkdir(s.input.c_str(), 0700);
     },
     0,
     [](const Scenario& s) { return "Error: Input file: " + s.input + " could not be opened.\n"; }},
    {"input is a FIFO",
     [](Scenario& s) {
       s.write_side_files();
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
       s.write_input(valid_file(), WriteOptions{false, 1024 + 64 * 4 + 399 * 4});
     },
     0, not_valid},
    {"long path of a file cut short",
     [](Scenario& s) {
       s.write_side_files();
       std::string path = s.dir.path();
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
       testing_support::write_text(s.globals, "title string\n");
     },
     0,
     [](const Scenario& s) {
       return "Error: XML file: " + s.xml + " error in XML or file could not be opened.\n";
     }},
    {"global attributes record cut short",
     [](Scenario& s) {
       complete(s);
       testing_support::write_text(s.globals, "title string\n");
     },
     1,
     [](const Scenario& s) {
       return "Error: Failed to load global attributes file: " + s.globals + "\n";
     }},
    {"grid too small for mode 1",
     [](Scenario& s) {
       complete(s);
       s.write_input(valid_file(10, 20));
     },
     1, [](const Scenario& s) { return too_small(s, 1); }},
    {"grid too small for mode 2",
     [](Scenario& s) {
       complete(s);
       s.write_input(valid_file(20, 12));
     },
     2, [](const Scenario& s) { return too_small(s, 2); }},
    {"one small group is enough",
     [](Scenario& s) {
       complete(s);
       FixtureFile file = valid_file();
       file.add(fixture::make_entry(13, 12, 3236));
       s.write_input(file);
     },
     2, [](const Scenario& s) { return too_small(s, 2); }},
};

TEST(Talvern, FailuresStopBeforeTheOutput) {
  for (const FailureCase& c : kFailures) {
    for (bool old_output : {false, true}) {
      Scenario s;
      c.setup(s);
      const std::string output = s.input + ".nc";
      if (old_output) testing_support::write_text(output, "old output");
      const Outcome outcome = call(s.input.c_str(), s.xml.c_str(), s.globals.c_str(), c.mode);
      const std::string label = std::string(c.name) + (old_output ? " (old output)" : "");
      EXPECT_EQ(outcome.result, 1) << label;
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
  const char* kNone = "file :  does not exist\n";
  EXPECT_EQ(call(nullptr, xml, globals, 0).messages, kNone);
  EXPECT_EQ(call(in, nullptr, globals, 0).messages, kNone);
  const Outcome outcome = call(in, xml, nullptr, 0);
  EXPECT_EQ(outcome.messages, kNone);
  EXPECT_EQ(outcome.result, 1);
}

// Only modes 1 and 2 drop the rim, so only they refuse a small grid; every
// other mode, 3 and above (made 0) or negative, goes on to the writer.
TEST(Talvern, OnlyPackedModesNeedTheRim) {
  for (int mode : {0, 3, 7, -1}) {
    Scenario s;
    complete(s);
    s.write_input(valid_file(5, 5));
    const Outcome outcome = call(s.input.c_str(), s.xml.c_str(), s.globals.c_str(), mode);
    EXPECT_EQ(outcome.messages.find("too small"), std::string::npos) << "mode " << mode;
  }
  for (int mode : {1, 2}) {
    Scenario s;
    complete(s);
    s.write_input(valid_file(13, 13));
    const Outcome outcome = call(s.input.c_str(), s.xml.c_str(), s.globals.c_str(), mode);
    EXPECT_EQ(outcome.messages.find("too small"), std::string::npos) << "mode " << mode;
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
  ASSERT_EQ(pclose(pipe), 0) << listing;
  std::set<std::string> names;
  std::istringstream lines(listing);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string address, type, name;
    if (fields >> address >> type >> name) names.insert(name);
  }
  EXPECT_EQ(names, (std::set<std::string>{"talvern", "talvern_convert", "talvern_options_init"}))
      << listing;
}

}  // namespace
}  // namespace tv
