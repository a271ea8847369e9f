// Horizontal grids under the CF option: the points of their axes and the
// bounds of every grid's cells. A rotated grid is its rotated axes and its
// grid mapping, from which readers compute the true coordinates.
#pragma once

#include <vector>

#include "cf/cf_values.h"
#include "common/packing_mode.h"
#include "source/field_source.h"
#include "writer/axis_points.h"
#include "writer/group_output.h"

class NcFile;

namespace tv {

// The points of a grid's rows and columns in the input: a step of 0 (BDY or
// BDX, a variable-resolution grid) takes the y or x vector of the extra data
// of the grid's first field when it has one point per row or column, with
// its edge vectors; every other axis is regular. The latitudes of a regular
// grid that is not rotated are computed in double precision, and end at a
// pole where they come within a ten-thousandth of a step of it. The axes
// marked written replace the values of the default output.
struct CfGridAxes {
  AxisPoints rows;
  AxisPoints columns;
  bool rows_written = false;
  bool columns_written = false;
};

// One per grid, from the first record of the first group on each (outputs:
// one per group).
std::vector<CfGridAxes> cf_grid_axes(const std::vector<OutputGrid>& grids,
                                     const FieldList& field_list, const GroupOutputs& outputs,
                                     const FieldSource& source);

// For every grid, in the layout of mode (a block spans its three points'
// cells): "bounds" on its latitude and longitude axes and the bounds
// variables (latitude + g + "_bnds" over (latitude, bnds), the same for
// longitude), latitudes clipped to +-90 unless the grid is rotated. An axis
// from vectors also gets its values from them. The values are queued in
// pending. False when a netCDF call fails.
bool define_grid_bounds(NcFile& file, const std::vector<OutputGrid>& grids,
                        const std::vector<CfGridAxes>& axes, PackingMode mode, CfPending& pending);

}  // namespace tv
