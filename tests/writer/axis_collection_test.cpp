// Collection and numbering of the distinct time axes, vertical axes and grids.
#include "writer/axis_collection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/writer/writer_input.h"

namespace tv {
namespace {

using writer_test::date;
using writer_test::grid;
using writer_test::instant;
using writer_test::level;
using writer_test::mean;
using writer_test::small_grid;
using writer_test::WriterInput;

const TimeSpec kT1 = instant(date(1990, 1, 1));
const TimeSpec kT2 = instant(date(1990, 1, 2));
const TimeSpec kT3 = instant(date(1990, 1, 3));
const LevelSpec kL1 = level(8, 1000);
const LevelSpec kL2 = level(8, 850);

std::vector<std::int32_t> time_numbers(const GroupOutputs& outputs) {
  std::vector<std::int32_t> numbers;
  for (const GroupOutput& g : outputs) numbers.push_back(g.time_axis);
  return numbers;
}

std::vector<std::int32_t> z_numbers(const GroupOutputs& outputs) {
  std::vector<std::int32_t> numbers;
  for (const GroupOutput& g : outputs) numbers.push_back(g.z_axis);
  return numbers;
}

struct TimeCase {
  const char* name;
  std::vector<std::vector<TimeSpec>> groups;  // the times of each group
  std::vector<std::int32_t> numbers;          // the axis of each group
  std::vector<std::size_t> axis_lengths;
};

const TimeCase kTimeCases[] = {
    {"one group", {{kT1, kT2}}, {0}, {2}},
    {"equal times share an axis", {{kT1, kT2}, {kT1, kT2}}, {0, 0}, {2}},
    {"a strict subset is its own axis", {{kT1, kT2}, {kT1}}, {0, 1}, {2, 1}},
    {"another order is another axis", {{kT1, kT2}, {kT2, kT1}}, {0, 1}, {2, 2}},
    {"first match wins", {{kT1}, {kT2}, {kT1}, {kT3}, {kT2}}, {0, 1, 0, 2, 1}, {1, 1, 1}},
    {"repeated times count once", {{kT1, kT1, kT2}, {kT1, kT2}}, {0, 0}, {2}},
};

TEST(CollectTimeAxes, NumbersInOrderOfFirstUse) {
  for (const TimeCase& c : kTimeCases) {
    WriterInput input;
    for (const auto& times : c.groups) input.add_group(small_grid(), times, {kL1});
    GroupOutputs outputs;
    const std::vector<TimeAxis> axes = collect_time_axes(input.fields, outputs);
    EXPECT_EQ(time_numbers(outputs), c.numbers) << c.name;
    ASSERT_EQ(axes.size(), c.axis_lengths.size()) << c.name;
    for (std::size_t i = 0; i < axes.size(); ++i) {
      EXPECT_EQ(axes[i].number, static_cast<std::int32_t>(i)) << c.name;
      EXPECT_EQ(axes[i].times.size(), c.axis_lengths[i]) << c.name << " axis " << i;
    }
  }
}

TEST(CollectTimeAxes, EndDatesCountOnlyForMeans) {
  const ModelDate start = date(1990, 1, 1);
  struct Case {
    const char* name;
    std::int32_t time_code;
    std::vector<std::int32_t> numbers;
  };
  const Case cases[] = {
      {"instantaneous: end dates ignored", 12, {0, 0}},
      {"time code 99: end dates ignored", 99, {0, 0}},
      {"time code 100: end dates compared", 100, {0, 1}},
      {"mean: end dates compared", 122, {0, 1}},
  };
  for (const Case& c : cases) {
    WriterInput input;
    input.add_group(small_grid(), {mean(start, date(1990, 2, 1), 0, c.time_code)}, {kL1});
    input.add_group(small_grid(), {mean(start, date(1990, 3, 1), 0, c.time_code)}, {kL1});
    GroupOutputs outputs;
    collect_time_axes(input.fields, outputs);
    EXPECT_EQ(time_numbers(outputs), c.numbers) << c.name;
  }
}

TEST(CollectZAxes, SameSchemeOverLevels) {
  WriterInput input;
  input.add_group(small_grid(), {kT1}, {kL1, kL2});
  input.add_group(small_grid(), {kT2}, {kL1, kL2});  // other times, same levels
  input.add_group(small_grid(), {kT1}, {kL2, kL1});
  input.add_group(small_grid(), {kT1}, {kL1});
  input.add_group(small_grid(), {kT1}, {level(9, 1000)});  // same value, other code
  GroupOutputs outputs;
  const std::vector<ZAxis> axes = collect_z_axes(input.fields, outputs);
  EXPECT_EQ(z_numbers(outputs), (std::vector<std::int32_t>{0, 0, 1, 2, 3}));
  ASSERT_EQ(axes.size(), 4u);
  EXPECT_EQ(axes[1].levels[0].value, 850);
  EXPECT_EQ(axes[3].levels[0].vertical_code, 9);
}

TEST(CollectGrids, CopiesNumberedByFirstUse) {
  GridSpec base = grid(73, 96, -92.5f, 2.5f, 0, 3.75f);
  GridSpec last_bit = base;
  last_bit.latitude_step = std::nextafter(base.latitude_step, 3.0f);
  GridSpec other_code = base;
  other_code.grid_code = 101;

  WriterInput input;
  input.add_group(base, {kT1}, {kL1});
  input.add_group(last_bit, {kT1}, {kL1});
  input.add_group(base, {kT2}, {kL2});
  input.add_group(other_code, {kT1}, {kL1});
  GroupOutputs outputs;
  const std::vector<OutputGrid> grids = collect_grids(input.fields, outputs);

  std::vector<std::int32_t> numbers;
  for (const GroupOutput& g : outputs) numbers.push_back(g.grid_number);
  EXPECT_EQ(numbers, (std::vector<std::int32_t>{0, 1, 0, 2}));
  ASSERT_EQ(grids.size(), 3u);
  for (std::size_t i = 0; i < grids.size(); ++i) {
    EXPECT_EQ(grids[i].number, static_cast<std::int32_t>(i));
  }
  EXPECT_EQ(grids[1].grid.latitude_step, last_bit.latitude_step);
  EXPECT_EQ(grids[2].grid.grid_code, 101);
}

TEST(CollectAxes, EmptyListGivesNothing) {
  FieldList empty;
  GroupOutputs outputs;
  EXPECT_TRUE(collect_time_axes(empty, outputs).empty());
  EXPECT_TRUE(collect_grids(empty, outputs).empty());
  EXPECT_TRUE(collect_z_axes(empty, outputs).empty());
  EXPECT_TRUE(outputs.empty());
}

}  // namespace
}  // namespace tv
