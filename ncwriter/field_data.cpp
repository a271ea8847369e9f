// Placeholder: field data.
#include "ncwriter/field_data.h"

namespace tv {
PackingParameters compute_packing(const FieldGroup&) { return {}; }
std::int16_t pack_value(float, const PackingParameters&) { return 0; }
bool write_float_data(NcFile&, const FieldList&) { return true; }
bool write_packed_data(NcFile&, const FieldList&, const std::vector<PackingParameters>&) {
  return true;
}
bool write_block_packed_data(NcFile&, const FieldList&, const std::vector<PackingParameters>&) {
  return true;
}
}  // namespace tv
