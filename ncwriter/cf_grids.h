// Horizontal grids under the CF option: the true coordinates of rotated
// grids in double precision, and the bounds of every grid's cells.
#pragma once

#include <vector>

#include "common/packing_mode.h"
#include "ncwriter/cf_values.h"
#include "ncwriter/group_output.h"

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

// Fills a rotated grid's true coordinates from exact_rotated_to_true, so the
// writer takes these in place of the single-precision ones. Other grids are
// left as they are.
void fill_exact_true_coordinates(OutputGrid& output);

// For every grid, in the layout of mode: "bounds" on its latitude and
// longitude axes and the bounds variables (latitude + g + "_bnds" over
// (latitude, bnds), the same for longitude), latitudes clipped to +-90; for
// a rotated grid also the corners of its cells in true coordinates,
// counterclockwise, over (latitude, longitude, vertices), each corner's
// longitude within 180 degrees of its cell's. The values are queued in
// pending. False when a netCDF call fails.
bool define_grid_bounds(NcFile& file, const std::vector<OutputGrid>& grids, PackingMode mode,
                        CfPending& pending);

}  // namespace tv
