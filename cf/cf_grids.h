// Horizontal grids under the CF option: the true coordinates of rotated
// grids in double precision, and the bounds of every grid's cells.
#pragma once

#include <vector>

#include "cf/cf_values.h"
#include "common/packing_mode.h"
#include "writer/extra_data.h"
#include "writer/group_output.h"

class NcFile;

namespace tv {

struct ExactPosition {
  double latitude = 0;
  double longitude = 0;  // in [0, 360)
};

// One rotated position to a true one, in degrees, all in double precision,
// by the rotation that the grid mapping's pole describes (the rotated
// meridian 0 lies on the true meridian pole_longitude - 180).
ExactPosition exact_rotated_to_true(double rotated_latitude, double rotated_longitude,
                                    double pole_latitude, double pole_longitude);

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
                                     const InputWordsSource& input_words);

// Fills a rotated grid's true coordinates from exact_rotated_to_true at the
// points of axes, so the writer takes these in place of the single-precision
// ones. Other grids are left as they are.
void fill_exact_true_coordinates(OutputGrid& output, const CfGridAxes& axes);

// For every grid, in the layout of mode (a block spans its three points'
// cells): "bounds" on its latitude and longitude axes and the bounds
// variables (latitude + g + "_bnds" over (latitude, bnds), the same for
// longitude), latitudes clipped to +-90; for a rotated grid also the corners
// of its cells in true coordinates, counterclockwise, over (latitude,
// longitude, vertices), each corner's longitude within 180 degrees of its
// cell's. An axis from vectors also gets its values from them. The values
// are queued in pending. False when a netCDF call fails.
bool define_grid_bounds(NcFile& file, const std::vector<OutputGrid>& grids,
                        const std::vector<CfGridAxes>& axes, PackingMode mode, CfPending& pending);

}  // namespace tv
