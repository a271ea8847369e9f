#include "writer/field_data.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/nc_read.h"
#include "tests/writer/scratch_output.h"
#include "writer/data_variables.h"

namespace tv {
namespace {

using nc_read::NcIn;
using testing_support::integer_words;
using testing_support::make_group;
using testing_support::make_record;
using testing_support::on_first_axes;
using testing_support::ScratchOutput;

constexpr float kMissing = -1.0e9f;

// Defines the variables and writes the data of mode, as the writer does,
// into dimensions of the given lengths.
bool convert(ScratchOutput& out, const FieldList& list, PackingMode mode, long times, long levels,
             long rows, long columns) {
  GroupOutputs outputs = on_first_axes(list);
  for (const GroupOutput& output : outputs) {
    out.add_dimensions(output, times, levels, rows, columns);
  }
  std::vector<PackingParameters> packing;
  if (!define_data_variables(out.file(), list, outputs, VariableMetadata(), mode, packing)) {
    return false;
  }
  if (mode == 1) return write_packed_data(out.file(), list, outputs, packing);
  if (mode == 2) return write_block_packed_data(out.file(), list, outputs, packing);
  return write_float_data(out.file(), list, outputs);
}

TEST(FieldData, FloatModesWriteValuesUnchangedAtTimeAndLevel) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (PackingMode mode : {0, 7, -1}) {
    // Two times and three levels, arriving time by time.
    std::vector<std::vector<float>> words;
    std::vector<FieldRecord> records;
    for (int k = 0; k < 6; ++k)
      words.push_back({k + 0.25f, kMissing, 1.0e30f, k == 5 ? nan : static_cast<float>(-k)});
    for (int k = 0; k < 6; ++k) records.push_back(make_record(words[k], 2, 2, k / 3, k % 3));
    ScratchOutput out;
    FieldList list{make_group(records)};
    ASSERT_TRUE(convert(out, list, mode, 2, 3, 2, 2)) << mode;

    NcIn in(out.close());
    EXPECT_EQ(in.variable_type("field16"), NC_FLOAT) << mode;
    const std::vector<float> values = in.floats("field16");
    ASSERT_EQ(values.size(), 24u) << mode;
    for (std::size_t i = 0; i < values.size(); ++i) {
      const float expected = words[i / 4][i % 4];
      if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(values[i])) << mode << " point " << i;
      } else {
        EXPECT_EQ(values[i], expected) << mode << " point " << i;
      }
    }
  }
}

TEST(FieldData, RecordsLandAtTheirOwnTimeAndLevel) {
  // The order that sorting leaves for nine records of three times and three
  // levels: level by level, the times falling. The group's time axis runs
  // T3, T2, T1 and its level axis L1, L2, L3.
  const int order[9][2] = {{3, 1}, {2, 1}, {1, 1}, {3, 2}, {2, 2}, {1, 2}, {3, 3}, {2, 3}, {1, 3}};
  std::vector<std::vector<float>> words;
  std::vector<FieldRecord> records;
  for (const auto& tl : order) words.push_back({static_cast<float>(10 * tl[0] + tl[1])});
  for (int k = 0; k < 9; ++k)
    records.push_back(make_record(words[k], 1, 1, order[k][0], order[k][1]));
  ScratchOutput out;
  FieldList list{make_group(records)};
  ASSERT_TRUE(convert(out, list, 0, 3, 3, 1, 1));

  NcIn in(out.close());
  EXPECT_EQ(in.floats("field16"), (std::vector<float>{31, 32, 33, 21, 22, 23, 11, 12, 13}));
}

struct GapCase {
  const char* name;
  PackingMode mode;
  std::int32_t data_type;
  long rows;  // of the output grid
  double fill;
};

const GapCase kGaps[] = {
    {"real", 0, 1, 13, kMissing},          {"integer", 0, 2, 13, -32768},
    {"logical", 0, 3, 13, -127},           {"trimmed", 1, 1, 3, -32768},
    {"trimmed integer", 1, -2, 3, -32768}, {"block", 2, 1, 1, -32768},
};

TEST(FieldData, CellsWithoutARecordHoldTheFillValue) {
  const std::vector<float> real(13 * 13, 1.0f);
  const std::vector<float> integer = integer_words(std::vector<std::int32_t>(13 * 13, 1));
  for (const GapCase& c : kGaps) {
    const std::vector<float>& words = c.data_type == 1 ? real : integer;
    // Two times and two levels, with no record for the second time's second level.
    std::vector<FieldRecord> records{make_record(words, 13, 13, 1, 1),
                                     make_record(words, 13, 13, 1, 2),
                                     make_record(words, 13, 13, 2, 1)};
    for (FieldRecord& record : records) record.data_type = c.data_type;
    ScratchOutput out;
    FieldList list{make_group(records)};
    ASSERT_TRUE(convert(out, list, c.mode, 2, 2, c.rows, c.rows)) << c.name;

    NcIn in(out.close());
    const std::vector<double> values = in.doubles("field16");
    const auto points = static_cast<std::size_t>(c.rows * c.rows);
    ASSERT_EQ(values.size(), 4 * points) << c.name;
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i >= 3 * points) {
        EXPECT_EQ(values[i], c.fill) << c.name << " point " << i;
      } else {
        EXPECT_NE(values[i], c.fill) << c.name << " point " << i;
      }
    }
  }
}

TEST(FieldData, IntegerAndLogicalWordsInFloatMode) {
  const std::vector<std::int32_t> ints{0, 7, -32768, INT32_MAX, INT32_MIN, -5};
  const std::vector<float> words = integer_words(ints);
  FieldRecord integer = make_record(words, 2, 3);
  integer.data_type = -2;
  FieldRecord logical = make_record(words, 2, 3);
  logical.data_type = 3;
  logical.field_code = 17;
  ScratchOutput out;
  FieldList list{make_group({integer}), make_group({logical})};
  ASSERT_TRUE(convert(out, list, 0, 1, 1, 2, 3));

  NcIn in(out.close());
  EXPECT_EQ(in.variable_type("field16"), NC_INT);
  EXPECT_EQ(in.ints("field16"), std::vector<int>(ints.begin(), ints.end()));
  EXPECT_EQ(in.variable_type("field17"), NC_BYTE);
  EXPECT_EQ(in.ints("field17"), (std::vector<int>{0, 1, -127, 1, 1, 1}));
}

TEST(FieldData, TrimmedModeWritesTheInteriorPacked) {
  // 12 x 13 input points leave 2 x 3 inside the rim.
  constexpr int kRows = 12;
  constexpr int kColumns = 13;
  std::vector<float> real(kRows * kColumns);
  std::vector<std::int32_t> ints(kRows * kColumns);
  for (int i = 0; i < kRows * kColumns; ++i) {
    real[i] = static_cast<float>(i);
    ints[i] = 3 * i;
  }
  real[0] = 1000;  // rim: in the bounds, not written
  real[kRows * kColumns - 1] = -1000;
  real[5 * kColumns + 6] = kMissing;  // interior
  ints[6 * kColumns + 7] = -32768;    // interior, missing integer word
  const std::vector<float> int_words = integer_words(ints);
  FieldRecord integer = make_record(int_words, kRows, kColumns);
  integer.data_type = 2;
  integer.field_code = 17;
  ScratchOutput out;
  FieldList list{make_group({make_record(real, kRows, kColumns)}), make_group({integer})};
  ASSERT_TRUE(convert(out, list, 1, 1, 1, 2, 3));

  // The codes of input points 70 .. 72 and 83 .. 85, worked out by hand. The
  // real field's bounds come from its rim (-1000 .. 1000, widened to
  // -1020.2 and a range of 2040.2), so 70 packs to
  // trunc((70 + 1020.2) x 65536 / 2040.2 - 32768) = 2251. The integers run
  // from 0 to 465 (widened to -4.6965 and a range of 474.3465).
  NcIn in(out.close());
  EXPECT_EQ(in.variable_type("field16"), NC_SHORT);
  EXPECT_EQ(in.ints("field16"), (std::vector<int>{2251, -32768, 2316, 2669, 2701, 2733}));
  EXPECT_EQ(in.ints("field17"), (std::vector<int>{-3105, -2690, -2276, 2282, 2697, -32768}));
}

TEST(FieldData, BlockModeWritesMeansOfThePresentValues) {
  // 13 x 16 input points give one row of two blocks: rows 5-7, columns 5-7
  // and 8-10.
  constexpr int kColumns = 16;
  std::vector<float> words(13 * kColumns, 50.0f);
  auto at = [&](int row, int column) -> float& { return words[row * kColumns + column]; };
  at(0, 0) = 1000;
  at(4, 5) = -500;  // just above the first block
  at(5, 5) = 1;
  at(6, 5) = 2;
  at(7, 5) = 3;
  at(5, 6) = 4;
  at(6, 6) = 5;
  for (auto [row, column] : {std::pair{7, 6}, {5, 7}, {6, 7}, {7, 7}}) at(row, column) = kMissing;
  for (int row = 5; row <= 7; ++row) {
    for (int column = 8; column <= 10; ++column) at(row, column) = kMissing;
  }
  ScratchOutput out;
  FieldList list{make_group({make_record(words, 13, kColumns)})};
  ASSERT_TRUE(convert(out, list, 2, 1, 1, 1, 2));

  // The first block's mean is 3 of the bounds -500 .. 1000 (widened to
  // -515.15 and a range of 1530.15): trunc((3 + 515.15) x 65536 / 1530.15 -
  // 32768) = -10575; dividing by all nine points would give -10633. The
  // second block has no value.
  NcIn in(out.close());
  EXPECT_EQ(in.ints("field16"), (std::vector<int>{-10575, -32768}));
}

}  // namespace
}  // namespace tv
