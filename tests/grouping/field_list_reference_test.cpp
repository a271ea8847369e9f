// The indexed build_field_list against the literal one (reference_field_list.h)
// on thousands of random lookup tables: repeated times and levels, every
// direction of the level test, mixed calendars and time codes, NaN and -0,
// and lookup orders from rising to falling times. Any difference is a fault.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "form/lookup_words.h"
#include "grouping/field_list.h"
#include "grouping/field_records.h"
#include "tests/grouping/reference_field_list.h"

namespace tv {
namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

struct Entry {
  std::vector<std::int32_t> words = std::vector<std::int32_t>(kLookupEntryWords, 0);
  void set(LookupWord w, std::int32_t value) { words[w - 1] = value; }
  void set_real(LookupWord w, float value) { std::memcpy(&words[w - 1], &value, sizeof value); }
};

struct Variable {
  std::int32_t stash_code, field_code, processing_code, vertical_code;
  int grid;
};

struct Time {
  std::int32_t time_code;
  std::int32_t start[6];  // year, month, day, hour, minute, day number
  std::int32_t end[6];
};

struct Level {
  float value, hybrid;
  std::int32_t number;
};

// Random pieces of a lookup table, drawn from small pools so that times,
// levels and day offsets repeat.
class TableMaker {
 public:
  explicit TableMaker(std::uint32_t seed) : rng_(seed) {}

  int pick(int n) { return static_cast<int>(rng_() % static_cast<std::uint32_t>(n)); }
  template <typename T, std::size_t N>
  T pick_from(const T (&values)[N]) {
    return values[pick(static_cast<int>(N))];
  }

  Variable variable() {
    static const std::int32_t kVertical[] = {1, 8, 9, 10, 0, 5, 65, 2};
    return {16203 + pick(2), 16 + pick(2), pick(4) == 0 ? 0 : 128, pick_from(kVertical),
            pick(6) == 0 ? pick(4) : 0};
  }

  // Time codes whose meaning periods agree within a trial, so that mixed
  // calendars meet in one group.
  Time time(int pattern) {
    static const std::int32_t kInstant[] = {0, 1, 2, 3, 11, 12, 21, 22, 13, -1, 7};
    static const std::int32_t kHourMeans[] = {120, 121, 122, 123};
    Time t{};
    switch (pattern) {
      case 0:
        t.time_code = 2;
        break;
      case 1:
        t.time_code = 1;
        break;
      case 2:
        t.time_code = pick_from(kInstant);
        break;
      case 3:
        t.time_code = 122;
        break;
      case 4:
        t.time_code = 121;
        break;
      default:
        t.time_code = pick_from(kHourMeans);
        break;
    }
    static const std::int32_t kYears[] = {1999, 2000, 2000, 2001, 0, -3};
    t.start[0] = pick_from(kYears);
    t.start[1] = 1 + pick(14);  // months past December carry on
    t.start[2] = 1 + pick(pick(2) ? 2 : 31);
    t.start[3] = pick(3) * 6;
    t.start[4] = pick(5) == 0 ? 30 : 0;
    t.start[5] = 1 + pick(3);
    std::copy(t.start, t.start + 6, t.end);
    if (pattern == 3 || pattern == 4) {
      // A month's mean; December to January gives the Gregorian mean
      // another period.
      t.end[1] += 1;
      if (t.end[1] > 12 && pick(2)) {
        t.end[1] = 1;
        t.end[0] += 1;
      }
    } else {
      t.end[3] += 6;
      if (pick(8) == 0) t.end[5] += 1;  // below 100 the end takes no part
    }
    return t;
  }

  Level level() {
    static const float kValues[] = {1000, 850, 500, 10, 0, -0.0f, kNaN, 0.5f, 1e-3f, kInf, -5};
    static const float kHybrid[] = {0, -0.0f, 500, 0, kNaN};
    return {pick_from(kValues), pick(3) == 0 ? pick_from(kHybrid) : 0.0f, pick(4)};
  }

  std::mt19937& rng() { return rng_; }

 private:
  std::mt19937 rng_;
};

Entry entry_of(const Variable& v, const Time& t, const Level& l) {
  Entry e;
  const LookupWord start_words[] = {LBYR, LBMON, LBDAT, LBHR, LBMIN, LBDAY};
  const LookupWord end_words[] = {LBYRD, LBMOND, LBDATD, LBHRD, LBMIND, LBDAYD};
  for (int i = 0; i < 6; ++i) {
    e.set(start_words[i], t.start[i]);
    e.set(end_words[i], t.end[i]);
  }
  e.set(LBTIM, t.time_code);
  e.set(LBCODE, v.grid == 3 ? 101 : 1);
  e.set(LBROW, 2 + (v.grid == 1));
  e.set(LBNPT, 2);
  e.set(LBFC, v.field_code);
  e.set(LBPROC, v.processing_code);
  e.set(LBVC, v.vertical_code);
  e.set(LBUSER4, v.stash_code);
  e.set(LBUSER5, l.number);
  e.set_real(BLEV, l.value);
  e.set_real(BHLEV, l.hybrid);
  e.set_real(BZY, -90.0f);
  e.set_real(BDY, 2.5f);
  // Grid 2 differs from grid 0 only in the sign of a zero: the same grid.
  e.set_real(BZX, v.grid == 2 ? -0.0f : 0.0f);
  e.set_real(BDX, v.grid == 3 ? kNaN : 3.75f);
  e.set_real(BPLAT, 90.0f);
  return e;
}

struct Table {
  std::vector<std::int32_t> fixed_header = std::vector<std::int32_t>(kFixedHeaderWords, 0);
  std::vector<std::int32_t> lookup;
  std::string description;
};

const char* const kOrderNames[] = {"shuffled",      "times rising",  "times falling",
                                   "levels outer",  "rising, swaps", "falling levels outer",
                                   "times shuffled"};

// Records of one to three variables at random times and levels, some
// missing and some repeated, in one of the orders above.
Table random_table(TableMaker& maker, int trial) {
  const int time_pattern = maker.pick(6);
  const int variable_count = 1 + maker.pick(maker.pick(3) == 0 ? 3 : 1);
  const int time_count = 1 + maker.pick(trial % 10 == 0 ? 20 : 8);
  const int level_count = 1 + maker.pick(trial % 10 == 0 ? 10 : 6);
  std::vector<Variable> variables;
  for (int i = 0; i < variable_count; ++i) variables.push_back(maker.variable());
  std::vector<Time> times;
  for (int i = 0; i < time_count; ++i) times.push_back(maker.time(time_pattern));
  std::vector<Level> levels;
  for (int i = 0; i < level_count; ++i) levels.push_back(maker.level());

  struct Slot {
    int variable, time, level;
  };
  std::vector<Slot> slots;
  const int absent_in = 2 + maker.pick(8);
  const int repeat_in = 2 + maker.pick(20);
  for (int v = 0; v < variable_count; ++v) {
    for (int t = 0; t < time_count; ++t) {
      for (int l = 0; l < level_count; ++l) {
        if (maker.pick(absent_in) == 0) continue;
        slots.push_back({v, t, l});
        while (maker.pick(repeat_in) == 0) slots.push_back({v, t, l});
      }
    }
  }
  const int order = maker.pick(7);
  auto by = [&](auto key) {
    std::stable_sort(slots.begin(), slots.end(),
                     [&](const Slot& a, const Slot& b) { return key(a) < key(b); });
  };
  std::shuffle(slots.begin(), slots.end(), maker.rng());
  switch (order) {
    case 1:
    case 4:
      by([](const Slot& s) { return s.time * 1000 + s.level; });
      if (order == 4) {
        for (int i = 0; i < 3 && slots.size() > 1; ++i) {
          std::swap(slots[static_cast<std::size_t>(maker.pick(static_cast<int>(slots.size())))],
                    slots[static_cast<std::size_t>(maker.pick(static_cast<int>(slots.size())))]);
        }
      }
      break;
    case 2:
      by([](const Slot& s) { return -s.time * 1000 + s.level; });
      break;
    case 3:
      by([](const Slot& s) { return s.level * 1000 + s.time; });
      break;
    case 5:
      by([](const Slot& s) { return -s.level * 1000 + s.time; });
      break;
    case 6: {
      // The times in a random order, each time's levels together in order.
      std::vector<int> rank(static_cast<std::size_t>(time_count));
      std::iota(rank.begin(), rank.end(), 0);
      std::shuffle(rank.begin(), rank.end(), maker.rng());
      by([&rank](const Slot& s) {
        return rank[static_cast<std::size_t>(s.time)] * 1000 + s.level;
      });
      break;
    }
    default:
      break;
  }

  Table table;
  for (std::size_t k = 0; k < slots.size(); ++k) {
    const Slot& s = slots[k];
    Entry e = entry_of(variables[static_cast<std::size_t>(s.variable)],
                       times[static_cast<std::size_t>(s.time)],
                       levels[static_cast<std::size_t>(s.level)]);
    e.set(LBEGIN, static_cast<std::int32_t>(k));  // tells the entries apart
    table.lookup.insert(table.lookup.end(), e.words.begin(), e.words.end());
  }
  table.fixed_header[FIXHD_LOOKUP_ENTRY_LENGTH - 1] = kLookupEntryWords;
  table.fixed_header[FIXHD_LOOKUP_COUNT - 1] = static_cast<std::int32_t>(slots.size());
  table.fixed_header[FIXHD_DATA_START - 1] = 1;
  table.description = "trial " + std::to_string(trial) + ": " + std::to_string(slots.size()) +
                      " records, " + kOrderNames[order] + ", time pattern " +
                      std::to_string(time_pattern);
  return table;
}

// The groups as lists of entry positions, read from the records' data.
std::string text_of(const FieldList& list, const float* block) {
  std::string text;
  for (const FieldGroup& group : list) {
    text += "[";
    for (const FieldRecord& r : group.records) text += std::to_string(r.data - block) + " ";
    text += "]";
  }
  return text;
}

TEST(FieldListReference, IndexedBuildMatchesTheLiteralOne) {
  TableMaker maker(20240601);
  constexpr int kTrials = 2000;
  for (int trial = 0; trial < kTrials; ++trial) {
    const Table table = random_table(maker, trial);
    const std::vector<float> block(table.lookup.size() / kLookupEntryWords + 1, 0.0f);
    FieldList indexed;
    FieldList literal;
    build_field_list(table.fixed_header, table.lookup, block.data(), indexed);
    reference::build_field_list(table.fixed_header, table.lookup, block.data(), literal);
    ASSERT_EQ(text_of(indexed, block.data()), text_of(literal, block.data())) << table.description;
  }
}

// Long groups of whole times in a random order, levels in order inside each
// time: the sorted list soon has records that go before earlier ones, and
// the sort after each append moves records other than the new one.
TEST(FieldListReference, ShuffledTimesInLongGroups) {
  TableMaker maker(11);
  for (int vertical_code : {1, 8}) {
    for (int levels : {2, 5, 9}) {
      std::vector<int> months(300 / levels);
      std::iota(months.begin(), months.end(), 0);
      std::shuffle(months.begin(), months.end(), maker.rng());
      Table table;
      std::int32_t k = 0;
      for (int month : months) {
        for (int l = 0; l < levels; ++l) {
          Time time = maker.time(0);
          time.start[0] = 2000 + month / 12;
          time.start[1] = 1 + month % 12;
          Entry e = entry_of({16203, 16, 128, vertical_code, 0}, time,
                             {static_cast<float>(100 * (l + 1)), 0, 0});
          e.set(LBEGIN, k++);
          table.lookup.insert(table.lookup.end(), e.words.begin(), e.words.end());
        }
      }
      table.fixed_header[FIXHD_LOOKUP_ENTRY_LENGTH - 1] = kLookupEntryWords;
      table.fixed_header[FIXHD_LOOKUP_COUNT - 1] = k;
      table.fixed_header[FIXHD_DATA_START - 1] = 1;
      const std::vector<float> block(static_cast<std::size_t>(k) + 1, 0.0f);
      FieldList indexed;
      FieldList literal;
      build_field_list(table.fixed_header, table.lookup, block.data(), indexed);
      reference::build_field_list(table.fixed_header, table.lookup, block.data(), literal);
      EXPECT_EQ(text_of(indexed, block.data()), text_of(literal, block.data()))
          << "vertical code " << vertical_code << ", " << levels << " levels";
    }
  }
}

// Long groups whose times fall through the file: every append moves the new
// record, which the sort's runs decide.
TEST(FieldListReference, FallingTimesInLongGroups) {
  TableMaker maker(7);
  for (int vertical_code : {1, 8}) {
    for (int levels : {1, 3, 7}) {
      std::vector<Level> pool;
      for (int l = 0; l < levels; ++l) pool.push_back({static_cast<float>(100 * (l + 1)), 0, 0});
      Table table;
      std::int32_t k = 0;
      for (int t = 60; t > 0; --t) {
        for (int l = 0; l < levels; ++l) {
          Time time = maker.time(0);
          time.start[0] = 2000 + t / 12;
          time.start[1] = 1 + t % 12;
          Entry e = entry_of({16203, 16, 128, vertical_code, 0}, time,
                             pool[static_cast<std::size_t>(maker.pick(levels))]);
          e.set(LBEGIN, k++);
          table.lookup.insert(table.lookup.end(), e.words.begin(), e.words.end());
        }
      }
      table.fixed_header[FIXHD_LOOKUP_ENTRY_LENGTH - 1] = kLookupEntryWords;
      table.fixed_header[FIXHD_LOOKUP_COUNT - 1] = k;
      table.fixed_header[FIXHD_DATA_START - 1] = 1;
      const std::vector<float> block(static_cast<std::size_t>(k) + 1, 0.0f);
      FieldList indexed;
      FieldList literal;
      build_field_list(table.fixed_header, table.lookup, block.data(), indexed);
      reference::build_field_list(table.fixed_header, table.lookup, block.data(), literal);
      EXPECT_EQ(text_of(indexed, block.data()), text_of(literal, block.data()))
          << "vertical code " << vertical_code << ", " << levels << " levels";
    }
  }
}

// A table of one variable's records at the given months and levels, in
// that order.
Table table_of(int vertical_code, const std::vector<std::pair<int, float>>& records) {
  Table table;
  std::int32_t k = 0;
  for (const auto& [month, level] : records) {
    Time time{};
    time.time_code = 2;
    time.start[0] = 2000 + month / 12;
    time.start[1] = 1 + month % 12;
    time.start[2] = 1;
    time.start[5] = 1;
    std::copy(time.start, time.start + 6, time.end);
    Entry e = entry_of({16203, 16, 128, vertical_code, 0}, time, {level, 0, 0});
    e.set(LBEGIN, k++);
    table.lookup.insert(table.lookup.end(), e.words.begin(), e.words.end());
  }
  table.fixed_header[FIXHD_LOOKUP_ENTRY_LENGTH - 1] = kLookupEntryWords;
  table.fixed_header[FIXHD_LOOKUP_COUNT - 1] = k;
  table.fixed_header[FIXHD_DATA_START - 1] = 1;
  return table;
}

std::string difference_of(const Table& table) {
  const std::vector<float> block(table.lookup.size() / kLookupEntryWords + 1, 0.0f);
  FieldList indexed;
  FieldList literal;
  build_field_list(table.fixed_header, table.lookup, block.data(), indexed);
  reference::build_field_list(table.fixed_header, table.lookup, block.data(), literal);
  const std::string a = text_of(indexed, block.data());
  const std::string b = text_of(literal, block.data());
  return a == b ? std::string() : a + " instead of " + b;
}

// Every order of up to seven of the nine records of three months and three
// levels, and of up to six with a NaN level among the levels: one group,
// in which the sort moves the new record and others in every way that
// lists this short allow.
TEST(FieldListReference, EveryShortListOfOneGroup) {
  struct Domain {
    const char* name;
    int vertical_code;
    std::vector<float> levels;
    std::size_t longest;
  };
  const Domain kDomains[] = {
      {"rising levels", 1, {100, 200, 300}, 7},
      {"falling levels", 8, {100, 200, 300}, 7},
      {"a NaN level", 1, {100, 200, kNaN}, 6},
  };
  for (const Domain& domain : kDomains) {
    std::vector<std::pair<int, float>> keys;
    for (int month = 0; month < 3; ++month) {
      for (float level : domain.levels) keys.emplace_back(month, level);
    }
    std::vector<std::pair<int, float>> list;
    std::vector<bool> used(keys.size(), false);
    std::size_t lists = 0;
    std::string failure;
    // Depth first over the lists, each checked when it is reached.
    auto visit = [&](auto& self) -> void {
      if (!failure.empty()) return;
      if (!list.empty()) {
        ++lists;
        failure = difference_of(table_of(domain.vertical_code, list));
        if (!failure.empty()) return;
      }
      if (list.size() == domain.longest) return;
      for (std::size_t i = 0; i < keys.size(); ++i) {
        if (used[i]) continue;
        used[i] = true;
        list.push_back(keys[i]);
        self(self);
        list.pop_back();
        used[i] = false;
      }
    };
    visit(visit);
    EXPECT_EQ(failure, "") << domain.name << ", list " << lists;
  }
}

// Long groups in random orders: whole months shuffled with their levels in
// order, some levels missing or NaN, and every record shuffled.
TEST(FieldListReference, LongShuffledGroups) {
  struct Case {
    const char* name;
    int vertical_code, levels, months;
    bool whole_months;
    int absent_in;  // one record in absent_in is left out; 0 for none
    int nan_in;     // one level in nan_in is NaN; 0 for none
  };
  const Case kCases[] = {
      {"months shuffled, rising levels", 1, 20, 150, true, 0, 0},
      // Fifty levels a month, as the benchmark's shuffled file has them.
      {"months shuffled, fifty levels", 1, 50, 40, true, 0, 0},
      {"months shuffled, falling levels", 8, 20, 150, true, 0, 0},
      {"months shuffled, levels missing", 1, 12, 200, true, 4, 0},
      {"every record shuffled", 1, 10, 200, false, 0, 0},
      {"every record shuffled, falling levels", 8, 10, 200, false, 5, 0},
      // NaN levels inside the blocks whose maxima the search skips by.
      {"months shuffled, NaN levels", 1, 20, 100, true, 0, 5},
      {"every record shuffled, NaN levels, falling levels", 8, 10, 150, false, 0, 4},
  };
  std::mt19937 rng(4242);
  for (const Case& c : kCases) {
    std::vector<int> months(static_cast<std::size_t>(c.months));
    std::iota(months.begin(), months.end(), 0);
    std::shuffle(months.begin(), months.end(), rng);
    std::vector<std::pair<int, float>> records;
    for (int month : months) {
      for (int l = 0; l < c.levels; ++l) {
        if (c.absent_in > 0 && rng() % static_cast<unsigned>(c.absent_in) == 0) continue;
        const bool nan_level = c.nan_in > 0 && l % c.nan_in == c.nan_in - 1;
        records.emplace_back(month, nan_level ? kNaN : static_cast<float>(10 * (l + 1)));
      }
    }
    if (!c.whole_months) std::shuffle(records.begin(), records.end(), rng);
    EXPECT_EQ(difference_of(table_of(c.vertical_code, records)), "") << c.name;
  }
}

}  // namespace
}  // namespace tv
