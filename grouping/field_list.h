// Field records and the groups of them that become output variables: what
// a record holds, the rules that gather records into groups, and the builder
// that gathers them as they come.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "form/model_date.h"

namespace tv {

struct GridSpec {
  float zeroth_latitude = 0;
  float zeroth_longitude = 0;
  float latitude_step = 0;
  float longitude_step = 0;
  float pole_latitude = 0;
  float pole_longitude = 0;
  std::int32_t row_count = 0;
  std::int32_t column_count = 0;
  std::int32_t grid_code = 0;
};

struct TimeSpec {
  std::int32_t time_code = 0;
  ModelDate start;
  ModelDate end;
  float period_hours = 0;
};

// The reference pressure of hybrid levels (LBVC 9), 100000 Pa, follows from
// the vertical code and is not held.
struct LevelSpec {
  std::int32_t vertical_code = 0;
  float value = 0;
  float hybrid_a = 0;
  float hybrid_b = 0;
};

// One per field in use, so it holds only what the grouping and the writer
// read, the pointer first so that no padding follows the specs (152 bytes).
struct FieldRecord {
  // row_count x column_count words of the field, row after row, where a
  // list made without an input keeps them; not owned. The sources of the
  // inputs leave it null: they give each record's values by its entry.
  const float* data = nullptr;
  GridSpec grid;
  TimeSpec time;
  LevelSpec level;
  // 0-based index of the lookup entry in use that the record comes from.
  std::int32_t entry_index = -1;
  std::int32_t field_code = 0;
  std::int32_t data_type = 0;
  std::int32_t stash_code = 0;
  std::int32_t processing_code = 0;
  float missing_value = 0;
  float scale = 0;
};

struct FieldGroup {
  std::list<FieldRecord> records;
};

using FieldList = std::list<FieldGroup>;

bool same_grid(const GridSpec& a, const GridSpec& b);
bool same_time(const TimeSpec& a, const TimeSpec& b);
bool same_level(const LevelSpec& a, const LevelSpec& b);

// Pressure and hybrid levels (LBVC 8, 9, 10) are ordered from the largest
// value down, every other level type from the smallest up.
bool levels_fall(std::int32_t vertical_code);

// True when record a is to be placed ahead of record b.
bool goes_before(const FieldRecord& a, const FieldRecord& b);

bool group_accepts(const FieldGroup& group, const FieldRecord& record);

// Gathers records into the empty field_list as they come, in lookup order,
// exactly as build_field_list gathers the entries of one table: so the
// records of many tables are grouped without the tables being joined first.
// The list is complete once finish has been called; the indexes it keeps
// until then are released by finish.
class FieldListBuilder {
 public:
  explicit FieldListBuilder(FieldList& field_list);
  ~FieldListBuilder();
  FieldListBuilder(const FieldListBuilder&) = delete;
  FieldListBuilder& operator=(const FieldListBuilder&) = delete;

  // The next record; its entry_index is set.
  void add(const FieldRecord& record);
  void finish();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace tv
