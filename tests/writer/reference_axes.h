// The literal procedures that the indexed axis collection and the data
// writer's placement must match: linear searches, first match wins.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "grouping/field_list.h"
#include "writer/axis_collection.h"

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

inline std::vector<TimeAxis> collect_time_axes(const FieldList& field_list, GroupOutputs& outputs) {
  outputs.resize(field_list.size());
  std::vector<TimeAxis> axes;
  std::int32_t counter = 0;
  std::size_t g = 0;
  for (const FieldGroup& group : field_list) {
    GroupOutput& output = outputs[g++];
    std::vector<TimeSpec> times = distinct_values(group, &FieldRecord::time, same_time);
    output.time_axis = -1;
    for (const TimeAxis& axis : axes) {
      if (same_sequence(axis.times, times, same_time)) {
        output.time_axis = axis.number;
        break;
      }
    }
    if (output.time_axis < 0) {
      output.time_axis = counter;
      axes.push_back({std::move(times), counter});
      ++counter;
    }
  }
  return axes;
}

inline std::vector<ZAxis> collect_z_axes(const FieldList& field_list, GroupOutputs& outputs) {
  outputs.resize(field_list.size());
  std::vector<ZAxis> axes;
  std::int32_t counter = 0;
  std::size_t g = 0;
  for (const FieldGroup& group : field_list) {
    GroupOutput& output = outputs[g++];
    std::vector<LevelSpec> levels = distinct_values(group, &FieldRecord::level, same_level);
    output.z_axis = -1;
    for (const ZAxis& axis : axes) {
      if (same_sequence(axis.levels, levels, same_level)) {
        output.z_axis = axis.number;
        break;
      }
    }
    if (output.z_axis < 0) {
      output.z_axis = counter;
      axes.push_back({std::move(levels), counter});
      ++counter;
    }
  }
  return axes;
}

inline std::vector<OutputGrid> collect_grids(const FieldList& field_list, GroupOutputs& outputs) {
  outputs.resize(field_list.size());
  std::vector<OutputGrid> grids;
  std::int32_t counter = 0;
  std::size_t g = 0;
  for (const FieldGroup& group : field_list) {
    GroupOutput& output = outputs[g++];
    output.grid_number = -1;
    if (group.records.empty()) continue;
    const GridSpec& grid = group.records.front().grid;
    for (const OutputGrid& known : grids) {
      if (same_grid(known.grid, grid)) {
        output.grid_number = known.number;
        break;
      }
    }
    if (output.grid_number < 0) {
      output.grid_number = counter;
      OutputGrid& added = grids.emplace_back();
      added.grid = grid;
      added.number = counter;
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
