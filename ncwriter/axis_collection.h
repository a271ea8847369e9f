// The distinct time axes, vertical axes and grids of the groups, numbered.
#pragma once

#include <cstdint>
#include <vector>

#include "grouping/field_list.h"

namespace tv {

struct TimeAxis {
  std::vector<TimeSpec> times;
  std::int32_t number = 0;
};

struct ZAxis {
  std::vector<LevelSpec> levels;
  std::int32_t number = 0;
};

// Each sets the matching number in every group of field_list.
std::vector<TimeAxis> collect_time_axes(FieldList& field_list);
std::vector<GridSpec> collect_grids(FieldList& field_list);
std::vector<ZAxis> collect_z_axes(FieldList& field_list);

}  // namespace tv
