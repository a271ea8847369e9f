#include "writer/data_variables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/support/nc_read.h"
#include "tests/writer/scratch_output.h"

namespace tv {
namespace {

using nc_read::NcIn;
using testing_support::make_group;
using testing_support::make_record;
using testing_support::on_axes;
using testing_support::on_first_axes;
using testing_support::ScratchOutput;
using Names = std::vector<std::string>;

const std::vector<float> kWords(6, 1.0f);  // one 2 x 3 field

// Defines the variables of groups that share one time, one level and a
// 2 x 3 grid per axis number.
bool define_in(ScratchOutput& out, const FieldList& list, GroupOutputs& outputs, PackingMode mode,
               const VariableMetadata& metadata, std::vector<PackingParameters>& packing) {
  for (const GroupOutput& output : outputs) out.add_dimensions(output, 1, 1, 2, 3);
  return define_data_variables(out.file(), list, outputs, metadata, mode, packing);
}

bool define_in(ScratchOutput& out, const FieldList& list, GroupOutputs& outputs,
               PackingMode mode = 0, const VariableMetadata& metadata = VariableMetadata()) {
  std::vector<PackingParameters> packing;
  return define_in(out, list, outputs, mode, metadata, packing);
}

// Every group on the first axes.
bool define_in(ScratchOutput& out, const FieldList& list, PackingMode mode,
               const VariableMetadata& metadata, std::vector<PackingParameters>& packing) {
  GroupOutputs outputs = on_first_axes(list);
  return define_in(out, list, outputs, mode, metadata, packing);
}

bool define_in(ScratchOutput& out, const FieldList& list, PackingMode mode = 0,
               const VariableMetadata& metadata = VariableMetadata()) {
  std::vector<PackingParameters> packing;
  return define_in(out, list, mode, metadata, packing);
}

FieldGroup group_with_code(std::int32_t field_code) {
  FieldRecord record = make_record(kWords, 2, 3);
  record.field_code = field_code;
  return make_group({record});
}

// The entry that a variable element with stash_section 3, stash_item 236
// and a child units with the text K gives.
VariableMetadata metadata_with_entry() {
  VariableMetadata metadata;
  metadata.variable_entries.push_back(AttributeGroup{{{"string", "stash_item", {"236"}},
                                                      {"string", "stash_section", {"3"}},
                                                      {"string", "units", {"K"}}},
                                                     "3236"});
  return metadata;
}

TEST(DataVariables, NamesTakeSuffixesOfTheBaseName) {
  ScratchOutput out;
  ASSERT_NE(out.file().add_var("field7", ncChar), nullptr);
  ASSERT_NE(out.file().add_var("field16_1", ncChar), nullptr);  // a suffix taken out of turn
  FieldList list{group_with_code(16), group_with_code(16), group_with_code(7), group_with_code(16),
                 group_with_code(-3)};
  GroupOutputs outputs = on_first_axes(list);
  ASSERT_TRUE(define_in(out, list, outputs));
  for (const GroupOutput& output : outputs) EXPECT_NE(output.nc_variable, nullptr);

  NcIn in(out.close());
  EXPECT_EQ(in.variable_names(), (Names{"field7", "field16_1", "field16", "field16_2", "field7_1",
                                        "field16_3", "field-3"}));
}

// The names chosen from the set of names in use, against the literal
// search that tries the base name and then each suffix from 1 on: random
// field codes, some names taken beforehand, some of them out of turn.
TEST(DataVariables, NamesMatchTheLiteralSearch) {
  std::mt19937 rng(3);
  for (int trial = 0; trial < 200; ++trial) {
    VariableNames names;
    std::set<std::string> taken;
    for (int i = 0; i < static_cast<int>(rng() % 6); ++i) {
      const std::string base = "field" + std::to_string(rng() % 4);
      const std::string name = rng() % 2 ? base : base + "_" + std::to_string(rng() % 5);
      names.taken.insert(name);
      taken.insert(name);
    }
    for (int g = 0; g < 40; ++g) {
      const FieldGroup group = group_with_code(static_cast<std::int32_t>(rng() % 4));
      const std::string base = "field" + std::to_string(group.records.front().field_code);
      std::string literal = base;
      for (int k = 1; taken.count(literal) != 0; ++k) literal = base + "_" + std::to_string(k);
      taken.insert(literal);
      ASSERT_EQ(unique_variable_name(names, group), literal)
          << "trial " << trial << ", group " << g;
    }
  }
}

struct TypeCase {
  const char* name;
  PackingMode mode;
  std::int32_t data_type;
  nc_type type;
  double fill;
};

const TypeCase kTypes[] = {
    {"real, mode 0", 0, 1, NC_FLOAT, -1.0e9},          {"real, mode 7", 7, 1, NC_FLOAT, -1.0e9},
    {"real, mode -1", -1, 0, NC_FLOAT, -1.0e9},        {"integer", 0, 2, NC_INT, -32768},
    {"integer, negative code", 0, -2, NC_INT, -32768}, {"logical", 0, 3, NC_BYTE, -127},
    {"logical, negative code", 0, -3, NC_BYTE, -127},  {"trimmed, real", 1, 1, NC_SHORT, -32768},
    {"trimmed, integer", 1, 2, NC_SHORT, -32768},      {"block, logical", 2, -3, NC_SHORT, -32768},
};

TEST(DataVariables, TypeAndFillValueFollowModeAndDataType) {
  for (const TypeCase& c : kTypes) {
    ScratchOutput out;
    FieldRecord record = make_record(kWords, 2, 3);
    record.data_type = c.data_type;
    FieldList list{make_group({record})};
    ASSERT_TRUE(define_in(out, list, c.mode)) << c.name;

    NcIn in(out.close());
    EXPECT_EQ(in.variable_type("field16"), c.type) << c.name;
    EXPECT_EQ(in.variable_dimensions("field16"), (Names{"time0", "z0", "latitude0", "longitude0"}))
        << c.name;
    ASSERT_FALSE(in.attribute_names("field16").empty()) << c.name;
    EXPECT_EQ(in.attribute_names("field16").front(), "_FillValue") << c.name;
    EXPECT_EQ(in.attribute_type("field16", "_FillValue"), c.type) << c.name;
    EXPECT_EQ(in.numeric_attribute("field16", "_FillValue"), std::vector<double>{c.fill}) << c.name;
  }
}

struct AttributeCase {
  const char* name;
  PackingMode mode;
  std::int32_t grid_code;
  float scale;
  std::int32_t processing_code;
  bool with_entry;
  Names attributes;
};

const float kNaN = std::numeric_limits<float>::quiet_NaN();

const AttributeCase kAttributes[] = {
    {"plain", 0, 1, 1.0f, 0, false, {"_FillValue", "stash_item", "stash_section"}},
    {"scale 0 writes no scale",
     0,
     1,
     0.0f,
     0,
     false,
     {"_FillValue", "stash_item", "stash_section"}},
    {"scale 0.01",
     0,
     1,
     0.01f,
     0,
     false,
     {"_FillValue", "scale_factor", "stash_item", "stash_section"}},
    {"NaN scale is written",
     0,
     1,
     kNaN,
     0,
     false,
     {"_FillValue", "scale_factor", "stash_item", "stash_section"}},
    {"grid code 100 has no references",
     0,
     100,
     1.0f,
     0,
     false,
     {"_FillValue", "stash_item", "stash_section"}},
    {"bit 20 alone has no cell method",
     0,
     1,
     1.0f,
     1048576,
     false,
     {"_FillValue", "stash_item", "stash_section"}},
    {"every float row",
     0,
     101,
     0.01f,
     4224,
     false,
     {"_FillValue", "scale_factor", "grid_mapping", "coordinates", "stash_item", "stash_section",
      "cell_method"}},
    {"entry texts in place of the numbers",
     0,
     101,
     1.0f,
     128,
     true,
     {"_FillValue", "grid_mapping", "coordinates", "stash_item", "stash_section", "units",
      "cell_method"}},
    {"packed: record scale unused, packing last",
     1,
     101,
     0.01f,
     128,
     false,
     {"_FillValue", "grid_mapping", "coordinates", "stash_item", "stash_section", "cell_method",
      "scale_factor", "add_offset"}},
    {"block packing with entry",
     2,
     1,
     1.0f,
     0,
     true,
     {"_FillValue", "stash_item", "stash_section", "units", "scale_factor", "add_offset"}},
};

TEST(DataVariables, AttributesComeInRowOrder) {
  for (const AttributeCase& c : kAttributes) {
    ScratchOutput out;
    FieldRecord record = make_record(kWords, 2, 3);
    record.grid.grid_code = c.grid_code;
    record.scale = c.scale;
    record.processing_code = c.processing_code;
    FieldList list{make_group({record})};
    ASSERT_TRUE(
        define_in(out, list, c.mode, c.with_entry ? metadata_with_entry() : VariableMetadata()))
        << c.name;

    NcIn in(out.close());
    EXPECT_EQ(in.attribute_names("field16"), c.attributes) << c.name;
  }
}

TEST(DataVariables, AttributeValuesAndTypes) {
  ScratchOutput out;
  FieldRecord rotated = make_record(kWords, 2, 3);
  rotated.grid.grid_code = 101;
  rotated.scale = 0.01f;
  rotated.processing_code = 4224;
  FieldRecord configured = rotated;
  configured.field_code = 17;
  FieldRecord nan_scale = rotated;
  nan_scale.field_code = 18;
  nan_scale.scale = kNaN;
  FieldList list{make_group({rotated}), make_group({configured}), make_group({nan_scale})};
  GroupOutputs outputs(3, on_axes(0, 0, 2));
  VariableMetadata metadata = metadata_with_entry();
  list.back().records.front().stash_code = 1;
  ASSERT_TRUE(define_in(out, list, outputs, 0, metadata));

  NcIn in(out.close());
  EXPECT_EQ(in.text_attribute("field16", "grid_mapping"), "rotated_pole2");
  EXPECT_EQ(in.text_attribute("field16", "coordinates"), "global_longitude2 global_latitude2");
  EXPECT_EQ(in.attribute_type("field16", "scale_factor"), NC_FLOAT);
  EXPECT_EQ(in.numeric_attribute("field16", "scale_factor"),
            std::vector<double>{static_cast<double>(0.01f)});
  EXPECT_EQ(in.text_attribute("field16", "cell_method"), "time: mean time: minimum ");
  EXPECT_TRUE(std::isnan(in.numeric_attribute("field18", "scale_factor").at(0)));

  // A configured STASH code carries its numbers as the entry's texts.
  EXPECT_EQ(in.attribute_type("field17", "stash_item"), NC_CHAR);
  EXPECT_EQ(in.text_attribute("field17", "stash_item"), "236");
  EXPECT_EQ(in.text_attribute("field17", "stash_section"), "3");
  EXPECT_EQ(in.text_attribute("field17", "units"), "K");
}

struct StashCase {
  const char* name;
  std::int32_t stash_code;
  double item;
  double section;
};

const StashCase kStash[] = {
    {"section 3 item 236", 3236, 236, 3},
    {"section 0", 24, 24, 0},
    {"minus one", -1, -1, 0},
    {"negative code", -3236, -236, -3},
};

TEST(DataVariables, UnconfiguredStashCodeGivesIntegerNumbers) {
  for (const StashCase& c : kStash) {
    ScratchOutput out;
    FieldRecord record = make_record(kWords, 2, 3);
    record.stash_code = c.stash_code;
    FieldList list{make_group({record})};
    ASSERT_TRUE(define_in(out, list)) << c.name;

    NcIn in(out.close());
    EXPECT_EQ(in.attribute_type("field16", "stash_item"), NC_INT) << c.name;
    EXPECT_EQ(in.attribute_type("field16", "stash_section"), NC_INT) << c.name;
    EXPECT_EQ(in.numeric_attribute("field16", "stash_item"), std::vector<double>{c.item}) << c.name;
    EXPECT_EQ(in.numeric_attribute("field16", "stash_section"), std::vector<double>{c.section})
        << c.name;
  }
}

TEST(DataVariables, RepeatedEntryNameReplacesTheValueInItsPlace) {
  ScratchOutput out;
  VariableMetadata metadata = metadata_with_entry();
  metadata.variable_entries[0].attributes.push_back({"string", "long_name", {"air temperature"}});
  metadata.variable_entries[0].attributes.push_back({"string", "units", {"C"}});
  FieldList list{make_group({make_record(kWords, 2, 3)})};
  ASSERT_TRUE(define_in(out, list, 0, metadata));

  NcIn in(out.close());
  EXPECT_EQ(in.attribute_names("field16"),
            (Names{"_FillValue", "stash_item", "stash_section", "units", "long_name"}));
  EXPECT_EQ(in.text_attribute("field16", "units"), "C");
}

TEST(DataVariables, DimensionsAreTheGroupsAxes) {
  ScratchOutput out;
  FieldRecord later = make_record(kWords, 2, 3);
  later.field_code = 17;
  FieldList list{make_group({make_record(kWords, 2, 3)}), make_group({later})};
  GroupOutputs outputs{on_axes(), on_axes(1, 1, 1)};
  ASSERT_TRUE(define_in(out, list, outputs));

  NcIn in(out.close());
  EXPECT_EQ(in.variable_dimensions("field16"), (Names{"time0", "z0", "latitude0", "longitude0"}));
  EXPECT_EQ(in.variable_dimensions("field17"), (Names{"time1", "z1", "latitude1", "longitude1"}));
  EXPECT_EQ(in.dimension_names().at(static_cast<std::size_t>(in.unlimited_dimension())), "time0");
  EXPECT_EQ(in.dimension_length("time1"), 1u);
}

TEST(DataVariables, MissingDimensionFails) {
  ScratchOutput out;
  FieldList list{make_group({make_record(kWords, 2, 3)})};
  GroupOutputs outputs = on_first_axes(list);
  out.add_dimensions(outputs.front(), 1, 1, 2, 3);
  outputs.front().z_axis = 1;  // no "z1" in the file
  std::vector<PackingParameters> packing;
  EXPECT_FALSE(define_data_variables(out.file(), list, outputs, VariableMetadata(), 0, packing));
  out.close();
}

// Each group's packing, worked out by hand from its smallest and largest
// values: upper = max + (max - min) x 0.01f and lower = min - (upper - min) x
// 0.01f, each rounded to a float; the range is their difference in double
// precision, the scale 1/65536 of it and the offset the middle.
struct GroupPacking {
  const char* name;
  float upper, lower_bound;
  float scale_factor, add_offset;
};

const GroupPacking kPackings[] = {
    {"values 0 .. 5", 5.05000019f, -0.0505000018f, 7.78274552e-05f, 2.49975014f},
    {"values 100 .. 500, one missing", 504.0f, 95.9599991f, 0.00622619642f, 299.980011f},
};

TEST(DataVariables, PackedModesStoreEachGroupsPacking) {
  const std::vector<float> low{0, 1, 2, 3, 4, 5};
  const std::vector<float> high{100, 200, 300, 400, 500, -2.0e7f};
  FieldRecord second = make_record(high, 2, 3);
  second.field_code = 17;
  for (PackingMode mode : {1, 2}) {
    ScratchOutput out;
    FieldList list{make_group({make_record(low, 2, 3)}), make_group({second})};
    std::vector<PackingParameters> packing;
    ASSERT_TRUE(define_in(out, list, mode, VariableMetadata(), packing));
    ASSERT_EQ(packing.size(), 2u);

    NcIn in(out.close());
    const char* names[] = {"field16", "field17"};
    for (std::size_t g = 0; g < 2; ++g) {
      const GroupPacking& expected = kPackings[g];
      const std::string label = std::string(expected.name) + ", mode " + std::to_string(mode);
      EXPECT_EQ(packing[g].lower_bound, expected.lower_bound) << label;
      EXPECT_EQ(packing[g].range, static_cast<double>(expected.upper) - expected.lower_bound)
          << label;
      EXPECT_EQ(packing[g].scale_factor, expected.scale_factor) << label;
      EXPECT_EQ(packing[g].add_offset, expected.add_offset) << label;
      EXPECT_EQ(in.attribute_type(names[g], "scale_factor"), NC_FLOAT) << label;
      EXPECT_EQ(in.attribute_type(names[g], "add_offset"), NC_FLOAT) << label;
      EXPECT_EQ(in.numeric_attribute(names[g], "scale_factor"),
                std::vector<double>{expected.scale_factor})
          << label;
      EXPECT_EQ(in.numeric_attribute(names[g], "add_offset"),
                std::vector<double>{expected.add_offset})
          << label;
    }
  }
}

struct CellMethodCase {
  const char* name;
  std::int32_t processing_code;
  const char* text;
};

const CellMethodCase kCellMethods[] = {
    {"none", 0, ""},
    {"time mean", 128, "time: mean "},
    {"bits 7 and 12 in rising order", 4224, "time: mean time: minimum "},
    {"bit 0", 1, "lon: lat: time: difference from another experiment "},
    {"bit 10 keeps BLEV and BRLEV", 1024, "level: difference between fields at BLEV and BRLEV "},
    {"bit 19", 524288, "lon: lat: low pass filter "},
    {"bit 20 is not tested", 1048576, ""},
    {"sign bit is not tested", INT32_MIN, ""},
};

TEST(CellMethodText, PhrasesOfTheSetBits) {
  for (const CellMethodCase& c : kCellMethods) {
    EXPECT_EQ(cell_method_text(c.processing_code), c.text) << c.name;
  }
}

// Bits 0 to 19 set, and all the higher ones too: every phrase once, from bit 0 up.
TEST(CellMethodText, AllTwentyPhrasesInBitOrder) {
  const std::string all =
      "lon: lat: time: difference from another experiment "
      "lon: lat: difference from mean "
      "time: difference from mean "
      "lon: derivative "
      "lat: derivative "
      "time: derivative "
      "lon: lat: mean "
      "time: mean "
      "lon: lat: product of two fields "
      "lon: lat: square root "
      "level: difference between fields at BLEV and BRLEV "
      "level: mean over layer between BLEV and BRLEV "
      "time: minimum "
      "time: maximum "
      "lon: lat: magnitude of vector "
      "lon: lat: log10 "
      "lon: lat: variance "
      "lon: lat: mean over ensemble "
      "lon: lat: band pass filter "
      "lon: lat: low pass filter ";
  EXPECT_EQ(cell_method_text((1 << 20) - 1), all);
  EXPECT_EQ(cell_method_text(-1), all);
}

}  // namespace
}  // namespace tv
