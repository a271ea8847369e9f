// Random field lists for the comparisons with the literal procedures: times,
// levels and grids drawn from small pools that repeat, with -0 beside 0 and
// NaN, which equals nothing, and groups that copy, reorder or extend the
// sequences of earlier groups.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "grouping/field_list.h"

namespace tv::random_list {

inline std::uint32_t bits(float value) {
  std::uint32_t word;
  std::memcpy(&word, &value, sizeof word);
  return word;
}

struct RandomList {
  FieldList list;
  std::string description;
};

class ListMaker {
 public:
  explicit ListMaker(std::uint32_t seed) : rng_(seed) {}

  int pick(int n) { return static_cast<int>(rng_() % static_cast<std::uint32_t>(n)); }

  TimeSpec time() {
    static const std::int32_t kCodes[] = {2, 1, 0, 12, 122, 121, 22, 122};
    static const float kPeriods[] = {0, -0.0f, 24, 720, 720, kNaN};
    TimeSpec t;
    t.time_code = kCodes[pick(8)];
    t.period_hours = t.time_code >= 100 ? kPeriods[pick(6)] : (pick(2) ? 0.0f : -0.0f);
    t.start.year = 2000 + pick(2);
    t.start.month = 1 + pick(3);
    t.start.day = 1 + pick(2);
    t.start.hour = pick(4) == 0 ? 12 : 0;
    t.start.day_number = pick(6) == 0 ? 5 : 0;
    t.start.calendar_code = t.time_code;
    t.end = t.start;
    t.end.month += pick(3) == 0 ? 1 : 0;  // no part of the time below 100
    return t;
  }

  LevelSpec level() {
    static const std::int32_t kCodes[] = {1, 8, 9};
    static const float kValues[] = {1000, 850, 850, 0, -0.0f, kNaN, 10};
    static const float kHybrid[] = {0, -0.0f, 500, kNaN, 0, 0};
    LevelSpec l;
    l.vertical_code = kCodes[pick(3)];
    l.value = kValues[pick(7)];
    if (l.vertical_code == 9) {
      l.hybrid_a = kHybrid[pick(6)];
      l.hybrid_b = kHybrid[pick(6)];
    }
    return l;
  }

  GridSpec grid() {
    GridSpec g;
    g.row_count = 2 + pick(2);
    g.column_count = 2;
    g.grid_code = pick(4) == 0 ? 101 : 1;
    g.zeroth_latitude = -90;
    g.latitude_step = pick(10) == 0 ? kNaN : 2.5f;
    g.zeroth_longitude = pick(2) ? 0.0f : -0.0f;
    g.longitude_step = 3.75f;
    g.pole_latitude = 90;
    return g;
  }

  // Up to a dozen groups of up to 25 records; a third of the groups take
  // the records of an earlier group, as they stand, reordered or cut short.
  RandomList list(int trial) {
    RandomList made;
    std::vector<TimeSpec> times;
    std::vector<LevelSpec> levels;
    for (int i = 0; i < 3 + pick(8); ++i) times.push_back(time());
    for (int i = 0; i < 2 + pick(6); ++i) levels.push_back(level());
    const int group_count = 1 + pick(12);
    for (int g = 0; g < group_count; ++g) {
      FieldGroup& group = made.list.emplace_back();
      const GridSpec grid_of_group = grid();
      if (g > 0 && pick(3) == 0) {
        const FieldGroup& earlier = *std::next(made.list.begin(), pick(g));
        group.records = earlier.records;
        std::vector<FieldRecord> records(group.records.begin(), group.records.end());
        if (pick(2) == 0) std::shuffle(records.begin(), records.end(), rng_);
        if (pick(3) == 0 && records.size() > 1) records.pop_back();
        group.records.assign(records.begin(), records.end());
        if (pick(2) == 0) {
          for (FieldRecord& record : group.records) record.grid = grid_of_group;
        }
        continue;
      }
      const int record_count = 1 + pick(trial % 7 == 0 ? 25 : 8);
      for (int r = 0; r < record_count; ++r) {
        FieldRecord& record = group.records.emplace_back();
        record.grid = grid_of_group;
        record.time = times[static_cast<std::size_t>(pick(static_cast<int>(times.size())))];
        record.level = levels[static_cast<std::size_t>(pick(static_cast<int>(levels.size())))];
        record.field_code = 100 + g;
        record.data_type = 1;
        record.missing_value = -1.0e9f;
      }
    }
    made.description = std::to_string(group_count) + " groups";
    return made;
  }

  std::mt19937& rng() { return rng_; }

 private:
  static constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  std::mt19937 rng_;
};

}  // namespace tv::random_list
