// Field records built from the lookup table, gathered into the groups that
// become output variables and kept in time and level order.
#include "grouping/field_list.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <limits>
#include <memory>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "form/lookup_words.h"
#include "form/own_form.h"
#include "grouping/equality_keys.h"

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

// The two values of a record that goes_before compares: the time, and the
// level as a key that rises where goes_before wants the level to rise (the
// level negated where levels fall). A NaN level goes before nothing and
// nothing goes before it.
struct OrderKey {
  double time = 0;  // day_offset of the start, in hours
  float level = 0;
};

bool falls_with_level(std::int32_t vertical_code) {
  return vertical_code == 8 || vertical_code == 9 || vertical_code == 10;
}

OrderKey order_key_of(const FieldRecord& record) {
  const float level = record.level.value;
  return {day_offset(record.time.start) * 24,
          falls_with_level(record.level.vertical_code) ? -level : level};
}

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

constexpr std::size_t kBlock = 16;
constexpr double kNoTime = -std::numeric_limits<double>::infinity();
constexpr float kNoLevel = -std::numeric_limits<float>::infinity();

// The greater of the two, a NaN b left out.
template <typename T>
T greater_of(T a, T b) {
  return a < b ? b : a;
}

void set_block(DominanceTree& tree, const std::vector<OrderKey>& keys, std::size_t block) {
  const std::size_t begin = block * kBlock;
  const std::size_t end = std::min(begin + kBlock, keys.size());
  double time = kNoTime;
  float level = kNoLevel;
  for (std::size_t i = begin; i < end; ++i) {
    time = greater_of(time, keys[i].time);
    level = greater_of(level, keys[i].level);
  }
  tree.time[tree.leaves + block] = time;
  tree.level[tree.leaves + block] = level;
}

void join_node(DominanceTree& tree, std::size_t node) {
  tree.time[node] = std::max(tree.time[2 * node], tree.time[2 * node + 1]);
  tree.level[node] = std::max(tree.level[2 * node], tree.level[2 * node + 1]);
}

void build_tree(DominanceTree& tree, const std::vector<OrderKey>& keys) {
  const std::size_t blocks = (keys.size() + kBlock - 1) / kBlock;
  tree.leaves = 1;
  while (tree.leaves < blocks) tree.leaves *= 2;
  tree.time.assign(2 * tree.leaves, kNoTime);
  tree.level.assign(2 * tree.leaves, kNoLevel);
  for (std::size_t i = 0; i < blocks; ++i) set_block(tree, keys, i);
  for (std::size_t node = tree.leaves; node-- > 1;) join_node(tree, node);
}

// Renews the tree after the keys of positions [first, last) changed.
void update_tree(DominanceTree& tree, const std::vector<OrderKey>& keys, std::size_t first,
                 std::size_t last) {
  if (first >= last) return;
  const std::size_t first_block = first / kBlock;
  const std::size_t last_block = (last - 1) / kBlock;
  for (std::size_t i = first_block; i <= last_block; ++i) set_block(tree, keys, i);
  std::size_t low = (tree.leaves + first_block) / 2;
  std::size_t high = (tree.leaves + last_block) / 2;
  for (; low >= 1; low /= 2, high /= 2) {
    for (std::size_t node = low; node <= high; ++node) join_node(tree, node);
    if (low == 1) break;
  }
}

// The first position of [first, last) whose record the key goes before, or
// last. The maxima of a stretch prune it only when they show that the key
// goes before none of its records, so the answer is exact.
std::size_t first_after(const DominanceTree& tree, const std::vector<OrderKey>& keys,
                        std::size_t first, std::size_t last, const OrderKey& key) {
  if (first >= last) return last;
  // A short stretch is looked through faster than the tree.
  constexpr std::size_t kShortStretch = 64;
  if (last - first <= kShortStretch) {
    for (std::size_t i = first; i < last; ++i) {
      if (key.time < keys[i].time && key.level < keys[i].level) return i;
    }
    return last;
  }
  if (std::isnan(key.level)) return last;
  struct Stretch {
    std::size_t node, begin, end;  // in blocks
  };
  Stretch stack[2 * 64];
  std::size_t depth = 0;
  const std::size_t first_block = first / kBlock;
  const std::size_t end_block = (last - 1) / kBlock + 1;
  // The search starts at the lowest node whose stretch holds [first, last):
  // the nodes above it hold the same records and more.
  std::size_t shift = 0;
  while (((first_block ^ (end_block - 1)) >> shift) != 0) ++shift;
  const std::size_t top_begin = first_block >> shift << shift;
  stack[depth++] = {(tree.leaves + first_block) >> shift, top_begin,
                    top_begin + (std::size_t{1} << shift)};
  while (depth > 0) {
    const Stretch s = stack[--depth];
    if (s.end <= first_block || s.begin >= end_block) continue;
    if (!(key.time < tree.time[s.node]) || !(key.level < tree.level[s.node])) continue;
    if (s.end - s.begin == 1) {
      const std::size_t begin = std::max(first, s.begin * kBlock);
      const std::size_t end = std::min(last, s.end * kBlock);
      for (std::size_t i = begin; i < end; ++i) {
        if (key.time < keys[i].time && key.level < keys[i].level) return i;
      }
      continue;
    }
    const std::size_t middle = (s.begin + s.end) / 2;
    // The right half waits below the left one, which is searched first.
    stack[depth++] = {2 * s.node + 1, middle, s.end};
    stack[depth++] = {2 * s.node, s.begin, middle};
  }
  return last;
}

// The sort's bins hold the list in runs of the sizes of its length's binary
// digits, each the merge of its halves. Every position j > 0 is thus where
// exactly one merge's later run begins: its earlier run is [j - w, j), w the
// lowest set bit of j, and its later run [j, min(j + w, n)). A merge moves
// nothing unless the first record of the later run, as the merges inside
// that run leave it, goes before a record of the earlier run, a test on the
// earlier run's records as a set that the merges inside it do not change.
std::size_t run_width(std::size_t j) {
  return j & (~j + 1);
}

// The node of the tree whose stretch is the run [first, first + width) of
// whole blocks: the run is aligned to its width, a power of two.
std::size_t run_node(const DominanceTree& tree, std::size_t first, std::size_t width) {
  std::size_t node = tree.leaves + first / kBlock;
  for (std::size_t blocks = width / kBlock; blocks > 1; blocks /= 2) node /= 2;
  return node;
}

// The sort's bins describe runs of n records only while n stays below the
// capacity of its 26 bins; longer lists are sorted as they stand.
constexpr std::size_t kLongestPlacedList = std::size_t{1} << 24;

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

std::uint64_t merge_id(std::size_t j) {
  return static_cast<std::uint64_t>(__builtin_ctzll(j)) << 40 | j;
}

bool merge_moves(const KeyedList& list, std::size_t j) {
  const std::size_t w = run_width(j);
  const OrderKey& key = list.keys[j];
  if (w >= kBlock) {
    // An earlier run of whole blocks is the stretch of one node of the tree,
    // whose maxima mostly show at once that the key goes before none of it.
    const std::size_t node = run_node(list.tree, j - w, w);
    if (!(key.time < list.tree.time[node]) || !(key.level < list.tree.level[node])) return false;
  }
  if (w > 64) return first_after(list.tree, list.keys, j - w, j, key) < j;
  // Most earlier runs are short: their records are compared without a
  // branch per record.
  bool found = false;
  for (std::size_t i = j - w; i < j; ++i) {
    found |= (key.time < list.keys[i].time) & (key.level < list.keys[i].level);
  }
  return found;
}

// Scratch of the merges, shared by all groups.
struct MergeScratch {
  std::vector<std::size_t> places;
  std::vector<OrderKey> keys;
  std::vector<std::uint32_t> records;
  std::vector<std::pair<std::size_t, std::size_t>> changed;  // stretches of positions
  std::set<std::uint64_t> pending;
};

// The sort's merge at position j of a list of n records, in place: a record
// of the later run moves in front of the first record of the earlier run,
// from the one before which the last moved, that it goes before; when one
// goes before none, it and the rest of the later run stay where they are.
void merge_at(KeyedList& list, std::size_t j, std::size_t n, MergeScratch& scratch) {
  const std::size_t w = run_width(j);
  const std::size_t a = j - w;
  const std::size_t b = std::min(j + w, n);
  std::vector<std::size_t>& places = scratch.places;
  places.clear();
  // A record that does not go below the earlier run's maxima goes before
  // none of its records; they are the maxima of one node when the run is
  // whole blocks.
  double run_time = std::numeric_limits<double>::infinity();
  float run_level = std::numeric_limits<float>::infinity();
  if (w >= kBlock) {
    const std::size_t node = run_node(list.tree, a, w);
    run_time = list.tree.time[node];
    run_level = list.tree.level[node];
  }
  std::size_t from = a;
  for (std::size_t y = j; y < b; ++y) {
    if (!(list.keys[y].time < run_time) || !(list.keys[y].level < run_level)) break;
    const std::size_t place = first_after(list.tree, list.keys, from, j, list.keys[y]);
    if (place == j) break;
    places.push_back(place);
    from = place;
  }
  if (places.empty()) return;
  const std::size_t first = places.front();
  const std::size_t moved = places.size();
  const std::size_t last = j + moved;
  // The moved records are put aside; then each stretch of the earlier run,
  // from the last back, moves right by the number of records placed before
  // it, and the moved record placed before it goes in front.
  scratch.keys.assign(list.keys.begin() + static_cast<std::ptrdiff_t>(j),
                      list.keys.begin() + static_cast<std::ptrdiff_t>(last));
  scratch.records.assign(list.records.begin() + static_cast<std::ptrdiff_t>(j),
                         list.records.begin() + static_cast<std::ptrdiff_t>(last));
  std::size_t end = j;
  for (std::size_t t = moved; t-- > 0;) {
    const auto begin = static_cast<std::ptrdiff_t>(places[t]);
    const auto stop = static_cast<std::ptrdiff_t>(end);
    const auto shift = static_cast<std::ptrdiff_t>(t + 1);
    std::copy_backward(list.keys.begin() + begin, list.keys.begin() + stop,
                       list.keys.begin() + stop + shift);
    std::copy_backward(list.records.begin() + begin, list.records.begin() + stop,
                       list.records.begin() + stop + shift);
    list.keys[places[t] + t] = scratch.keys[t];
    list.records[places[t] + t] = scratch.records[t];
    end = places[t];
  }
  update_tree(list.tree, list.keys, first, last);
  scratch.changed.emplace_back(first, last);
  // A new first record of the run [a, b) is the first record of the later
  // run of the merge at a.
  if (first == a && a > 0) scratch.pending.insert(merge_id(a));
}

void renew_moving(KeyedList& list, std::size_t j) {
  const char moves = merge_moves(list, j) ? 1 : 0;
  if (moves == list.is_moving[j]) return;
  list.is_moving[j] = moves;
  if (moves) {
    list.moving.insert(merge_id(j));
  } else {
    list.moving.erase(merge_id(j));
  }
}

// Appends the record of the given key and sorts the list as sort_records
// would: the merges that can move records are made in the sort's order,
// and the moving positions renewed where records changed places. A position
// is affected when its record or a record of its earlier run changed.
void append_and_sort(KeyedList& list, const OrderKey& added, std::uint32_t record,
                     MergeScratch& scratch) {
  const std::size_t j_new = list.keys.size();
  list.keys.push_back(added);
  list.records.push_back(record);
  list.is_moving.push_back(0);
  const std::size_t n = list.keys.size();
  if (n > list.tree.leaves * kBlock) {
    build_tree(list.tree, list.keys);
  } else {
    update_tree(list.tree, list.keys, j_new, n);
  }
  const bool new_merge_moves = j_new > 0 && merge_moves(list, j_new);
  // When no merge was moving and the new record's own merge moves nothing,
  // the sort leaves the list as it stands; and no other position's status
  // changes, since the new record, the last, lies in no position's earlier
  // run. Records that arrive in order all take this way.
  if (!new_merge_moves && list.moving.empty()) return;
  scratch.changed.clear();
  scratch.pending = list.moving;
  if (new_merge_moves) scratch.pending.insert(merge_id(j_new));
  while (!scratch.pending.empty()) {
    const std::uint64_t id = *scratch.pending.begin();
    scratch.pending.erase(scratch.pending.begin());
    merge_at(list, static_cast<std::size_t>(id & ((std::uint64_t{1} << 40) - 1)), n, scratch);
  }
  scratch.changed.emplace_back(j_new, n);
  // The merges' stretches overlap and nest: each position is renewed once.
  std::vector<std::pair<std::size_t, std::size_t>>& changed = scratch.changed;
  std::sort(changed.begin(), changed.end());
  std::vector<std::size_t>& beyond = scratch.places;
  beyond.clear();
  for (std::size_t c = 0; c < changed.size();) {
    const std::size_t first = changed[c].first;
    std::size_t last = changed[c].second;
    for (++c; c < changed.size() && changed[c].first <= last; ++c) {
      last = std::max(last, changed[c].second);
    }
    for (std::size_t j = std::max<std::size_t>(first, 1); j < last; ++j) renew_moving(list, j);
    // Past the stretch, one position per run width has it in its earlier run.
    for (std::size_t w = 1; w < n; w *= 2) {
      const std::size_t m = 2 * w;
      const std::size_t j = last <= w ? w : (last - w + m - 1) / m * m + w;
      if (j < n && j - w < last) beyond.push_back(j);
    }
  }
  std::sort(beyond.begin(), beyond.end());
  beyond.erase(std::unique(beyond.begin(), beyond.end()), beyond.end());
  for (std::size_t j : beyond) renew_moving(list, j);
}

// The order of one group's records as the sort after each append leaves it.
struct GroupOrder {
  FieldGroup* group = nullptr;
  // The records, in the group's list in arrival order until they are put
  // in the order found.
  std::vector<Records::iterator> records;
  KeyedList list;
};

void start_group(GroupOrder& order, const FieldRecord& record) {
  order.records.push_back(order.group->records.insert(order.group->records.end(), record));
  order.list.keys.push_back(order_key_of(record));
  order.list.records.push_back(0);
  order.list.is_moving.push_back(0);
  build_tree(order.list.tree, order.list.keys);
}

void append_record(GroupOrder& order, const FieldRecord& record, MergeScratch& scratch) {
  KeyedList& list = order.list;
  const auto index = static_cast<std::uint32_t>(order.records.size());
  order.records.push_back(order.group->records.insert(order.group->records.end(), record));
  if (list.keys.size() < kLongestPlacedList) {
    append_and_sort(list, order_key_of(record), index, scratch);
    return;
  }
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
         a.hybrid_b == b.hybrid_b;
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
  record.processing_code = int_word(entry, LBPROC);
  record.missing_value = real_word(entry, BMDI);
  record.scale = real_word(entry, BMKS);
  return record;
}

// The indexes of a field list being built, record after record.
struct FieldListBuilder::State {
  FieldList* field_list = nullptr;
  // The groups in list order, and the candidates for a record by its key.
  std::vector<GroupOrder> groups;
  std::unordered_map<GroupKey, CandidateGroups, EqualityKeyHash> candidates;
  GroupKey last_group_key;
  CandidateGroups* last_candidates = nullptr;  // of last_group_key
  TimeLevelNumbers numbers;
  MergeScratch scratch;  // the sort's, shared by all groups
};

FieldListBuilder::FieldListBuilder(FieldList& field_list) : state_(std::make_unique<State>()) {
  state_->field_list = &field_list;
}

FieldListBuilder::~FieldListBuilder() = default;

void FieldListBuilder::add(const FieldRecord& record) {
  State& s = *state_;
  // A record whose key holds a NaN matches no group, and no record
  // matches a group it starts. Records come in runs of one key, so the
  // last key's candidates are tried before the table (its values stay
  // where they are as it grows).
  GroupKey group_key;
  CandidateGroups* matching = nullptr;
  if (group_key_of(record, group_key)) {
    if (s.last_candidates == nullptr || group_key != s.last_group_key) {
      s.last_group_key = group_key;
      s.last_candidates = &s.candidates[group_key];
    }
    matching = s.last_candidates;
  }
  // A record whose time or level holds a NaN repeats no record, so the
  // first matching group takes it.
  std::uint64_t time_level = 0;
  const bool comparable = s.numbers.number_of(record, time_level);
  std::size_t holding = 0;
  if (matching != nullptr && comparable) holding = matching->take(time_level);

  if (matching != nullptr && holding < matching->groups.size()) {
    append_record(s.groups[matching->groups[holding]], record, s.scratch);
    return;
  }
  FieldList& field_list = *s.field_list;
  field_list.emplace_back();
  GroupOrder order;
  order.group = &field_list.back();
  start_group(order, record);
  if (matching != nullptr) matching->groups.push_back(s.groups.size());
  s.groups.push_back(std::move(order));
}

void FieldListBuilder::finish() {
  if (!state_) return;
  for (GroupOrder& order : state_->groups) fill_group(order);
  state_.reset();
}

void build_field_list(const std::vector<std::int32_t>& fixed_header,
                      const std::vector<std::int32_t>& lookup, const float* data_block,
                      FieldList& field_list) {
  build_field_list(fixed_header, lookup.data(), lookup.size(), data_block, field_list);
}

void build_field_list(const std::vector<std::int32_t>& fixed_header, const std::int32_t* lookup,
                      std::size_t lookup_words, const float* data_block, FieldList& field_list) {
  const std::int32_t lookup_count = fixhd(fixed_header, FIXHD_LOOKUP_COUNT);
  const std::int64_t entry_length = fixhd(fixed_header, FIXHD_LOOKUP_ENTRY_LENGTH);
  const std::int32_t data_start = fixhd(fixed_header, FIXHD_DATA_START);
  if (lookup_count <= 0 || entry_length < kLookupEntryWords) return;

  FieldListBuilder builder(field_list);
  for (std::int64_t k = 0; k < lookup_count; ++k) {
    // Only entries that the table holds in full are read.
    const std::int64_t first_word = k * entry_length;
    if (first_word + kLookupEntryWords > static_cast<std::int64_t>(lookup_words)) break;
    FieldRecord record = make_field_record(lookup + first_word, data_block, data_start);
    record.entry_index = static_cast<std::int32_t>(k);
    builder.add(record);
    // A mapped table goes back to the system as its entries are used up, so
    // that the table of many fields and their records are not held at once.
    release_input_pages(lookup + first_word, static_cast<std::size_t>(entry_length) * 4);
  }
  builder.finish();
}

}  // namespace tv
