// Horizontal grids under the CF option: exact true coordinates and bounds.
#include "ncwriter/cf_grids.h"

#include <netcdfcpp.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "common/int_to_text.h"
#include "ncwriter/horizontal_axes.h"
#include "ncwriter/nc_checked.h"

namespace tv {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRadians = kPi / 180;

// Brings an angle into 0 up to but not including 360. fmod keeps the sign of its argument, so -30
// stays -30 and becomes 330 by the addition.
double wrap_360(double degrees) {
  if (!std::isfinite(degrees)) return degrees;
  double x = std::fmod(degrees, 360.0);
  if (x < 0) x += 360;
  // A tiny negative angle such as -1e-20 rounds to exactly 360 when 360 is added, and is returned
  // as 0.
  return x >= 360 ? 0 : x;
}

// The longitude brought within 180 degrees of centre.
double near(double longitude, double centre) {
  // Without this return an infinite longitude would never leave the loops below, as subtracting
  // 360 does not change it. For finite values, 359.5 near a centre of 0.25 becomes -0.5.
  if (!std::isfinite(longitude) || !std::isfinite(centre)) return longitude;
  while (longitude - centre > 180) longitude -= 360;
  while (centre - longitude > 180) longitude += 360;
  return longitude;
}

// One axis of the output: the centre of each point and the half-width of
// its cell in the layout (a block spans three input points).
struct AxisCells {
  std::vector<double> centres;
  // Carries the sign of the step, so it is negative on an axis that runs downwards.
  double half_width = 0;
};

AxisCells axis_cells(const std::vector<float>& input_centres, double step, Layout layout) {
  AxisCells cells;
  const std::int64_t length =
      layout_length(layout, static_cast<std::int32_t>(input_centres.size()));
  for (std::int64_t m = 0; m < length; ++m) {
    const auto k = static_cast<std::size_t>(layout_input_index(layout, m));
    // The layout decides which input point is the centre of output point m; an index outside the
    // input adds no centre.
    if (k < input_centres.size()) cells.centres.push_back(input_centres[k]);
  }
  // A step of 2.5 gives 1.25 for single points and 3.75 for blocks.
  cells.half_width = (layout == Layout::block ? 1.5 : 0.5) * step;
  return cells;
}

// Bounds of each cell, [centre - half width, centre + half width], which
// follows the direction of the axis.
std::vector<double> axis_bounds(const AxisCells& cells, bool clip_latitudes) {
  // A flat list of pairs, one pair per centre, matching the counts that define_axis_bounds queues
  // with it.
  std::vector<double> bounds;
  for (double centre : cells.centres) {
    double lower = centre - cells.half_width;
    double upper = centre + cells.half_width;
    // A row centred on a pole would reach past it: centre 90 with a half width of -1.25 gives
    // 91.25 and 88.75, clipped to 90 and 88.75.
    if (clip_latitudes) {
      lower = std::clamp(lower, -90.0, 90.0);
      upper = std::clamp(upper, -90.0, 90.0);
    }
    bounds.push_back(lower);
    bounds.push_back(upper);
  }
  return bounds;
}

// Defines the bounds variable, links it to its axis and queues the values in pending instead of
// writing them here. The axis variable and its dimension must already be in the file under
// axis_name. Nothing is queued unless every definition succeeded.
bool define_axis_bounds(NcFile& file, const std::string& axis_name, const AxisCells& cells,
                        bool clip, CfPending& pending) {
  // While this object lives, a failed netCDF call neither prints nor ends the program, so a
  // missing name comes back as a null pointer that can be tested.
  NcError silent(NcError::silent_nonfatal);
  NcVar* axis = file.get_var(axis_name.c_str());
  NcDim* dimension = file.get_dim(axis_name.c_str());
  if (axis == nullptr || dimension == nullptr) return false;
  const std::string name = axis_name + "_bnds";
  NcVar* bounds =
      add_variable(file, name, axis->type(), {dimension, shared_dimension(file, "bnds", 2)});
  if (bounds == nullptr || !add_text_attribute(*axis, "bounds", name)) return false;
  pending.push_back({bounds, axis_bounds(cells, clip), {cells.centres.size(), 2}});
  return true;
}

// The corners of every cell of a rotated grid in true coordinates.
bool define_corner_bounds(NcFile& file, const GridSpec& grid, const std::string& suffix,
                          const AxisCells& rows, const AxisCells& columns, CfPending& pending) {
  NcError silent(NcError::silent_nonfatal);
  // The true coordinates are found by name, so they must be defined before this runs.
  NcVar* true_latitude = file.get_var(("global_latitude" + suffix).c_str());
  NcVar* true_longitude = file.get_var(("global_longitude" + suffix).c_str());
  NcDim* row_dim = file.get_dim(("latitude" + suffix).c_str());
  NcDim* column_dim = file.get_dim(("longitude" + suffix).c_str());
  NcDim* vertices = shared_dimension(file, "vertices", 4);
  if (true_latitude == nullptr || true_longitude == nullptr) return false;
  const std::string latitude_name = "global_latitude" + suffix + "_bnds";
  const std::string longitude_name = "global_longitude" + suffix + "_bnds";
  NcVar* latitude_bounds =
      add_variable(file, latitude_name, ncFloat, {row_dim, column_dim, vertices});
  NcVar* longitude_bounds =
      add_variable(file, longitude_name, ncFloat, {row_dim, column_dim, vertices});
  if (latitude_bounds == nullptr || longitude_bounds == nullptr ||
      !add_text_attribute(*true_latitude, "bounds", latitude_name) ||
      !add_text_attribute(*true_longitude, "bounds", longitude_name)) {
    return false;
  }
  // Values are laid out by row, then column, then corner, the order of the variables' dimensions;
  // the loops below must keep that nesting.
  CfValues latitudes{latitude_bounds, {}, {rows.centres.size(), columns.centres.size(), 4}};
  CfValues longitudes{longitude_bounds, {}, latitudes.counts};
  // Steps may be negative, and the corner order below holds only if the half widths are positive.
  const double row_half = std::fabs(rows.half_width);
  const double column_half = std::fabs(columns.half_width);
  for (double y : rows.centres) {
    for (double x : columns.centres) {
      // The centre is needed only for its longitude, the reference that the four corners are kept
      // close to.
      const ExactPosition centre =
          exact_rotated_to_true(y, x, grid.pole_latitude, grid.pole_longitude);
      // South-west, south-east, north-east, north-west: counterclockwise in
      // the rotated plane, and the rotation keeps the sense.
      const double corner_y[4] = {y - row_half, y - row_half, y + row_half, y + row_half};
      const double corner_x[4] = {x - column_half, x + column_half, x + column_half,
                                  x - column_half};
      for (int k = 0; k < 4; ++k) {
        // A rotated latitude beyond 90 would come out on the far side of the rotated pole, so it
        // is held at the pole. Longitudes need no such limit because sine and cosine are periodic.
        const ExactPosition corner =
            exact_rotated_to_true(std::clamp(corner_y[k], -90.0, 90.0), corner_x[k],
                                  grid.pole_latitude, grid.pole_longitude);
        latitudes.values.push_back(corner.latitude);
        // Corner longitudes arrive wrapped to 0 to 360, so a cell across the zero meridian could
        // have corners at 359.5 and 0.5. Moving them near the centre keeps the cell in one piece,
        // and a bound may then lie below 0 or above 360.
        longitudes.values.push_back(near(corner.longitude, centre.longitude));
      }
    }
  }
  pending.push_back(std::move(latitudes));
  pending.push_back(std::move(longitudes));
  return true;
}

}  // namespace

// Takes and returns degrees, with the longitude in 0 to 360. The position is turned as a unit
// vector: for a pole at 37.5, 177.5 the rotated origin has c = 1 and y = z = 0, so north is cos
// 37.5, the latitude 52.5 and the longitude 0 + 177.5 - 180, wrapped to 357.5.
ExactPosition exact_rotated_to_true(double rotated_latitude, double rotated_longitude,
                                    double pole_latitude, double pole_longitude) {
  const double phi_r = rotated_latitude * kRadians;
  const double lambda_r = rotated_longitude * kRadians;
  const double phi_p = pole_latitude * kRadians;
  // The rotated position's east (y), along the rotated meridian 0 (c) and
  // towards the rotated pole (z), turned by the pole's latitude.
  const double c = std::cos(phi_r) * std::cos(lambda_r);
  const double y = std::cos(phi_r) * std::sin(lambda_r);
  const double z = std::sin(phi_r);
  const double north = std::cos(phi_p) * c + std::sin(phi_p) * z;
  const double across = std::sin(phi_p) * c - std::cos(phi_p) * z;
  // Rounding can push the sum slightly past 1, where asin would return NaN.
  const double latitude = std::asin(std::clamp(north, -1.0, 1.0)) / kRadians;
  // atan2 finds the quadrant from both signs. The 180 is taken off because the rotated meridian 0
  // points away from the pole's own meridian.
  const double longitude = std::atan2(y, across) / kRadians + pole_longitude - 180;
  return {latitude, wrap_360(longitude)};
}

// Replaces the true coordinates of a rotated grid, row by row with longitude varying fastest; an
// unrotated grid is left untouched.
void fill_exact_true_coordinates(OutputGrid& output) {
  const GridSpec& grid = output.grid;
  if (!is_rotated(grid)) return;
  const std::vector<float> latitudes = grid_latitudes(grid);
  const std::vector<float> longitudes = grid_longitudes(grid);
  output.true_latitudes.clear();
  output.true_longitudes.clear();
  for (float y : latitudes) {
    for (float x : longitudes) {
      const ExactPosition p = exact_rotated_to_true(y, x, grid.pole_latitude, grid.pole_longitude);
      // The rotation runs in double, and rounding to float happens only on storing.
      output.true_latitudes.push_back(static_cast<float>(p.latitude));
      output.true_longitudes.push_back(static_cast<float>(p.longitude));
    }
  }
}

// Must run once the coordinate variables exist, since both helpers look them up by name and number
// suffix. A failure stops at once, leaving what earlier grids defined and queued in place.
bool define_grid_bounds(NcFile& file, const std::vector<OutputGrid>& grids, PackingMode mode,
                        CfPending& pending) {
  const Layout layout = layout_of(mode);
  for (const OutputGrid& output : grids) {
    const GridSpec& grid = output.grid;
    const std::string suffix = int_to_text(output.number);
    const AxisCells rows = axis_cells(grid_latitudes(grid), grid.latitude_step, layout);
    const AxisCells columns = axis_cells(grid_longitudes(grid), grid.longitude_step, layout);
    const bool rotated = is_rotated(grid);
    if (!define_axis_bounds(file, "latitude" + suffix, rows, !rotated, pending) ||
        !define_axis_bounds(file, "longitude" + suffix, columns, false, pending)) {
      return false;
    }
    // A rotated grid gets corner bounds besides its axis bounds, because its cells are not
    // rectangles in true latitude and longitude and need four vertices.
    if (rotated && !define_corner_bounds(file, grid, suffix, rows, columns, pending)) return false;
  }
  return true;
}

}  // namespace tv
