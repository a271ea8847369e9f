// Placeholder: field records and groups.
#include "umfile/field_list.h"

namespace tv {
bool same_grid(const GridSpec&, const GridSpec&) { return false; }
bool same_time(const TimeSpec&, const TimeSpec&) { return false; }
bool same_level(const LevelSpec&, const LevelSpec&) { return false; }
bool goes_before(const FieldRecord&, const FieldRecord&) { return false; }
bool group_accepts(const FieldGroup&, const FieldRecord&) { return false; }
FieldRecord make_field_record(const std::int32_t*, const float*, std::int32_t) { return {}; }
void build_field_list(const std::vector<std::int32_t>&, const std::vector<std::int32_t>&,
                      const float*, FieldList&) {}
}  // namespace tv
