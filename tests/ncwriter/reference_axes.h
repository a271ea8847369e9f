// The literal procedures that the indexed axis collection and the data
// writer's placement must match: linear searches, first match wins.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "grouping/field_list.h"
#include "ncwriter/axis_collection.h"

namespace tv::reference {

// The group's distinct values of one record member, in order of first
// appearance by same.
template <typename Value, typename Same>
std::vector<Value> distinct_values(const FieldGroup& group, Value FieldRecord::*member, Same same) {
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

template <typename Value, typename Same>
bool same_sequence(const std::vector<Value>& a, const std::vector<Value>& b, Same same) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!same(a[i], b[i])) return false;
  }
  return true;
}

inline std::vector<TimeAxis> collect_time_axes(FieldList& field_list) {
  std::vector<TimeAxis> axes;
  std::int32_t counter = 0;
  for (FieldGroup& group : field_list) {
    std::vector<TimeSpec> times = distinct_values(group, &FieldRecord::time, same_time);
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

inline std::vector<ZAxis> collect_z_axes(FieldList& field_list) {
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

inline std::vector<GridSpec> collect_grids(FieldList& field_list) {
  std::vector<GridSpec> grids;
  std::int32_t counter = 0;
  for (FieldGroup& group : field_list) {
    group.grid_number = -1;
    if (group.records.empty()) continue;
    GridSpec grid = group.records.front().grid;
    for (const GridSpec& known : grids) {
      if (same_grid(known, grid)) {
        group.grid_number = known.grid_number;
        break;
      }
    }
    if (group.grid_number < 0) {
      group.grid_number = counter;
      grid.grid_number = counter;
      grids.push_back(std::move(grid));
      ++counter;
    }
  }
  return grids;
}

// The index of value among the distinct values of the group before it, or
// the next index when it is new; values is the list so far.
template <typename Value, typename Same>
std::size_t index_of(std::vector<Value>& values, const Value& value, Same same) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (same(values[i], value)) return i;
  }
  values.push_back(value);
  return values.size() - 1;
}

// Where the data writer puts a group's records: each at the index of its
// own time and level, the first record of a cell winning; null where no
// record lands. Time-major, level_length levels per time.
inline std::vector<const FieldRecord*> placement(const FieldGroup& group, std::size_t level_length,
                                                 std::size_t& time_count) {
  std::vector<TimeSpec> times;
  std::vector<LevelSpec> levels;
  std::vector<std::size_t> time_index;
  std::vector<std::size_t> level_index;
  for (const FieldRecord& record : group.records) {
    time_index.push_back(index_of(times, record.time, same_time));
    level_index.push_back(index_of(levels, record.level, same_level));
  }
  time_count = times.size();
  std::vector<const FieldRecord*> cells(times.size() * level_length, nullptr);
  std::size_t k = 0;
  for (const FieldRecord& record : group.records) {
    const FieldRecord*& cell = cells[time_index[k] * level_length + level_index[k]];
    if (cell == nullptr) cell = &record;
    ++k;
  }
  return cells;
}

}  // namespace tv::reference
