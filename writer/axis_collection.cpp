// The distinct time axes, vertical axes and grids of the groups, numbered in
// order of first use.
//
// Every search is the first match of a linear search by the exact equality
// tests; hash indexes find that match without walking the lists, which a
// file of many groups or long groups would otherwise pay for quadratically.
#include "writer/axis_collection.h"

#include <cstddef>
#include <unordered_map>

#include "grouping/equality_keys.h"

namespace tv {

namespace {

// The group's distinct values of one record member, in order of first
// appearance, with the hash of their sequence. A value holding NaN equals
// nothing, so it is new wherever it stands, and the sequence matches no
// other: then there is no hash.
template <typename Value, typename Key, typename KeyOf>
std::vector<Value> distinct_values(const FieldGroup& group, Value FieldRecord::*member,
                                   KeyOf key_of, bool& comparable, std::size_t& hash) {
  std::vector<Value> values;
  KeyNumbers<Key> seen;
  std::uint64_t sequence = 0x9e3779b97f4a7c15u;
  comparable = true;
  for (const FieldRecord& record : group.records) {
    const Value& value = record.*member;
    Key key;
    if (!key_of(value, key)) {
      comparable = false;
      values.push_back(value);
      continue;
    }
    bool is_new = false;
    seen.number_of(key, is_new);
    if (!is_new) continue;
    values.push_back(value);
    sequence = mix_word(sequence, static_cast<std::uint32_t>(EqualityKeyHash()(key)));
  }
  hash = static_cast<std::size_t>(sequence);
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

// collect_time_axes and collect_z_axes: Axis is TimeAxis or ZAxis, values
// its list of times or levels, number the group's axis number.
template <typename Axis, typename Value, typename Key, typename KeyOf, typename Same>
std::vector<Axis> collect_axes(const FieldList& field_list, GroupOutputs& outputs,
                               Value FieldRecord::*member, std::vector<Value> Axis::*values,
                               std::int32_t GroupOutput::*number, KeyOf key_of, Same same) {
  outputs.resize(field_list.size());
  std::vector<Axis> axes;
  // The axes whose sequences have a hash, by it, in list order.
  std::unordered_map<std::size_t, std::vector<std::size_t>> by_hash;
  std::int32_t counter = 0;
  std::size_t g = 0;
  for (const FieldGroup& group : field_list) {
    std::int32_t& group_number = outputs[g++].*number;
    bool comparable = true;
    std::size_t hash = 0;
    std::vector<Value> candidate =
        distinct_values<Value, Key>(group, member, key_of, comparable, hash);
    group_number = -1;
    if (comparable) {
      for (std::size_t position : by_hash[hash]) {
        if (same_sequence(axes[position].*values, candidate, same)) {
          group_number = axes[position].number;
          break;
        }
      }
    }
    if (group_number < 0) {
      group_number = counter;
      if (comparable) by_hash[hash].push_back(axes.size());
      Axis axis;
      axis.*values = std::move(candidate);
      axis.number = counter;
      axes.push_back(std::move(axis));
      ++counter;
    }
  }
  return axes;
}

}  // namespace

std::vector<TimeAxis> collect_time_axes(const FieldList& field_list, GroupOutputs& outputs) {
  return collect_axes<TimeAxis, TimeSpec, TimeKey>(field_list, outputs, &FieldRecord::time,
                                                   &TimeAxis::times, &GroupOutput::time_axis,
                                                   time_key, same_time);
}

std::vector<ZAxis> collect_z_axes(const FieldList& field_list, GroupOutputs& outputs) {
  return collect_axes<ZAxis, LevelSpec, LevelKey>(field_list, outputs, &FieldRecord::level,
                                                  &ZAxis::levels, &GroupOutput::z_axis, level_key,
                                                  same_level);
}

std::vector<OutputGrid> collect_grids(const FieldList& field_list, GroupOutputs& outputs) {
  outputs.resize(field_list.size());
  std::vector<OutputGrid> grids;
  // The grids without NaN, by key; equal keys are equal grids.
  std::unordered_map<GridKey, std::int32_t, EqualityKeyHash> numbers;
  std::int32_t counter = 0;
  std::size_t g = 0;
  for (const FieldGroup& group : field_list) {
    std::int32_t& grid_number = outputs[g++].grid_number;
    grid_number = -1;
    if (group.records.empty()) continue;
    const GridSpec& grid = group.records.front().grid;
    GridKey key;
    const bool comparable = grid_key(grid, key);
    if (comparable) {
      const auto known = numbers.find(key);
      if (known != numbers.end()) grid_number = known->second;
    }
    if (grid_number < 0) {
      grid_number = counter;
      if (comparable) numbers.emplace(key, counter);
      OutputGrid& output = grids.emplace_back();
      output.grid = grid;
      output.number = counter;
      ++counter;
    }
  }
  return grids;
}

}  // namespace tv
