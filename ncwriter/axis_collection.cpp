// The distinct time axes, vertical axes and grids of the groups, numbered in
// order of first use.
#include "ncwriter/axis_collection.h"

#include <cstddef>

namespace tv {

namespace {

// The group's distinct values of one record member, in order of first
// appearance.
template <typename Value, typename Same>
std::vector<Value> distinct_values(const FieldGroup& group, Value FieldRecord::*member, Same same) {
  // Values are matched through the same predicate alone, so no ordering or hash is needed. The
  // first of several equal values is kept, and an empty group gives an empty list.
  std::vector<Value> values;
  for (const FieldRecord& record : group.records) {
    const Value& value = record.*member;
    bool seen = false;
    for (const Value& earlier : values) {
      if (same(earlier, value)) {
        seen = true;
        break;
      }
    }
    if (!seen) values.push_back(value);
  }
  return values;
}

// Equal length and equal position by position: the same values in another
// order are another axis.
template <typename Value, typename Same>
bool same_sequence(const std::vector<Value>& a, const std::vector<Value>& b, Same same) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!same(a[i], b[i])) return false;
  }
  return true;
}

}  // namespace

// Each group either takes the number of an earlier axis with the same sequence of times or opens a
// new one. Groups with times (0, 6), (0, 6) and (6, 0) get 0, 0 and 1. The counter grows with the
// vector, so an axis's number is also its index in the result.
std::vector<TimeAxis> collect_time_axes(FieldList& field_list) {
  std::vector<TimeAxis> axes;
  std::int32_t counter = 0;
  for (FieldGroup& group : field_list) {
    std::vector<TimeSpec> times = distinct_values(group, &FieldRecord::time, same_time);
    // -1 stands for no match yet and also discards a number left by an earlier call.
    group.time_axis = -1;
    for (const TimeAxis& axis : axes) {
      if (same_sequence(axis.times, times, same_time)) {
        group.time_axis = axis.number;
        break;
      }
    }
    if (group.time_axis < 0) {
      group.time_axis = counter;
      axes.push_back({std::move(times), counter});
      ++counter;
    }
  }
  return axes;
}

// Works as collect_time_axes does. Groups without records share one axis that has no levels, since
// two empty sequences compare equal.
std::vector<ZAxis> collect_z_axes(FieldList& field_list) {
  std::vector<ZAxis> axes;
  std::int32_t counter = 0;
  for (FieldGroup& group : field_list) {
    std::vector<LevelSpec> levels = distinct_values(group, &FieldRecord::level, same_level);
    group.z_axis = -1;
    for (const ZAxis& axis : axes) {
      if (same_sequence(axis.levels, levels, same_level)) {
        group.z_axis = axis.number;
        break;
      }
    }
    if (group.z_axis < 0) {
      group.z_axis = counter;
      axes.push_back({std::move(levels), counter});
      ++counter;
    }
  }
  return axes;
}

std::vector<GridSpec> collect_grids(FieldList& field_list) {
  std::vector<GridSpec> grids;
  std::int32_t counter = 0;
  for (FieldGroup& group : field_list) {
    group.grid_number = -1;
    // A group without records has no grid to compare, so it keeps -1 here, although the other two
    // functions do give it an axis number.
    if (group.records.empty()) continue;
    // The first record's grid stands for the whole group. It is a copy, so numbering it below
    // leaves the record unchanged.
    GridSpec grid = group.records.front().grid;
    for (const GridSpec& known : grids) {
      if (same_grid(known, grid)) {
        group.grid_number = known.grid_number;
        break;
      }
    }
    if (group.grid_number < 0) {
      group.grid_number = counter;
      // The number is stored in the grid too, because later groups that match it read it from
      // there.
      grid.grid_number = counter;
      grids.push_back(std::move(grid));
      ++counter;
    }
  }
  return grids;
}

}  // namespace tv
