// The writer's own state of each group and each grid: which axes and grid a
// group's variable lies on, the variable once defined, and a rotated grid's
// true coordinates once computed. The grouping's types hold only what the
// input says; these hold what the writer makes of it.
#pragma once

#include <cstdint>
#include <vector>

#include "grouping/field_list.h"

class NcVar;

namespace tv {

// One per group, in the order of the field list.
struct GroupOutput {
  NcVar* nc_variable = nullptr;
  std::int32_t time_axis = -1;
  std::int32_t z_axis = -1;
  std::int32_t grid_number = -1;
};

using GroupOutputs = std::vector<GroupOutput>;

// A distinct grid of the output with its number.
struct OutputGrid {
  GridSpec grid;
  std::int32_t number = -1;
  // row_count x column_count true coordinates, row-major; filled only for
  // the rotated grids, when their axes are written.
  std::vector<float> true_longitudes;
  std::vector<float> true_latitudes;
};

}  // namespace tv
