// The order of a group's records as the sort after each append leaves it,
// found without sorting the group again.
#include "grouping/record_order.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <list>
#include <unordered_map>

#include "form/model_date.h"

namespace tv {

namespace {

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

OrderKey order_key_of(const FieldRecord& record) {
  const float level = record.level.value;
  return {day_offset(record.time.start) * 24,
          levels_fall(record.level.vertical_code) ? -level : level};
}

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

}  // namespace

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

void fill_group(GroupOrder& order) {
  Records sorted;
  for (std::uint32_t r : order.list.records) {
    sorted.splice(sorted.end(), order.group->records, order.records[r]);
  }
  order.group->records.swap(sorted);
  order.records.clear();
}

}  // namespace tv
