// The rules by which field records are gathered into the groups that become
// output variables, each group's records kept in time and level order, and
// the building of a field list record by record.
#include "grouping/field_list.h"

#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "grouping/equality_keys.h"
#include "grouping/group_candidates.h"
#include "grouping/record_order.h"

namespace tv {

namespace {

bool same_date(const ModelDate& a, const ModelDate& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
         a.minute == b.minute && a.day_number == b.day_number;
}

}  // namespace

bool levels_fall(std::int32_t vertical_code) {
  return vertical_code == 8 || vertical_code == 9 || vertical_code == 10;
}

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
  if (levels_fall(a.level.vertical_code)) return a.level.value > b.level.value;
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

}  // namespace tv
