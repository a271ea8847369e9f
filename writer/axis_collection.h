// The distinct time axes, vertical axes and grids of the groups, numbered.
#pragma once

#include <cstdint>
#include <vector>

#include "grouping/field_list.h"
#include "writer/group_output.h"

namespace tv {

struct TimeAxis {
  std::vector<TimeSpec> times;
  std::int32_t number = 0;
};

struct ZAxis {
  std::vector<LevelSpec> levels;
  std::int32_t number = 0;
};

// Each sets the matching number in the output of every group of field_list;
// outputs is first made one per group if it is not.
std::vector<TimeAxis> collect_time_axes(const FieldList& field_list, GroupOutputs& outputs);
std::vector<OutputGrid> collect_grids(const FieldList& field_list, GroupOutputs& outputs);
std::vector<ZAxis> collect_z_axes(const FieldList& field_list, GroupOutputs& outputs);

}  // namespace tv
