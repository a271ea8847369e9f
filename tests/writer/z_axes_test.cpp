// The vertical axes in the output: values and the level attributes of the
// metadata file.
#include "writer/z_axes.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/nc_read.h"
#include "tests/writer/writer_input.h"

namespace tv {
namespace {

using nc_read::NcIn;
using testing_support::TempDir;
using writer_test::date;
using writer_test::instant;
using writer_test::level;
using writer_test::small_grid;
using writer_test::write_output;
using writer_test::WriterInput;

using Texts = std::vector<std::pair<std::string, std::string>>;

// The key is the vertical code written as text, which is how an entry is matched to a level. Each
// attribute gets the type "string" and exactly one value.
AttributeGroup level_entry(const std::string& key, const Texts& texts) {
  AttributeGroup entry;
  entry.key = key;
  for (const auto& [name, value] : texts) entry.attributes.push_back({"string", name, {value}});
  return entry;
}

// Keeps the order in which the file lists the attributes, so comparing the result with an expected
// list checks names, texts and order together. A wrong type is reported but does not stop the
// collection.
Texts text_attributes(const NcIn& in, const std::string& variable) {
  Texts texts;
  for (const std::string& name : in.attribute_names(variable)) {
    EXPECT_EQ(in.attribute_type(variable, name), NC_CHAR) << variable << " " << name;
    texts.emplace_back(name, in.text_attribute(variable, name));
  }
  return texts;
}

const TimeSpec kTime = instant(date(1978, 9, 2));

TEST(ZAxes, LevelEntryAttributesByVerticalCode) {
  const Texts hybrid = {{"long_name", "hybrid height"}, {"units", "m"}, {"positive", "up"}};
  struct Case {
    const char* name;
    std::vector<AttributeGroup> entries;
    std::int32_t vertical_code;
    Texts expected;
  };
  // An empty expected list means that z0 carries no attributes at all, whether no entry matches or
  // the matching entry is empty. With two entries for key 8, the first one wins as a whole; with a
  // name repeated inside one entry, the later value wins but stays in the first position.
  const Case cases[] = {
      {"hybrid entry in file order", {level_entry("9", hybrid)}, 9, hybrid},
      {"no entry for the code", {level_entry("9", hybrid)}, 1, {}},
      {"first of two entries with the key",
       {level_entry("8", {{"units", "hPa"}}), level_entry("8", {{"units", "Pa"}})},
       8,
       {{"units", "hPa"}}},
      {"entry without attributes", {level_entry("8", {})}, 8, {}},
      {"a repeated name keeps its place and its later value",
       {level_entry("8", {{"units", "hPa"}, {"positive", "down"}, {"units", "Pa"}})},
       8,
       {{"units", "Pa"}, {"positive", "down"}}},
      {"empty text", {level_entry("8", {{"comment", ""}})}, 8, {{"comment", ""}}},
  };
  for (const Case& c : cases) {
    WriterInput input;
    input.metadata.level_entries = c.entries;
    input.add_group(small_grid(), {kTime}, {level(c.vertical_code, 1)});
    TempDir dir;
    NcIn in(write_output(input, dir));
    EXPECT_EQ(text_attributes(in, "z0"), c.expected) << c.name;
  }
}

TEST(ZAxes, EachAxisGetsItsOwnEntry) {
  WriterInput input;
  input.metadata.level_entries = {level_entry("9", {{"units", "m"}})};
  input.add_group(small_grid(), {kTime}, {level(9, 0.505f), level(9, 1.5f)});
  input.add_group(small_grid(), {kTime}, {level(1, 0)});
  // The same two levels as the first group in reverse order still make an axis of their own, z2,
  // because an axis keeps the order of its records.
  input.add_group(small_grid(), {kTime}, {level(9, 1.5f), level(9, 0.505f)});
  TempDir dir;
  NcIn in(write_output(input, dir));
  EXPECT_EQ(text_attributes(in, "z0"), (Texts{{"units", "m"}}));
  // Code 1 has no entry, and nothing carries over from the axis before it.
  EXPECT_EQ(text_attributes(in, "z1"), Texts{});
  EXPECT_EQ(text_attributes(in, "z2"), (Texts{{"units", "m"}}));
  EXPECT_EQ(in.floats("z0"), (std::vector<float>{0.505f, 1.5f}));
  EXPECT_EQ(in.floats("z2"), (std::vector<float>{1.5f, 0.505f}));
  for (const char* z : {"z0", "z1", "z2"}) {
    EXPECT_EQ(in.variable_type(z), NC_FLOAT) << z;
    EXPECT_EQ(in.variable_dimensions(z), std::vector<std::string>{z});
  }
}

TEST(ZAxes, FixedDimensionsEvenForOneLevel) {
  WriterInput input;
  // Two times at one level make two records, but the level counts once, so z0 has length 1.
  input.add_group(small_grid(), {kTime, instant(date(1978, 9, 3))}, {level(0, 3)});
  TempDir dir;
  NcIn in(write_output(input, dir));
  EXPECT_EQ(in.dimension_length("z0"), 1u);
  EXPECT_EQ(in.floats("z0"), std::vector<float>{3});
  EXPECT_EQ(in.unlimited_dimension(), 0);  // time0, not z0
  // The vertical dimension comes directly after time0 in the file.
  EXPECT_EQ(in.dimension_names().at(1), "z0");
}

}  // namespace
}  // namespace tv
