// Hash keys for the exact equality tests of times, levels and grids, so that
// long lists are searched by index instead of one by one with the same
// results.
//
// A key holds the words that the test compares, with -0 written as 0. For
// values without NaN the test holds exactly when the keys are equal. A NaN
// equals nothing, so a value holding one has no key: it must never be
// entered in an index or found through one.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <unordered_map>
#include <vector>

#include "grouping/field_list.h"

namespace tv {

// The word of a float under ==: -0 counts as 0.
inline std::uint32_t equality_word(float value) {
  if (value == 0) return 0;
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

template <std::size_t N>
struct EqualityKey {
  std::array<std::uint32_t, N> words{};
  // Word by word in the processor's lanes, where a call to compare bytes
  // would cost more than the few words of a key.
  bool operator==(const EqualityKey& other) const {
    std::uint32_t difference = 0;
    for (std::size_t i = 0; i < N; ++i) difference |= words[i] ^ other.words[i];
    return difference == 0;
  }
  bool operator!=(const EqualityKey& other) const { return !(*this == other); }
};

inline std::uint64_t mix_word(std::uint64_t hash, std::uint32_t word) {
  hash ^= word;
  hash *= 0xff51afd7ed558ccdu;
  return hash ^ (hash >> 32);
}

struct EqualityKeyHash {
  template <std::size_t N>
  std::size_t operator()(const EqualityKey<N>& key) const {
    std::uint64_t hash = 0x9e3779b97f4a7c15u;
    for (std::uint32_t word : key.words) hash = mix_word(hash, word);
    return static_cast<std::size_t>(hash);
  }
};

// The keys met so far, numbered in order of first appearance. Records come
// in runs of one time and, in a run, level after level as in the runs
// before, so the key found last and the one numbered after it are tried
// before the index.
template <typename Key>
class KeyNumbers {
 public:
  // The number of key; is_new says whether it was met for the first time.
  std::size_t number_of(const Key& key, bool& is_new) {
    is_new = false;
    if (!keys_.empty()) {
      if (keys_[last_] == key) return last_;
      if (last_ + 1 < keys_.size() && keys_[last_ + 1] == key) return ++last_;
    }
    const auto found = index_.try_emplace(key, keys_.size());
    if (found.second) {
      is_new = true;
      keys_.push_back(key);
    }
    last_ = found.first->second;
    return last_;
  }
  std::size_t size() const { return keys_.size(); }

 private:
  std::vector<Key> keys_;  // by number
  std::unordered_map<Key, std::size_t, EqualityKeyHash> index_;
  std::size_t last_ = 0;
};

// Writes the words of integers and floats from position n on; false when a
// float is NaN.
template <std::size_t N>
bool put_words(EqualityKey<N>& key, std::size_t& n, std::initializer_list<std::int32_t> integers,
               std::initializer_list<float> reals) {
  for (std::int32_t value : integers) key.words[n++] = static_cast<std::uint32_t>(value);
  for (float value : reals) {
    if (std::isnan(value)) return false;
    key.words[n++] = equality_word(value);
  }
  return true;
}

template <std::size_t N>
void put_date(EqualityKey<N>& key, std::size_t& n, const ModelDate& date) {
  put_words(key, n, {date.year, date.month, date.day, date.hour, date.minute, date.day_number}, {});
}

// same_time: the time code, the meaning period, the start and, for the
// codes of 100 and above only, the end.
using TimeKey = EqualityKey<14>;
inline bool time_key(const TimeSpec& time, TimeKey& key) {
  std::size_t n = 0;
  if (!put_words(key, n, {time.time_code}, {time.period_hours})) return false;
  put_date(key, n, time.start);
  if (time.time_code / 100 > 0) put_date(key, n, time.end);
  return true;
}

// same_level: the vertical code and the three values.
using LevelKey = EqualityKey<4>;
inline bool level_key(const LevelSpec& level, LevelKey& key) {
  std::size_t n = 0;
  return put_words(key, n, {level.vertical_code}, {level.value, level.hybrid_a, level.hybrid_b});
}

// same_grid: the six coordinates of the grid, its sizes and its code.
using GridKey = EqualityKey<9>;
inline bool grid_key(const GridSpec& grid, GridKey& key) {
  std::size_t n = 0;
  return put_words(key, n, {grid.row_count, grid.column_count, grid.grid_code},
                   {grid.zeroth_latitude, grid.zeroth_longitude, grid.latitude_step,
                    grid.longitude_step, grid.pole_latitude, grid.pole_longitude});
}

}  // namespace tv
