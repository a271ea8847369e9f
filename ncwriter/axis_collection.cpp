// Placeholder: axis collection.
#include "ncwriter/axis_collection.h"

namespace tv {
std::vector<TimeAxis> collect_time_axes(FieldList&) { return {}; }
std::vector<GridSpec> collect_grids(FieldList&) { return {}; }
std::vector<ZAxis> collect_z_axes(FieldList&) { return {}; }
}  // namespace tv
