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

#include "ncwriter/axis_collection.h"
#include "tests/ncwriter/random_field_list.h"
#include "tests/ncwriter/reference_axes.h"

namespace tv {
namespace {

using random_list::bits;

// The separators keep neighbouring numbers apart, so that month 1, day 12 and month 11, day 2
// cannot give the same text.
std::string text_of(const ModelDate& d) {
  return std::to_string(d.year) + "-" + std::to_string(d.month) + "-" + std::to_string(d.day) +
         " " + std::to_string(d.hour) + ":" + std::to_string(d.minute) + " #" +
         std::to_string(d.day_number) + " c" + std::to_string(d.calendar_code);
}

// Every member, floats by their bits: the collected values must be the very
// values of the records that the linear search keeps.
std::string text_of(const TimeSpec& t) {
  // Bits tell -0 from 0, which == does not, and let a NaN match a copy of itself, which == never
  // does. Without them a comparison could miss a wrong representative or fail on a right one.
  return "(" + std::to_string(t.time_code) + " " + text_of(t.start) + " / " + text_of(t.end) +
         " p" + std::to_string(bits(t.period_hours)) + ")";
}

std::string text_of(const LevelSpec& l) {
  return "(" + std::to_string(l.vertical_code) + " " + std::to_string(bits(l.value)) + " " +
         std::to_string(bits(l.hybrid_a)) + " " + std::to_string(bits(l.hybrid_b)) + " " +
         std::to_string(bits(l.reference_pressure)) + ")";
}

// Includes the grid number, so the numbering of the grids is compared along with their values.
std::string text_of(const GridSpec& g) {
  std::string text = "(";
  for (float value : {g.zeroth_latitude, g.zeroth_longitude, g.latitude_step, g.longitude_step,
                      g.pole_latitude, g.pole_longitude}) {
    text += std::to_string(bits(value)) + " ";
  }
  return text + std::to_string(g.row_count) + " " + std::to_string(g.column_count) + " " +
         std::to_string(g.grid_code) + " #" + std::to_string(g.grid_number) + ")";
}

// The member pointer lets one function print both time axes, through &TimeAxis::times, and z axes,
// through &ZAxis::levels; the overloads above print the single values. Each axis starts with its
// number and ends its line, so a value moved to the next axis changes the text.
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

// Shows the numbers that tie each group to its axes and grid, for example "0/1/0 ". Equal axes are
// not enough if a group refers to the wrong one.
std::string numbers_of(const FieldList& list) {
  std::string text;
  for (const FieldGroup& group : list) {
    text += std::to_string(group.time_axis) + "/" + std::to_string(group.z_axis) + "/" +
            std::to_string(group.grid_number) + " ";
  }
  return text;
}

TEST(AxisCollectionReference, IndexedCollectionMatchesTheLinearSearches) {
  // The fixed seed makes every run draw the same lists, so the trial number in a failure message
  // is enough to find the case again.
  random_list::ListMaker maker(424242);
  constexpr int kTrials = 2000;
  for (int trial = 0; trial < kTrials; ++trial) {
    const random_list::RandomList made = maker.list(trial);
    // Each side works on its own copy, since the axis and grid numbers are kept in the groups. On
    // a shared list the second collection would overwrite the first one's numbers and the last
    // check would compare the list with itself.
    FieldList indexed = made.list;
    FieldList literal = made.list;
    const std::string name = "trial " + std::to_string(trial) + ": " + made.description;

    EXPECT_EQ(text_of(collect_time_axes(indexed), &TimeAxis::times),
              text_of(reference::collect_time_axes(literal), &TimeAxis::times))
        << name;
    EXPECT_EQ(text_of(collect_z_axes(indexed), &ZAxis::levels),
              text_of(reference::collect_z_axes(literal), &ZAxis::levels))
        << name;
    // Grids come as plain values without an axis around them, so their texts are joined here, in
    // the order of collection.
    std::string grids;
    for (const GridSpec& g : collect_grids(indexed)) grids += text_of(g);
    std::string literal_grids;
    for (const GridSpec& g : reference::collect_grids(literal)) literal_grids += text_of(g);
    EXPECT_EQ(grids, literal_grids) << name;
    // Must come after all three collections, as it reads the numbers they leave in the groups. The
    // checks above let a trial report every difference; this one ends the test.
    ASSERT_EQ(numbers_of(indexed), numbers_of(literal)) << name;
  }
}

}  // namespace
}  // namespace tv
