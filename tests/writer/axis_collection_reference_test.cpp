// The indexed axis and grid collection against the literal linear searches
// (reference_axes.h) on thousands of random field lists: repeated, reordered
// and shared sequences, -0 against 0, and NaN, which equals nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "tests/writer/random_field_list.h"
#include "tests/writer/reference_axes.h"
#include "writer/axis_collection.h"

namespace tv {
namespace {

using random_list::bits;

std::string text_of(const ModelDate& d) {
  return std::to_string(d.year) + "-" + std::to_string(d.month) + "-" + std::to_string(d.day) +
         " " + std::to_string(d.hour) + ":" + std::to_string(d.minute) + " #" +
         std::to_string(d.day_number) + " c" + std::to_string(d.calendar_code);
}

// Every member, floats by their bits: the collected values must be the very
// values of the records that the linear search keeps.
std::string text_of(const TimeSpec& t) {
  return "(" + std::to_string(t.time_code) + " " + text_of(t.start) + " / " + text_of(t.end) +
         " p" + std::to_string(bits(t.period_hours)) + ")";
}

std::string text_of(const LevelSpec& l) {
  return "(" + std::to_string(l.vertical_code) + " " + std::to_string(bits(l.value)) + " " +
         std::to_string(bits(l.hybrid_a)) + " " + std::to_string(bits(l.hybrid_b)) + ")";
}

std::string text_of(const OutputGrid& output) {
  const GridSpec& g = output.grid;
  std::string text = "(";
  for (float value : {g.zeroth_latitude, g.zeroth_longitude, g.latitude_step, g.longitude_step,
                      g.pole_latitude, g.pole_longitude}) {
    text += std::to_string(bits(value)) + " ";
  }
  return text + std::to_string(g.row_count) + " " + std::to_string(g.column_count) + " " +
         std::to_string(g.grid_code) + " #" + std::to_string(output.number) + ")";
}

template <typename Axis, typename Value>
std::string text_of(const std::vector<Axis>& axes, std::vector<Value> Axis::*values) {
  std::string text;
  for (const Axis& axis : axes) {
    text += std::to_string(axis.number) + ":";
    for (const Value& value : axis.*values) text += text_of(value);
    text += "\n";
  }
  return text;
}

std::string numbers_of(const GroupOutputs& outputs) {
  std::string text;
  for (const GroupOutput& group : outputs) {
    text += std::to_string(group.time_axis) + "/" + std::to_string(group.z_axis) + "/" +
            std::to_string(group.grid_number) + " ";
  }
  return text;
}

TEST(AxisCollectionReference, IndexedCollectionMatchesTheLinearSearches) {
  random_list::ListMaker maker(424242);
  constexpr int kTrials = 2000;
  for (int trial = 0; trial < kTrials; ++trial) {
    const random_list::RandomList made = maker.list(trial);
    const FieldList& list = made.list;
    GroupOutputs indexed;
    GroupOutputs literal;
    const std::string name = "trial " + std::to_string(trial) + ": " + made.description;

    EXPECT_EQ(text_of(collect_time_axes(list, indexed), &TimeAxis::times),
              text_of(reference::collect_time_axes(list, literal), &TimeAxis::times))
        << name;
    EXPECT_EQ(text_of(collect_z_axes(list, indexed), &ZAxis::levels),
              text_of(reference::collect_z_axes(list, literal), &ZAxis::levels))
        << name;
    std::string grids;
    for (const OutputGrid& g : collect_grids(list, indexed)) grids += text_of(g);
    std::string literal_grids;
    for (const OutputGrid& g : reference::collect_grids(list, literal)) literal_grids += text_of(g);
    EXPECT_EQ(grids, literal_grids) << name;
    ASSERT_EQ(numbers_of(indexed), numbers_of(literal)) << name;
  }
}

}  // namespace
}  // namespace tv
