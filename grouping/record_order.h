// The order of a group's records as sorting the group after every append
// would leave it, kept as records arrive: the keys the order compares, a tree
// of their maxima, and the merges of the sort that can still move records.
// They give exactly the order of the sort after each append without its
// cost: a file of a hundred thousand fields would otherwise take minutes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "grouping/field_list.h"

namespace tv {

// The two values of a record that goes_before compares: the time, and the
// level as a key that rises where goes_before wants the level to rise (the
// level negated where levels fall). A NaN level goes before nothing and
// nothing goes before it.
struct OrderKey {
  double time = 0;  // day_offset of the start, in hours
  float level = 0;
};

// The greatest time and level key of every stretch of positions that a
// binary tree over blocks of kBlock positions makes, to find the first
// position of a stretch whose record a given record goes before. Levels and
// times that are NaN count as below every value: such a record is gone
// before by nothing. Blocks keep the tree small, so that renewing it after
// a merge costs little more than reading the keys that changed.
struct DominanceTree {
  std::size_t leaves = 0;  // blocks, a power of two
  std::vector<double> time;
  std::vector<float> level;
};

// A group's list as the sort leaves it: the keys of its records in list
// order, and for each the record's place in arrival order, with the
// positions whose merge would move records if the list were sorted again
// as it stands (the "moving" positions). Appending a record and sorting
// then needs only the merges at those positions, at the new record's, and
// at the positions where a merge below brings a new first record.
struct KeyedList {
  std::vector<OrderKey> keys;
  std::vector<std::uint32_t> records;
  DominanceTree tree;
  // (bit index of the run width) << 40 | position: in the order the sort's
  // merges take place.
  std::set<std::uint64_t> moving;
  std::vector<char> is_moving;  // by position, what moving holds
};

// Scratch of the merges, shared by all groups.
struct MergeScratch {
  std::vector<std::size_t> places;
  std::vector<OrderKey> keys;
  std::vector<std::uint32_t> records;
  std::vector<std::pair<std::size_t, std::size_t>> changed;  // stretches of positions
  std::set<std::uint64_t> pending;
};

// The order of one group's records as the sort after each append leaves it.
struct GroupOrder {
  FieldGroup* group = nullptr;
  // The records, in the group's list in arrival order until they are put
  // in the order found.
  std::vector<std::list<FieldRecord>::iterator> records;
  KeyedList list;
};

// A group of the one record.
void start_group(GroupOrder& order, const FieldRecord& record);

// Appends the record to the group and finds its records' new order.
void append_record(GroupOrder& order, const FieldRecord& record, MergeScratch& scratch);

// Puts the group's records in the order found.
void fill_group(GroupOrder& order);

}  // namespace tv
