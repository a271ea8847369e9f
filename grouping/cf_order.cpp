// The order of each group's records under the CF option.
#include "grouping/cf_order.h"

#include <cmath>

#include "grouping/cf_minutes.h"

namespace tv {

namespace {

// A strict weak order on levels: NaN after every number.
bool level_before(float a, float b, bool falling) {
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return falling ? a > b : a < b;
}

}  // namespace

void order_records_for_cf(FieldList& field_list) {
  for (FieldGroup& group : field_list) {
    if (group.records.size() < 2) continue;
    const FieldRecord& first = group.records.front();
    const bool processed = is_time_processed(first.processing_code);
    const bool falling = levels_fall(first.level.vertical_code);
    group.records.sort([&](const FieldRecord& a, const FieldRecord& b) {
      const double ta = cf_time(a.time, processed).value;
      const double tb = cf_time(b.time, processed).value;
      if (ta != tb) return ta < tb;
      return level_before(a.level.value, b.level.value, falling);
    });
  }
}

}  // namespace tv
