// The indexes that find the group a record joins as a field list is built:
// the key every record of a group shares with its first, the numbers of the
// file's distinct times and levels, and for each key the groups that hold a
// record of each time and level. They give exactly the result of trying every
// group in list order, without its cost: a file of a hundred thousand fields
// would otherwise take minutes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "grouping/equality_keys.h"
#include "grouping/field_list.h"

namespace tv {

// What group_accepts compares with a group's first record: the meaning
// period, the grid and the codes. Every record of a group agrees with its
// first record in them, so the key of a group never changes.
using GroupKey = EqualityKey<GridKey().words.size() + 5>;

template <std::size_t N, std::size_t M>
void put_key(EqualityKey<N>& key, std::size_t& n, const EqualityKey<M>& part) {
  for (std::uint32_t word : part.words) key.words[n++] = word;
}

inline bool group_key_of(const FieldRecord& record, GroupKey& key) {
  GridKey grid;
  if (!grid_key(record.grid, grid)) return false;
  std::size_t n = 0;
  put_key(key, n, grid);
  return put_words(
      key, n,
      {record.field_code, record.stash_code, record.level.vertical_code, record.processing_code},
      {record.time.period_hours});
}

// What the repeat test compares, time and level, as a number: the distinct
// times and levels of the file are numbered in order of first appearance.
// Their tables stay small, where one of every pair of time and level would
// grow with the file and spill out of the processor's caches.
class TimeLevelNumbers {
 public:
  // False when the time or the level holds a NaN.
  bool number_of(const FieldRecord& record, std::uint64_t& number) {
    TimeKey time;
    LevelKey level;
    if (!time_key(record.time, time) || !level_key(record.level, level)) return false;
    bool is_new = false;
    const std::uint64_t t = times_.number_of(time, is_new);
    const std::uint64_t l = levels_.number_of(level, is_new);
    number = t << 32 | l;
    return true;
  }

 private:
  KeyNumbers<TimeKey> times_;
  KeyNumbers<LevelKey> levels_;
};

// The counts of one set of candidates' records of one time, by level
// number, in a small open-addressed table.
class LevelCounts {
 public:
  // The count of the level before this call, which adds one to it.
  std::uint32_t take(std::uint32_t level) {
    if (2 * (used_ + 1) > slots_.size()) grow();
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = slot_of(level);; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (slot.count == 0) {
        slot = {level, 1};
        ++used_;
        return 0;
      }
      if (slot.level == level) return slot.count++;
    }
  }

 private:
  struct Slot {
    std::uint32_t level = 0;
    std::uint32_t count = 0;  // 0: the slot is empty
  };

  // The high bits of a multiplicative hash: numbers that differ by a power
  // of two spread like any others.
  std::size_t slot_of(std::uint32_t level) const {
    return static_cast<std::size_t>((level * 0x9e3779b97f4a7c15u) >> shift_);
  }

  void grow() {
    std::vector<Slot> old(std::max<std::size_t>(8, 2 * slots_.size()));
    old.swap(slots_);
    shift_ = 64 - static_cast<unsigned>(__builtin_ctzll(slots_.size()));
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (slot.count == 0) continue;
      std::size_t i = slot_of(slot.level);
      while (slots_[i].count != 0) i = (i + 1) & mask;
      slots_[i] = slot;
    }
  }

  std::vector<Slot> slots_;  // a power of two of them, at most half in use
  unsigned shift_ = 64;      // 64 less the bits of a slot's position
  std::size_t used_ = 0;
};

// The groups whose records agree in their key, in list order. A record goes
// to the first of them that holds no record of its time and level, or starts
// a new one at the end. So the groups holding a given time and level are
// always the first few of the list, and their count is the position of the
// group that the next record of that time and level goes to.
//
// The counts are kept by time, each time's by level: records come in runs
// of one time, whose counts stay at hand, where one table of every time and
// level would grow with the file and be read at random.
struct CandidateGroups {
  std::vector<std::size_t> groups;                         // positions among all groups
  std::unordered_map<std::uint32_t, LevelCounts> holding;  // by time number
  std::uint32_t last_time = 0;
  LevelCounts* last_holding = nullptr;  // of last_time; stays where it is

  // The count of the time and level number before this call, which adds one.
  std::size_t take(std::uint64_t time_level) {
    const auto time = static_cast<std::uint32_t>(time_level >> 32);
    if (last_holding == nullptr || time != last_time) {
      last_time = time;
      last_holding = &holding[time];
    }
    return last_holding->take(static_cast<std::uint32_t>(time_level));
  }
};

}  // namespace tv
