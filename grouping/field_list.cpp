// Field records built from the lookup table, gathered into the groups that
// become output variables and kept in time and level order.
#include "grouping/field_list.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <limits>
#include <unordered_map>
#include <vector>

#include "grouping/equality_keys.h"
#include "umfile/lookup_words.h"

namespace tv {

namespace {

// The month factor of the Gregorian meaning period is the float value of 30.43.
constexpr double kGregorianMonthDays = static_cast<double>(30.43f);

std::int64_t difference(const std::int32_t* entry, LookupWord end, LookupWord start) {
  return static_cast<std::int64_t>(int_word(entry, end)) - int_word(entry, start);
}

float meaning_period_hours(const std::int32_t* entry) {
  const std::int32_t time_code = int_word(entry, LBTIM);
  if (time_code / 100 <= 0) return 0;
  const double years = static_cast<double>(difference(entry, LBYRD, LBYR));
  const double months = static_cast<double>(difference(entry, LBMOND, LBMON));
  const double days = static_cast<double>(difference(entry, LBDATD, LBDAT));
  const double hours = static_cast<double>(difference(entry, LBHRD, LBHR));
  const double minutes = static_cast<double>(difference(entry, LBMIND, LBMIN));
  const double day_numbers = static_cast<double>(difference(entry, LBDAYD, LBDAY));
  switch (calendar_digit(time_code)) {
    case 1:
      return static_cast<float>(months * kGregorianMonthDays * 24 + years * 365.25 * 24 +
                                days * 24 + hours + minutes / 60);
    case 2:
      return static_cast<float>((360 * years + 30 * months + days) * 24 + hours + minutes / 60);
    case 0:
    case 3:
      return static_cast<float>(day_numbers * 24 + hours + minutes / 60);
    default:
      // No meaning period is defined for other calendars: treated as not a mean.
      return 0;
  }
}

// The six lookup words of a date, in ModelDate order.
struct DateWords {
  LookupWord year, month, day, hour, minute, day_number;
};
constexpr DateWords kStartWords{LBYR, LBMON, LBDAT, LBHR, LBMIN, LBDAY};
constexpr DateWords kEndWords{LBYRD, LBMOND, LBDATD, LBHRD, LBMIND, LBDAYD};

ModelDate lookup_date(const std::int32_t* entry, const DateWords& words) {
  ModelDate date;
  date.year = int_word(entry, words.year);
  date.month = int_word(entry, words.month);
  date.day = int_word(entry, words.day);
  date.hour = int_word(entry, words.hour);
  date.minute = int_word(entry, words.minute);
  date.day_number = int_word(entry, words.day_number);
  date.calendar_code = int_word(entry, LBTIM);
  return date;
}

LevelSpec level_of(const std::int32_t* entry) {
  LevelSpec level;
  level.vertical_code = int_word(entry, LBVC);
  if (level.vertical_code == 9) {
    const float blev = real_word(entry, BLEV);
    const float bhlev = real_word(entry, BHLEV);
    level.value = static_cast<float>(static_cast<double>(blev) + bhlev / 100000.0);
    level.hybrid_a = bhlev;
    level.hybrid_b = blev;
    level.reference_pressure = 100000.0f;
  } else if (level.vertical_code == 0) {
    level.value = static_cast<float>(int_word(entry, LBUSER5));
  } else {
    level.value = real_word(entry, BLEV);
  }
  return level;
}

bool same_date(const ModelDate& a, const ModelDate& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
         a.minute == b.minute && a.day_number == b.day_number;
}

using Records = std::list<FieldRecord>;

// Merges the later run into the earlier run: a record of the later run moves in
// front of the first record of the earlier run that it goes before.
void merge_runs(Records& earlier, Records& later) {
  auto current = earlier.begin();
  while (current != earlier.end() && !later.empty()) {
    if (goes_before(later.front(), *current)) {
      earlier.splice(current, later, later.begin());
    } else {
      ++current;
    }
  }
  earlier.splice(earlier.end(), later);
}

// Bottom-up merge sort with 26 bins. goes_before is not a strict weak ordering,
// so the order depends on this exact procedure.
void sort_records(Records& records) {
  constexpr std::size_t kBins = 26;
  if (records.size() < 2) return;
  std::array<Records, kBins> bins;
  Records carry;
  std::size_t fill = 0;
  while (!records.empty()) {
    carry.splice(carry.begin(), records, records.begin());
    std::size_t i = 0;
    for (; i < fill && !bins[i].empty(); ++i) {
      merge_runs(bins[i], carry);
      bins[i].swap(carry);
    }
    if (i == kBins - 1) {
      merge_runs(bins[i - 1], carry);
    } else {
      bins[i].swap(carry);
      if (i == fill) ++fill;
    }
  }
  for (std::size_t i = 1; i < fill; ++i) merge_runs(bins[i], bins[i - 1]);
  records.splice(records.end(), bins[fill - 1]);
}

// ---------------------------------------------------------------------------
// Indexes of build_field_list. They give exactly the results of the linear
// searches and of the sort after every append, without their cost: a file of
// a hundred thousand fields would otherwise take minutes.

// What group_accepts compares with a group's first record: the meaning
// period, the grid and the codes. Every record of a group agrees with its
// first record in them, so the key of a group never changes.
using GroupKey = EqualityKey<GridKey().words.size() + 5>;

template <std::size_t N, std::size_t M>
void put_key(EqualityKey<N>& key, std::size_t& n, const EqualityKey<M>& part) {
  for (std::uint32_t word : part.words) key.words[n++] = word;
}

bool group_key_of(const FieldRecord& record, GroupKey& key) {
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
    const std::uint64_t t = times_.emplace(time, times_.size()).first->second;
    const std::uint64_t l = levels_.emplace(level, levels_.size()).first->second;
    number = t << 32 | l;
    return true;
  }

 private:
  std::unordered_map<TimeKey, std::uint32_t, EqualityKeyHash> times_;
  std::unordered_map<LevelKey, std::uint32_t, EqualityKeyHash> levels_;
};

// The groups whose records agree in their key, in list order. A record goes
// to the first of them that holds no record of its time and level, or starts
// a new one at the end. So the groups holding a given time and level are
// always the first few of the list, and their count is the position of the
// group that the next record of that time and level goes to.
struct CandidateGroups {
  std::vector<std::size_t> groups;                         // positions among all groups
  std::unordered_map<std::uint64_t, std::size_t> holding;  // by time and level number
};

// The two values of a record that goes_before compares.
struct OrderKey {
  double time = 0;  // day_offset of the start, in hours
  float level = 0;
};

OrderKey order_key_of(const FieldRecord& record) {
  return {day_offset(record.time.start) * 24, record.level.value};
}

// goes_before on the keys. All records of a group share their vertical code,
// so the direction of the level test is the group's.
bool key_goes_before(const OrderKey& a, const OrderKey& b, bool falling) {
  if (!(a.time < b.time)) return false;
  return falling ? a.level > b.level : a.level < b.level;
}

bool falls_with_level(std::int32_t vertical_code) {
  return vertical_code == 8 || vertical_code == 9 || vertical_code == 10;
}

// True when no record goes before a record ahead of it. The sort's merges
// move a record only in front of an earlier one that it goes before, so on
// such a list the sort changes nothing. Found in one sweep: a record breaks
// the order when an earlier record has a later time and a level it goes
// before, which a tree of the greatest level key over the times answers.
bool is_in_order(const std::vector<OrderKey>& keys, bool falling) {
  std::vector<double> times;
  times.reserve(keys.size());
  for (const OrderKey& key : keys) times.push_back(key.time);
  std::sort(times.begin(), times.end());
  times.erase(std::unique(times.begin(), times.end()), times.end());
  // Fenwick tree over the times in falling order, holding the greatest
  // level key (the level, negated when levels fall) of the records seen.
  constexpr float kNone = -std::numeric_limits<float>::infinity();
  std::vector<float> tree(times.size() + 1, kNone);
  for (const OrderKey& key : keys) {
    if (std::isnan(key.level)) continue;  // compares false with everything
    const float level_key = falling ? -key.level : key.level;
    const auto rank = static_cast<std::size_t>(
        std::lower_bound(times.begin(), times.end(), key.time) - times.begin());
    // Positions 1 .. (count - 1 - rank) hold the strictly later times.
    float greatest = kNone;
    for (std::size_t i = times.size() - 1 - rank; i > 0; i -= i & (~i + 1)) {
      greatest = std::max(greatest, tree[i]);
    }
    if (greatest > level_key) return false;
    for (std::size_t i = times.size() - rank; i < tree.size(); i += i & (~i + 1)) {
      tree[i] = std::max(tree[i], level_key);
    }
  }
  return true;
}

// Where the sort puts a record appended to n records in order (is_in_order):
// the others keep their order, as none of them goes before an earlier one.
// The sort's bins hold the list in runs of the sizes of n's binary digits,
// the last run the smallest; the new record is merged with them from the
// last run to the first. While it leads its run, a merge moves it in front of
// the first record of the earlier run that it goes before. It leads on only
// when that is the run's first record; otherwise it stays where it is.
std::size_t sorted_position(const std::vector<OrderKey>& keys, const OrderKey& added,
                            bool falling) {
  const std::size_t n = keys.size();
  std::size_t end = n;
  for (std::size_t bit = 0; end > 0; ++bit) {
    const std::size_t run = std::size_t{1} << bit;
    if ((n & run) == 0) continue;
    const std::size_t start = end - run;
    std::size_t p = start;
    while (p < end && !key_goes_before(added, keys[p], falling)) ++p;
    if (p == end) return end;
    if (p > start) return p;
    end = start;
  }
  return 0;
}

// Whether any of keys [first, last) goes after (later_than) or before the
// key: the test is made without a branch per key, in runs of 64, since on a
// long list the answer is mostly no.
template <bool kFalling, bool kLater>
bool any_around(const std::vector<OrderKey>& keys, std::size_t first, std::size_t last,
                const OrderKey& key) {
  constexpr std::size_t kRun = 64;
  for (std::size_t start = first; start < last; start += kRun) {
    const std::size_t end = std::min(last, start + kRun);
    bool found = false;
    for (std::size_t i = start; i < end; ++i) {
      const OrderKey& a = kLater ? key : keys[i];
      const OrderKey& b = kLater ? keys[i] : key;
      found |= (a.time < b.time) & (kFalling ? a.level > b.level : a.level < b.level);
    }
    if (found) return true;
  }
  return false;
}

// Whether a list in order stays in order with a record inserted at position.
bool in_order_around(const std::vector<OrderKey>& keys, std::size_t position, bool falling) {
  const OrderKey& added = keys[position];
  if (falling) {
    return !any_around<true, true>(keys, 0, position, added) &&
           !any_around<true, false>(keys, position + 1, keys.size(), added);
  }
  return !any_around<false, true>(keys, 0, position, added) &&
         !any_around<false, false>(keys, position + 1, keys.size(), added);
}

// The sort's bins describe runs of n records only while n stays below the
// capacity of its 26 bins; longer lists are sorted as they stand.
constexpr std::size_t kLongestPlacedList = std::size_t{1} << 24;

// A group's list as the sort sees it: the keys of its records in list
// order, and for each the record's place in arrival order.
struct KeyedList {
  std::vector<OrderKey> keys;
  std::vector<std::uint32_t> records;
};

// The sort's merge of the sorted runs [a, m) and [m, b) of the list, in
// place: a record of the later run moves in front of the first record of
// the earlier run that it goes before. Until the later run's first record
// goes before one of the earlier run, nothing moves; when the earlier run
// is used up, the rest of the later run stays where it is.
void merge_in_place(KeyedList& list, std::size_t a, std::size_t m, std::size_t b, bool falling,
                    KeyedList& merged) {
  const std::vector<OrderKey>& keys = list.keys;
  std::size_t x = a;
  while (x < m && !key_goes_before(keys[m], keys[x], falling)) ++x;
  if (x == m) return;
  const std::size_t first = x;
  std::size_t y = m;
  merged.keys.clear();
  merged.records.clear();
  auto take = [&](std::size_t i) {
    merged.keys.push_back(keys[i]);
    merged.records.push_back(list.records[i]);
  };
  while (x < m && y < b) {
    if (key_goes_before(keys[y], keys[x], falling)) {
      take(y++);
    } else {
      take(x++);
    }
  }
  while (x < m) take(x++);
  std::copy(merged.keys.begin(), merged.keys.end(),
            list.keys.begin() + static_cast<std::ptrdiff_t>(first));
  std::copy(merged.records.begin(), merged.records.end(),
            list.records.begin() + static_cast<std::ptrdiff_t>(first));
}

// The greatest time and level key (the level, negated where levels fall)
// of a set of records; a record goes before one of them only if its time
// and level key are below these. NaN levels go before nothing and are left
// out.
struct KeyBounds {
  double time = -std::numeric_limits<double>::infinity();
  float level = -std::numeric_limits<float>::infinity();
};

KeyBounds bounds_of(const OrderKey& key, bool falling) {
  KeyBounds bounds;
  bounds.time = key.time;
  if (!std::isnan(key.level)) bounds.level = falling ? -key.level : key.level;
  return bounds;
}

KeyBounds joined(const KeyBounds& a, const KeyBounds& b) {
  return {std::max(a.time, b.time), std::max(a.level, b.level)};
}

// False when key surely goes before no record of the set.
bool may_go_before(const OrderKey& key, const KeyBounds& bounds, bool falling) {
  if (!(key.time < bounds.time) || std::isnan(key.level)) return false;
  return (falling ? -key.level : key.level) < bounds.level;
}

// sort_records on the keys: the same merges of the same runs. Its bins
// hold the sorted runs of the aligned blocks of 2^i records that n's binary
// digits make, from the front, each run the merge of its two halves' runs;
// at the end the runs are merged from the last (the smallest) to the first.
// Merges of disjoint runs do not depend on each other, so they are made
// here width by width.
//
// A merge moves nothing unless the later run's first record goes before a
// record of the earlier run, so the bounds of the earlier run (of its
// records as a set, whatever their order) skip most merges without looking
// at their records.
void sort_keyed_list(KeyedList& list, bool falling, KeyedList& merged,
                     std::vector<KeyBounds>& bounds) {
  const std::size_t n = list.keys.size();
  if (n < 2) return;
  // The blocks that n's binary digits make, from the front; the bounds of
  // each but the last are kept when the width loop has made them.
  std::size_t starts[64];
  std::size_t sizes[64];
  KeyBounds block_bounds[64];
  std::size_t blocks = 0;
  std::size_t start = 0;
  for (std::size_t bit = std::size_t{1} << 62; bit > 0; bit >>= 1) {
    if ((n & bit) == 0) continue;
    starts[blocks] = start;
    sizes[blocks++] = bit;
    start += bit;
  }
  // bounds[i] is of the i-th block of the current width; the blocks of
  // width 1 are the records themselves.
  bounds.resize(n / 2);
  for (std::size_t a = 0, pair = 0; a + 2 <= n; a += 2, ++pair) {
    const KeyBounds first = bounds_of(list.keys[a], falling);
    const KeyBounds second = bounds_of(list.keys[a + 1], falling);
    if (may_go_before(list.keys[a + 1], first, falling)) {
      merge_in_place(list, a, a + 1, a + 2, falling, merged);
    }
    bounds[pair] = joined(first, second);
  }
  for (std::size_t width = 2;; width *= 2) {
    for (std::size_t b = 0; b + 1 < blocks; ++b) {
      if (sizes[b] == width) block_bounds[b] = bounds[starts[b] / width];
    }
    if (2 * width > n) break;
    std::size_t pair = 0;
    for (std::size_t a = 0; a + 2 * width <= n; a += 2 * width, ++pair) {
      const std::size_t m = a + width;
      if (may_go_before(list.keys[m], bounds[2 * pair], falling)) {
        merge_in_place(list, a, m, a + 2 * width, falling, merged);
      }
      bounds[pair] = joined(bounds[2 * pair], bounds[2 * pair + 1]);
    }
  }
  for (std::size_t b = blocks - 1; b-- > 0;) {
    if (may_go_before(list.keys[starts[b + 1]], block_bounds[b], falling)) {
      merge_in_place(list, starts[b], starts[b + 1], n, falling, merged);
    }
  }
}

// The order of one group's records as the sort after each append leaves it.
struct GroupOrder {
  FieldGroup* group = nullptr;
  bool falling = false;
  // No record goes before an earlier record (see is_in_order).
  bool in_order = true;
  double latest_time = -std::numeric_limits<double>::infinity();
  // The records, in the group's list in arrival order until they are put
  // in the order found.
  std::vector<Records::iterator> records;
  KeyedList list;
  // The list's length at which the sorted list is next tested for being in
  // order: the test costs a sweep, so it is made each time the list has
  // grown by an eighth.
  std::size_t next_order_test = 0;
};

void append_record(GroupOrder& order, const FieldRecord& record, KeyedList& merged,
                   std::vector<KeyBounds>& bounds) {
  KeyedList& list = order.list;
  const auto index = static_cast<std::uint32_t>(order.records.size());
  order.records.push_back(order.group->records.insert(order.group->records.end(), record));
  const OrderKey added = order_key_of(record);
  const bool latest = added.time >= order.latest_time;
  order.latest_time = std::max(order.latest_time, added.time);
  const std::size_t n = list.keys.size();
  if (order.in_order && latest) {
    // It goes before none of the others: the sort leaves it at the end.
    list.keys.push_back(added);
    list.records.push_back(index);
  } else if (order.in_order && n < kLongestPlacedList) {
    const std::size_t position = sorted_position(list.keys, added, order.falling);
    list.keys.insert(list.keys.begin() + static_cast<std::ptrdiff_t>(position), added);
    list.records.insert(list.records.begin() + static_cast<std::ptrdiff_t>(position), index);
    order.in_order = in_order_around(list.keys, position, order.falling);
  } else if (n < kLongestPlacedList) {
    list.keys.push_back(added);
    list.records.push_back(index);
    sort_keyed_list(list, order.falling, merged, bounds);
    if (list.keys.size() >= order.next_order_test) {
      order.in_order = is_in_order(list.keys, order.falling);
      order.next_order_test = list.keys.size() + list.keys.size() / 8 + 1;
    }
  } else {
    // Beyond the bins' capacity the sort itself, on the records.
    Records records;
    for (std::uint32_t r : list.records) records.push_back(*order.records[r]);
    records.push_back(record);
    sort_records(records);
    std::unordered_map<std::int32_t, std::uint32_t> by_entry;
    for (std::uint32_t r = 0; r < order.records.size(); ++r) {
      by_entry.emplace(order.records[r]->entry_index, r);
    }
    list.keys.clear();
    list.records.clear();
    for (const FieldRecord& r : records) {
      list.keys.push_back(order_key_of(r));
      list.records.push_back(by_entry.at(r.entry_index));
    }
    order.in_order = is_in_order(list.keys, order.falling);
  }
}

// Puts the group's records in the order found.
void fill_group(GroupOrder& order) {
  Records sorted;
  for (std::uint32_t r : order.list.records) {
    sorted.splice(sorted.end(), order.group->records, order.records[r]);
  }
  order.group->records.swap(sorted);
  order.records.clear();
}

}  // namespace

bool same_grid(const GridSpec& a, const GridSpec& b) {
  return a.zeroth_latitude == b.zeroth_latitude && a.zeroth_longitude == b.zeroth_longitude &&
         a.latitude_step == b.latitude_step && a.longitude_step == b.longitude_step &&
         a.pole_latitude == b.pole_latitude && a.pole_longitude == b.pole_longitude &&
         a.row_count == b.row_count && a.column_count == b.column_count &&
         a.grid_code == b.grid_code;
}

bool same_time(const TimeSpec& a, const TimeSpec& b) {
  if (a.time_code != b.time_code || a.period_hours != b.period_hours) return false;
  if (!same_date(a.start, b.start)) return false;
  return a.time_code / 100 <= 0 || same_date(a.end, b.end);
}

bool same_level(const LevelSpec& a, const LevelSpec& b) {
  return a.vertical_code == b.vertical_code && a.value == b.value && a.hybrid_a == b.hybrid_a &&
         a.hybrid_b == b.hybrid_b && a.reference_pressure == b.reference_pressure;
}

bool goes_before(const FieldRecord& a, const FieldRecord& b) {
  const bool earlier = day_offset(a.time.start) * 24 < day_offset(b.time.start) * 24;
  if (!earlier) return false;
  const int code = a.level.vertical_code;
  if (code == 8 || code == 9 || code == 10) return a.level.value > b.level.value;
  return a.level.value < b.level.value;
}

bool group_accepts(const FieldGroup& group, const FieldRecord& record) {
  if (group.records.empty()) return false;
  const FieldRecord& first = group.records.front();
  const bool candidate =
      first.time.period_hours == record.time.period_hours && same_grid(first.grid, record.grid) &&
      first.field_code == record.field_code && first.stash_code == record.stash_code &&
      first.level.vertical_code == record.level.vertical_code &&
      first.processing_code == record.processing_code;
  if (!candidate) return false;
  for (const FieldRecord& present : group.records) {
    if (same_time(present.time, record.time) && same_level(present.level, record.level)) {
      return false;
    }
  }
  return true;
}

FieldRecord make_field_record(const std::int32_t* entry, const float* data_block,
                              std::int32_t data_start) {
  FieldRecord record;
  GridSpec& grid = record.grid;
  grid.zeroth_latitude = real_word(entry, BZY);
  grid.zeroth_longitude = real_word(entry, BZX);
  grid.latitude_step = real_word(entry, BDY);
  grid.longitude_step = real_word(entry, BDX);
  grid.pole_latitude = real_word(entry, BPLAT);
  grid.pole_longitude = real_word(entry, BPLON);
  grid.row_count = int_word(entry, LBROW);
  grid.column_count = int_word(entry, LBNPT);
  grid.grid_code = int_word(entry, LBCODE);

  record.time.time_code = int_word(entry, LBTIM);
  record.time.start = lookup_date(entry, kStartWords);
  record.time.end = lookup_date(entry, kEndWords);
  record.time.period_hours = meaning_period_hours(entry);
  record.level = level_of(entry);

  if (data_block != nullptr) {
    const std::int64_t index = static_cast<std::int64_t>(int_word(entry, LBEGIN)) -
                               (static_cast<std::int64_t>(data_start) - 1);
    record.data = data_block + index;
  }
  record.field_code = int_word(entry, LBFC);
  record.data_type = int_word(entry, LBUSER1);
  record.stash_code = int_word(entry, LBUSER4);
  record.packing_code = int_word(entry, LBPACK);
  record.processing_code = int_word(entry, LBPROC);
  record.missing_value = real_word(entry, BMDI);
  record.scale = real_word(entry, BMKS);
  return record;
}

void build_field_list(const std::vector<std::int32_t>& fixed_header,
                      const std::vector<std::int32_t>& lookup, const float* data_block,
                      FieldList& field_list) {
  const std::int32_t lookup_count = fixhd(fixed_header, FIXHD_LOOKUP_COUNT);
  const std::int64_t entry_length = fixhd(fixed_header, FIXHD_LOOKUP_ENTRY_LENGTH);
  const std::int32_t data_start = fixhd(fixed_header, FIXHD_DATA_START);
  if (lookup_count <= 0 || entry_length < kLookupEntryWords) return;

  // The groups in list order, and the candidates for a record by its key.
  std::vector<GroupOrder> groups;
  std::unordered_map<GroupKey, CandidateGroups, EqualityKeyHash> candidates;
  TimeLevelNumbers numbers;
  KeyedList merged;  // the sort's scratch, shared by all groups
  std::vector<KeyBounds> bounds;
  for (std::int64_t k = 0; k < lookup_count; ++k) {
    // Only entries that the table holds in full are read.
    const std::int64_t first_word = k * entry_length;
    if (first_word + kLookupEntryWords > static_cast<std::int64_t>(lookup.size())) break;
    FieldRecord record = make_field_record(lookup.data() + first_word, data_block, data_start);
    record.entry_index = static_cast<std::int32_t>(k);

    // A record whose key holds a NaN matches no group, and no record
    // matches a group it starts.
    GroupKey group_key;
    CandidateGroups* matching = nullptr;
    if (group_key_of(record, group_key)) matching = &candidates[group_key];
    // A record whose time or level holds a NaN repeats no record, so the
    // first matching group takes it.
    std::uint64_t time_level = 0;
    const bool comparable = numbers.number_of(record, time_level);
    std::size_t holding = 0;
    if (matching != nullptr && comparable) holding = matching->holding[time_level]++;

    if (matching != nullptr && holding < matching->groups.size()) {
      append_record(groups[matching->groups[holding]], record, merged, bounds);
      continue;
    }
    field_list.emplace_back();
    GroupOrder order;
    order.group = &field_list.back();
    order.falling = falls_with_level(record.level.vertical_code);
    order.latest_time = order_key_of(record).time;
    order.records.push_back(order.group->records.insert(order.group->records.end(), record));
    order.list.keys.push_back(order_key_of(record));
    order.list.records.push_back(0);
    if (matching != nullptr) matching->groups.push_back(groups.size());
    groups.push_back(std::move(order));
  }
  for (GroupOrder& order : groups) fill_group(order);
}

}  // namespace tv
