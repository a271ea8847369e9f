// The levels of the records under the CF option.
#include "cf/cf_level_kinds.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <vector>

#include "form/header_meaning.h"
#include "grouping/equality_keys.h"

namespace tv {

namespace {

// The level of a record as the CF output writes it; false when it is kept.
bool cf_level(const std::int32_t* entry, LevelSpec& level) {
  const LevelMeaning meaning = level_meaning(entry);
  const std::int32_t pseudo = pseudo_level(entry);
  const bool without_value =
      meaning.kind == LevelKind::none || meaning.kind == LevelKind::single || meaning.implied;
  if (pseudo != 0 && without_value) {
    level = {kCfPseudoLevel, static_cast<float>(pseudo), 0, 0};
    return true;
  }
  switch (meaning.kind) {
    case LevelKind::none:
      level = {kCfNoLevel, 0, 0, 0};
      return true;
    case LevelKind::single:
      // The format's own code when it names the level, else the surface.
      if (level.vertical_code < 128) level.vertical_code = kCfSurface;
      level.value = 0;
      level.hybrid_a = 0;
      level.hybrid_b = 0;
      return true;
    case LevelKind::soil_level:
      level = {kCfSoilLevelNumber, static_cast<float>(meaning.value), 0, 0};
      return true;
    case LevelKind::height:
      if (!meaning.implied) return false;
      level = {1, static_cast<float>(meaning.value), 0, 0};
      return true;
    default:
      return false;
  }
}

// True when two records of the group share a time and a level, so that one
// would take the other's place in the output.
bool has_repeats(const FieldGroup& group) {
  using Key = std::array<std::uint32_t, TimeKey().words.size() + LevelKey().words.size()>;
  std::vector<Key> keys;
  keys.reserve(group.records.size());
  for (const FieldRecord& record : group.records) {
    TimeKey time;
    LevelKey level;
    // A NaN equals nothing: such a record repeats none.
    if (!time_key(record.time, time) || !level_key(record.level, level)) continue;
    Key key;
    std::copy(time.words.begin(), time.words.end(), key.begin());
    std::copy(level.words.begin(), level.words.end(), key.begin() + time.words.size());
    keys.push_back(key);
  }
  std::sort(keys.begin(), keys.end());
  return std::adjacent_find(keys.begin(), keys.end()) != keys.end();
}

bool same_group_key(const FieldRecord& a, const FieldRecord& b) {
  return a.time.period_hours == b.time.period_hours && same_grid(a.grid, b.grid) &&
         a.field_code == b.field_code && a.stash_code == b.stash_code &&
         a.level.vertical_code == b.level.vertical_code && a.processing_code == b.processing_code;
}

bool shares_a_time_and_level(const FieldGroup& a, const FieldGroup& b) {
  for (const FieldRecord& x : a.records) {
    for (const FieldRecord& y : b.records) {
      if (same_time(x.time, y.time) && same_level(x.level, y.level)) return true;
    }
  }
  return false;
}

}  // namespace

void apply_cf_levels(FieldList& field_list, const FieldSource& source) {
  if (source.header == nullptr) return;
  bool pseudo_levels = false;
  std::vector<LevelSpec> levels;
  for (FieldGroup& group : field_list) {
    levels.clear();
    bool changed = false;
    for (FieldRecord& record : group.records) {
      levels.push_back(record.level);
      const std::int32_t* entry = source.header(source.context, record.entry_index);
      if (entry != nullptr && cf_level(entry, record.level)) changed = true;
    }
    // Levels that the headers tell apart stay apart: a group whose new
    // levels would put two records in one place keeps the old ones.
    if (changed && has_repeats(group)) {
      auto level = levels.begin();
      for (FieldRecord& record : group.records) record.level = *level++;
    }
    for (const FieldRecord& record : group.records) {
      pseudo_levels = pseudo_levels || record.level.vertical_code == kCfPseudoLevel;
    }
  }
  if (!pseudo_levels) return;
  // Groups of pseudo-levels join the first earlier group they can.
  for (auto later = field_list.begin(); later != field_list.end();) {
    const bool pseudo =
        !later->records.empty() && later->records.front().level.vertical_code == kCfPseudoLevel;
    bool joined = false;
    for (auto earlier = field_list.begin(); pseudo && earlier != later; ++earlier) {
      if (earlier->records.empty() ||
          !same_group_key(earlier->records.front(), later->records.front()) ||
          shares_a_time_and_level(*earlier, *later)) {
        continue;
      }
      earlier->records.splice(earlier->records.end(), later->records);
      joined = true;
      break;
    }
    later = joined ? field_list.erase(later) : std::next(later);
  }
}

}  // namespace tv
