/*
 * Checks load_global_attributes on small text files written to a temporary directory: what a
 * readable file puts into a GlobalAttributeSet, and how a bad one is refused. The tables pair a
 * file's text with the result wanted; a test writes the text, loads it into a fresh set and
 * compares. describe flattens the set's records into one string, so that names, types, values and
 * order are compared at once. The two-argument load tells just success or failure, the
 * three-argument one also gives a reason, whose exact wording is tested.
 */
#include "config/global_attributes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "tests/support/test_files.h"

namespace tv {
namespace {

using testing_support::TempDir;
using testing_support::write_text;

// One line per record: name, type, then the values each followed by ";".
std::string describe(const GlobalAttributeSet& set) {
  std::string text;
  for (const TypedAttribute& a : set.global_group.attributes) {
    text += a.name + " " + a.type_name + ":";
    // A record without values ends at the colon, as in "c double:", so a count of 0 still shows as
    // a record.
    for (const std::string& v : a.values) text += " " + v + ";";
    text += "\n";
  }
  return text;
}

// max_string_length is the longest value of a record typed string plus 2, or 1 when there is none:
// Model has 5 characters, so its case expects 7. max_value_count is the largest count, 0 for a
// file without records.
struct LoadCase {
  const char* name;
  std::string file;
  const char* records;
  std::int32_t max_value_count;
  std::uint32_t max_string_length;
};

// White space of any kind separates tokens, and the count alone decides where a record ends. In "a
// integer 0 b integer -3 c string 1 x" the first two records take no values, so the token after
// each count is the next record's name.
const LoadCase kLoads[] = {
    {"empty file", "", "", 0, 1},
    {"only white space", " \t\r\n\v\f\n", "", 0, 1},
    {"one record a line", "title string 3 Model run 7\nbounds double 2 -90 90\n",
     "title string: Model; run; 7;\nbounds double: -90; 90;\n", 3, 7},
    {"no line end after the last record", "title string 3 Model run 7\nbounds double 2 -90 90",
     "title string: Model; run; 7;\nbounds double: -90; 90;\n", 3, 7},
    {"line ends of either convention", "a integer 1 5\r\nb short 1 6\r\n",
     "a integer: 5;\nb short: 6;\n", 1, 1},
    {"records across and within lines", "a\ninteger\n2 1\n2 b float 1 0.5 c double 0\n",
     "a integer: 1; 2;\nb float: 0.5;\nc double:\n", 2, 1},
    {"zero and negative counts take no values", "a integer 0 b integer -3 c string 1 x",
     "a integer:\nb integer:\nc string: x;\n", 1, 3},
    {"signed and zero-padded counts", "a integer +2 1 2 b integer 003 4 5 6",
     "a integer: 1; 2;\nb integer: 4; 5; 6;\n", 3, 1},
    {"same name twice, both kept in order", "t string 1 x\nt string 1 y\n",
     "t string: x;\nt string: y;\n", 1, 3},
    {"string lengths raise the maximum", "s string 2 ab abcd", "s string: ab; abcd;\n", 2, 6},
    {"String is not string", "s String 1 abcdef", "s String: abcdef;\n", 1, 1},
    {"count of any type raises the maximum", "x whatever 5 1 2 3 4 5",
     "x whatever: 1; 2; 3; 4; 5;\n", 5, 1},
    {"hash starts a record", "# comment 1 here\n", "# comment: here;\n", 1, 1},
    {"values kept as written", "v string 2 #x 1,2", "v string: #x; 1,2;\n", 2, 5},
};

TEST(LoadGlobalAttributes, ReadsRecordsAsTokens) {
  for (const LoadCase& c : kLoads) {
    TempDir dir;
    write_text(dir.file("globals.txt"), c.file);
    GlobalAttributeSet set;
    EXPECT_TRUE(load_global_attributes(set, dir.file("globals.txt"))) << c.name;
    EXPECT_TRUE(set.loaded) << c.name;
    EXPECT_EQ(describe(set), c.records) << c.name;
    EXPECT_EQ(set.max_value_count, c.max_value_count) << c.name;
    EXPECT_EQ(set.max_string_length, c.max_string_length) << c.name;
    EXPECT_EQ(set.global_group.key, "global") << c.name;
  }
}

struct BadCase {
  const char* name;
  const char* file;
};

// The counts 2x and 1.0 are followed by as many values as their leading digits say, and 4294967297
// is 2^32 + 1, which would wrap to the 1 value present. A reader that took a prefix or cut the
// count to 32 bits would accept these files.
const BadCase kBadFiles[] = {
    {"name only", "title string 1 x\ntitle"},
    {"count missing", "title string"},
    {"values cut short", "title string 3 Model run\n"},
    {"count not a number", "title string three Model run 7"},
    {"count with trailing letters", "title string 2x a b"},
    {"count with decimal point", "title string 1.0 a"},
    {"bare sign as count", "title string - a"},
    {"count beyond 32 bits", "a integer 4294967297 1"},
};

TEST(LoadGlobalAttributes, IncompleteRecordFailsAndLeavesSetUnchanged) {
  for (const BadCase& c : kBadFiles) {
    TempDir dir;
    write_text(dir.file("globals.txt"), c.file);
    GlobalAttributeSet set;
    EXPECT_FALSE(load_global_attributes(set, dir.file("globals.txt"))) << c.name;
    EXPECT_FALSE(set.loaded) << c.name;
    // The first record of "name only" is complete, yet it must not show up either: a failed load
    // leaves the set as constructed.
    EXPECT_EQ(describe(set), "") << c.name;
    EXPECT_EQ(set.max_value_count, 0) << c.name;
    EXPECT_EQ(set.max_string_length, 1u) << c.name;
  }
}

TEST(LoadGlobalAttributes, AFailureSaysWhatIsWrongWithTheFile) {
  std::string many;
  // The <= writes one record more than the limit. At 13 bytes a line, 10001 records stay far below
  // the size limit, so the record limit is what refuses the file.
  for (std::size_t i = 0; i <= kGlobalsMaxRecords; ++i) many += "a string 1 x\n";
  // The binary case needs its length of 18, since a plain literal would end at the first zero
  // byte. "a string 1 " takes offsets 0 to 10 and the next four bytes 11 to 14, which puts the
  // zero at 15. In the negative case x is left over and becomes the name of an unfinished record.
  const struct {
    const char* name;
    std::string file;
    const char* reason;
  } kCases[] = {
      {"a record cut short", "title string 1 x\ntitle", "ends inside the record 'title'"},
      {"a negative count takes no values", "a string -5 x\n", "ends inside the record 'x'"},
      {"a count beyond the values", "a string 2000000000 x\n",
       "the record 'a' has the count 2000000000 but the file ends after 1 values"},
      {"a count beyond 32 bits", "a integer 4294967297 1",
       "the record 'a' has the count '4294967297', which is not a whole number of 32 bits"},
      {"binary",
       std::string("a string 1 \x7f"
                   "ELF\0\0\1",
                   18),
       "is not a text file (a zero byte at offset 15)"},
      {"too many records", many, "holds more than the 10000 records allowed"},
      {"too large", std::string(kGlobalsMaxBytes + 1, ' '), "is larger than the 16 MiB allowed"},
  };
  for (const auto& c : kCases) {
    TempDir dir;
    write_text(dir.file("globals.txt"), c.file);
    GlobalAttributeSet set;
    std::string reason;
    EXPECT_FALSE(load_global_attributes(set, dir.file("globals.txt"), reason)) << c.name;
    EXPECT_EQ(reason, c.reason) << c.name;
    EXPECT_FALSE(set.loaded) << c.name;
  }
  // Not a regular file: refused by its type, without waiting or reading.
  TempDir dir;
  // An ASSERT, because without the fifo the loop would test an absent path. Opening a fifo for
  // reading normally blocks until a writer comes, and /dev/zero has no end, so a missing type
  // check would hang here.
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  for (const std::string& path : {dir.file("fifo"), std::string("/dev/zero"), dir.path()}) {
    GlobalAttributeSet set;
    std::string reason;
    EXPECT_FALSE(load_global_attributes(set, path, reason)) << path;
    EXPECT_EQ(reason, "is not a regular file") << path;
  }
}

TEST(LoadGlobalAttributes, UnreadablePathFails) {
  TempDir dir;
  const std::string paths[] = {dir.file("absent.txt"), dir.path()};
  for (const std::string& path : paths) {
    GlobalAttributeSet set;
    EXPECT_FALSE(load_global_attributes(set, path)) << path;
    EXPECT_FALSE(set.loaded) << path;
  }
}

}  // namespace
}  // namespace tv
