/*
 * Checks how an XML metadata file becomes level and variable entries, how faults are reported, and
 * how entries are looked up by key. Most tests hand XML text to read_xml, which writes it to a
 * temporary file and passes the path to read_xml_file. That runs load_variable_metadata and then
 * read_variable_metadata on its result, and returns the metadata, the success flag and whatever
 * was printed to stderr. describe turns the entries into text for comparison with the tables.
 */
#include "config/variable_metadata.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_files.h"

namespace tv {
namespace {

using testing_support::capture_stderr;
using testing_support::TempDir;
using testing_support::write_text;

// One line per entry: "L" or "V", the key, then name=value for each attribute.
std::string describe(const VariableMetadata& metadata) {
  std::string text;
  // Levels are listed before variables wherever they stood in the file, so an expected text shows
  // order within each kind but not between the two.
  auto add = [&text](char kind, const AttributeGroup& entry) {
    text += kind + entry.key + ":";
    for (const TypedAttribute& a : entry.attributes) {
      text += " " + a.name + "=";
      for (const std::string& v : a.values) text += v + ";";
      // The type is printed just when it is not string. An expected text without parentheses
      // therefore also asserts that the attributes, stash_item and stash_section included, are
      // typed string.
      if (a.type_name != "string") text += "(" + a.type_name + ")";
    }
    text += "\n";
  };
  for (const AttributeGroup& e : metadata.level_entries) add('L', e);
  for (const AttributeGroup& e : metadata.variable_entries) add('V', e);
  return text;
}

// Owns the metadata that find_level_entry and find_variable_entry refer into, so it must outlive
// any reference they return.
struct Read {
  VariableMetadata metadata;
  bool ok = false;
  std::string errors;
};

Read read_xml_file(const std::string& path) {
  Read r;
  // Both steps run inside the capture, so a message from either one lands in errors. The success
  // flag comes from the second step, which must therefore also fail when loading did not work.
  r.errors = capture_stderr([&] {
    r.metadata = load_variable_metadata(path);
    r.ok = read_variable_metadata(r.metadata);
  });
  return r;
}

Read read_xml(const std::string& xml) {
  TempDir dir;
  write_text(dir.file("metadata.xml"), xml);
  return read_xml_file(dir.file("metadata.xml"));
}

struct LayoutCase {
  const char* name;
  const char* xml;
  const char* entries;
};

// A variable's key is stash_section * 1000 + stash_item in 32 bits: 3 and 236 give 3236, -1 and 5
// give -995, and 3000000 and 7 give 3000000007 - 2^32 = -1294967289. Its two codes come first as
// attributes, then the child elements; a level's type goes into the key alone. Codes are read as
// decimal, so 016 is 16. A child counts just when text is its first content: in the nested and
// late elements something else comes before the text.
const LayoutCase kLayouts[] = {
    {"typical file",
     "<?xml version=\"1.0\"?>\n<!-- side file -->\n<metadata>\n"
     "  <levels><level type=\"9\"><long_name>hybrid height</long_name>"
     "<positive>up</positive></level></levels>\n"
     "  <variables>\n"
     "    <variable stash_section=\"0\" stash_item=\"24\"><units>K</units></variable>\n"
     "    <variable stash_section=\"3\" stash_item=\"236\"/>\n"
     "  </variables>\n</metadata>\n",
     "L9: long_name=hybrid height; positive=up;\n"
     "V24: stash_item=24; stash_section=0; units=K;\n"
     "V3236: stash_item=236; stash_section=3;\n"},
    {"root of any name without children", "<anything/>", ""},
    {"empty levels and variables", "<m><levels/><variables></variables></m>", ""},
    {"repeated sections all contribute in order",
     "<m><variables><variable stash_section=\"1\" stash_item=\"2\"/></variables>"
     "<levels><level type=\"1\"/></levels>"
     "<variables><variable stash_section=\"5\" stash_item=\"6\"/></variables>"
     "<levels><level type=\"2\"/></levels></m>",
     "L1:\nL2:\nV1002: stash_item=2; stash_section=1;\nV5006: stash_item=6; stash_section=5;\n"},
    {"children without leading text add nothing",
     "<m><variables><variable stash_section=\"0\" stash_item=\"1\">"
     "<empty/><blank></blank><nested><b>x</b>y</nested><late><!-- c -->z</late>"
     "<kept>v</kept></variable></variables></m>",
     "V1: stash_item=1; stash_section=0; kept=v;\n"},
    {"repeated child names both kept",
     "<m><levels><level type=\"3\"><units>m</units><units>km</units></level></levels></m>",
     "L3: units=m; units=km;\n"},
    {"numbers re-formatted, trailing text ignored",
     "<m><levels><level type=\"09\"/><level type=\" 7 metres\"/></levels>"
     "<variables><variable stash_section=\"+2\" stash_item=\"016\"/>"
     "<variable stash_section=\"3\" stash_item=\"12abc\"/></variables></m>",
     "L9:\nL7:\nV2016: stash_item=16; stash_section=2;\nV3012: stash_item=12; stash_section=3;\n"},
    {"negative codes",
     "<m><variables><variable stash_section=\"-1\" stash_item=\"5\"/></variables></m>",
     "V-995: stash_item=5; stash_section=-1;\n"},
    {"key arithmetic wraps at 32 bits",
     "<m><variables><variable stash_section=\"3000000\" stash_item=\"7\"/></variables></m>",
     "V-1294967289: stash_item=7; stash_section=3000000;\n"},
    {"other root children and their contents skipped",
     "<m><Variables><junk/></Variables><LEVELS><x/></LEVELS><notes><level/></notes></m>", ""},
    {"extra attributes on a variable ignored",
     "<m><variables><variable units=\"K\" stash_section=\"0\" stash_item=\"4\" "
     "name=\"t\"/></variables></m>",
     "V4: stash_item=4; stash_section=0;\n"},
    {"entities and CDATA give their text",
     "<m><variables><variable stash_section=\"0\" stash_item=\"3\">"
     "<a>x &lt; y</a><b><![CDATA[1 & 2]]></b></variable></variables></m>",
     "V3: stash_item=3; stash_section=0; a=x < y; b=1 & 2;\n"},
    {"only the first top-level element is read",
     "<m><levels><level type=\"1\"/></levels></m><n><levels><level type=\"2\"/></levels></n>",
     "L1:\n"},
};

TEST(ReadVariableMetadata, Layouts) {
  for (const LayoutCase& c : kLayouts) {
    Read r = read_xml(c.xml);
    EXPECT_TRUE(r.ok) << c.name;
    // Skipped or ignored content must be silent too, not merely accepted.
    EXPECT_EQ(r.errors, "") << c.name;
    EXPECT_EQ(describe(r.metadata), c.entries) << c.name;
  }
}

// message is the whole stderr output, so an empty one demands a silent failure. entries_kept is
// what describe gives after the failure.
struct FaultCase {
  const char* name;
  const char* xml;
  const char* message;
  const char* entries_kept;
};

// The line end belongs to the message, since the captured output is compared whole.
constexpr const char* kMalformed = "Malformed XML in file.\n";
constexpr const char* kStructure = "Error in XML in file.\n";

// Text that is empty or not well-formed fails without a message, while a file that parses but has
// no element gives kMalformed. A wrong or incomplete element inside a section gives kStructure and
// stops the reading: in the last case the first level stays, and the valid variable after the
// faulty level is not added.
const FaultCase kFaults[] = {
    {"empty file", "", "", ""},
    {"not well-formed", "<m><levels></m>", "", ""},
    {"only a declaration and a comment", "<?xml version=\"1.0\"?>\n<!-- nothing -->\n", kMalformed,
     ""},
    {"levels holds another element", "<m><levels><layer type=\"1\"/></levels></m>", kStructure, ""},
    {"levels child differs in case", "<m><levels><Level type=\"1\"/></levels></m>", kStructure, ""},
    {"level without type", "<m><levels><level kind=\"1\"/></levels></m>", kStructure, ""},
    {"level type without leading integer", "<m><levels><level type=\"x9\"/></levels></m>",
     kStructure, ""},
    {"variables child differs in case",
     "<m><variables><Variable stash_section=\"0\" stash_item=\"1\"/></variables></m>", kStructure,
     ""},
    {"variable without stash_section", "<m><variables><variable stash_item=\"1\"/></variables></m>",
     kStructure, ""},
    {"variable without stash_item", "<m><variables><variable stash_section=\"1\"/></variables></m>",
     kStructure, ""},
    {"stash_item without leading integer",
     "<m><variables><variable stash_section=\"0\" stash_item=\"item\"/></variables></m>",
     kStructure, ""},
    {"entries before the fault stay",
     "<m><levels><level type=\"1\"><u>m</u></level><level/></levels>"
     "<variables><variable stash_section=\"0\" stash_item=\"1\"/></variables></m>",
     kStructure, "L1: u=m;\n"},
};

TEST(ReadVariableMetadata, FaultsFailWithTheirMessage) {
  for (const FaultCase& c : kFaults) {
    Read r = read_xml(c.xml);
    EXPECT_FALSE(r.ok) << c.name;
    EXPECT_EQ(r.errors, c.message) << c.name;
    EXPECT_EQ(describe(r.metadata), c.entries_kept) << c.name;
  }
}

// Line ends of either convention are white space inside a text, which the
// parser condenses to single blanks.
TEST(ReadVariableMetadata, LineEndsInTextsBecomeLineFeeds) {
  // The pair \r\n gives one blank, not two, and a lone \r counts as white space as well.
  Read r = read_xml(
      "<m><variables><variable stash_section=\"0\" stash_item=\"1\">"
      "<comment>a\r\nb\rc\nd</comment></variable></variables></m>");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(describe(r.metadata), "V1: stash_item=1; stash_section=0; comment=a b c d;\n");
}

// Found by fuzzing: a text cut off inside a multi-byte character at the very
// end of the file made the parser read past the end of its buffer (seen by
// the sanitizer build).
TEST(ReadVariableMetadata, FuzzTextEndingInsideAMultiByteCharacter) {
  // The byte e8 opens a three-byte UTF-8 sequence, and the file ends right there with two bytes
  // lacking. A decoder that trusts the lead byte would step past the end of the data.
  const std::string xml = "<?xml versi->\n<metadata>\n <levels><level type=\"9\"><long_name>" +
                          std::string(200, 'S') + "dat\xe8";
  Read r = read_xml(xml);
  EXPECT_FALSE(r.ok);
}

TEST(ReadVariableMetadata, UnreadablePathFailsSilently) {
  TempDir dir;
  // These paths go straight to read_xml_file, since read_xml would create the file. The directory
  // covers a path that exists but has no content to read.
  const std::string paths[] = {dir.file("absent.xml"), dir.path()};
  for (const std::string& path : paths) {
    Read r = read_xml_file(path);
    EXPECT_FALSE(r.ok) << path;
    EXPECT_EQ(r.errors, "") << path;
  }
}

TEST(FindEntry, FirstMatchingKeyElseDefault) {
  // Holds two kinds of equal keys. Level types 09 and 9 both become 9, and stash codes 1,1000 and
  // 2,0 both become 2000 (1 * 1000 + 1000 and 2 * 1000 + 0). The entry that comes first in the
  // file must win.
  Read r = read_xml(
      "<m><levels><level type=\"09\"><a>first</a></level><level type=\"9\"><a>second</a>"
      "</level></levels><variables>"
      "<variable stash_section=\"0\" stash_item=\"24\"><units>K</units></variable>"
      "<variable stash_section=\"0\" stash_item=\"24\"><units>C</units></variable>"
      "<variable stash_section=\"1\" stash_item=\"1000\"><from>1,1000</from></variable>"
      "<variable stash_section=\"2\" stash_item=\"0\"><from>2,0</from></variable>"
      "</variables></m>");
  // Stops the test here on a failed read, because the checks below index into the entries.
  ASSERT_TRUE(r.ok);
  const VariableMetadata& m = r.metadata;

  // Addresses are compared, not contents: this shows which of two entries with the same key was
  // found, and that the lookup refers into the metadata instead of making a copy.
  EXPECT_EQ(&find_variable_entry(m, 24), &m.variable_entries[0]);
  EXPECT_EQ(&find_variable_entry(m, 2000), &m.variable_entries[2]);
  EXPECT_EQ(&find_level_entry(m, 9), &m.level_entries[0]);

  // The member is a reference so that the address of the returned entry survives; a copy would
  // never equal default_entry by address.
  struct Miss {
    const char* name;
    const AttributeGroup& entry;
  };
  // 9 is present as a level type and 24 as a stash code, so a lookup that searched both lists
  // would find them.
  const Miss misses[] = {
      {"unknown stash code", find_variable_entry(m, 25)},
      {"level type used as stash code", find_variable_entry(m, 9)},
      {"unknown level type", find_level_entry(m, 90)},
      {"stash code used as level type", find_level_entry(m, 24)},
  };
  for (const Miss& miss : misses) {
    EXPECT_EQ(&miss.entry, &m.default_entry) << miss.name;
    // The default's key is the text NULL, which no number can produce, and its attribute list is
    // empty, so a caller can loop over a miss as over a hit.
    EXPECT_EQ(miss.entry.key, "NULL") << miss.name;
    EXPECT_TRUE(miss.entry.attributes.empty()) << miss.name;
  }
}

}  // namespace
}  // namespace tv
