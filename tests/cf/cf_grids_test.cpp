// The corner bounds and exact true coordinates of rotated grids under the CF
// option against the transform evaluated cell by cell, each corner on its
// own, as it was before a grid took its corners from one grid of edges: the
// same bits at every corner, in every layout, for edges that neighbours
// share, edges that leave gaps, descending axes and rows past the poles.
#include "cf/cf_grids.h"

#include <gtest/gtest.h>
#include <netcdfcpp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/writer/scratch_output.h"
#include "writer/horizontal_axes.h"

namespace tv {
namespace {

// Compares the true coordinates and cell corners of rotated grids with a plain transform evaluated
// afresh at each point. Synthetic axes are put into a grid, which then takes two paths: its
// centres are transformed and compared as floats, and its corners are defined in a scratch netCDF
// file and compared bit for bit. The corner values are read from the pending list, not from the
// file. Each grid is run in three packing modes, whose layout decides which input points become
// output cells. The order of operations in the reference matters, since another order could round
// differently.
constexpr double kPi = 3.14159265358979323846;
constexpr double kRadians = kPi / 180;

// Brings an angle into 0 up to but not including 360. std::fmod keeps the sign of its argument, so
// -10 stays -10 and then becomes 350.
double wrap_360(double degrees) {
  if (!std::isfinite(degrees)) return degrees;
  double x = std::fmod(degrees, 360.0);
  if (x < 0) x += 360;
  // A tiny negative remainder such as -1e-20 rounds to exactly 360 when 360 is added, and that
  // must come out as 0.
  return x >= 360 ? 0 : x;
}

// Moves a longitude by whole turns until it is at most 180 degrees from the centre: 359 beside a
// centre of 1 becomes -1. A difference of exactly 180 is left as it is.
double near(double longitude, double centre) {
  // An infinite value would never leave the loops below, because adding or subtracting 360 does
  // not change it.
  if (!std::isfinite(longitude) || !std::isfinite(centre)) return longitude;
  while (longitude - centre > 180) longitude -= 360;
  while (centre - longitude > 180) longitude += 360;
  return longitude;
}

// The exact transform, every term at every point.
ExactPosition reference_position(double rotated_latitude, double rotated_longitude,
                                 double pole_latitude, double pole_longitude) {
  const double phi_r = rotated_latitude * kRadians;
  const double lambda_r = rotated_longitude * kRadians;
  const double phi_p = pole_latitude * kRadians;
  // c, y and z are the point's Cartesian components on the unit sphere; the next two lines turn
  // them about the y axis, which is why y enters the longitude unchanged.
  const double c = std::cos(phi_r) * std::cos(lambda_r);
  const double y = std::cos(phi_r) * std::sin(lambda_r);
  const double z = std::sin(phi_r);
  const double north = std::cos(phi_p) * c + std::sin(phi_p) * z;
  const double across = std::sin(phi_p) * c - std::cos(phi_p) * z;
  // Rounding can carry the sine just past 1 at a pole, where std::asin would give NaN.
  const double latitude = std::asin(std::clamp(north, -1.0, 1.0)) / kRadians;
  // With the pole at latitude 90 and longitude 180, the rotated point 0, 0 gives an angle of 0,
  // and 0 + 180 - 180 leaves it at longitude 0.
  const double longitude = std::atan2(y, across) / kRadians + pole_longitude - 180;
  return {latitude, wrap_360(longitude)};
}

// Comparing the bits as an integer tells 0.0 from -0.0 and lets identical NaNs match, neither of
// which == on doubles does.
std::uint64_t bits(double value) {
  std::uint64_t word;
  std::memcpy(&word, &value, sizeof word);
  return word;
}

// An axis of n cells from first by step, edges half a step away, or with a
// gap of gap degrees between neighbours.
AxisPoints axis(std::size_t n, double first, double step, double gap = 0) {
  AxisPoints points;
  for (std::size_t i = 0; i < n; ++i) {
    const double centre = first + static_cast<double>(i) * step;
    points.centres.push_back(centre);
    // The gap is taken half from each neighbour: with step 1 and gap 0.25, half is 0.375, so the
    // cell at -8 ends at -7.625 and the one at -7 starts at -7.375.
    const double half = std::fabs(step) / 2 - gap / 2;
    // The lower edge faces the previous cell, so on a descending axis it is the larger number:
    // centre 20 with step -0.44 has lower 20.22 and upper 19.78.
    points.lower.push_back(step > 0 ? centre - half : centre + half);
    points.upper.push_back(step > 0 ? centre + half : centre - half);
  }
  return points;
}

struct CornerCase {
  const char* name;
  AxisPoints rows, columns;
  float pole_latitude, pole_longitude;
};

std::vector<CornerCase> corner_cases() {
  // The third case has centres from -95 to 95 and outer edges at -99.75 and 99.75, so whole cells
  // lie beyond the poles. In the last case the edge shared by two cells is computed from two
  // centres, and the two results may differ in their last bits.
  return {
      {"limited area, shared edges", axis(40, -2.2, 0.11), axis(60, 356.01, 0.11), 37.5f, 177.5f},
      {"descending rows", axis(25, 20, -0.44), axis(30, 0, 0.44), 45, 180},
      {"rows past both poles, clamped", axis(21, -95, 9.5), axis(37, -185, 10), 50, 200},
      {"gaps between cells", axis(17, -8, 1, 0.25), axis(19, 100, 1.5, 0.5), -30, 60},
      {"thirds, edges not exact", axis(31, -10.333333333, 1.0 / 3), axis(29, 20.1, 1.0 / 3), 39.25f,
       198},
  };
}

TEST(CfGrids, CornersAndTrueCoordinatesAsEachPointAlone) {
  for (const CornerCase& c : corner_cases()) {
    for (PackingMode mode : {0, 1, 2}) {
      const std::string what = std::string(c.name) + ", mode " + std::to_string(mode);
      const Layout layout = layout_of(mode);
      OutputGrid output;
      output.number = 0;
      output.grid.row_count = static_cast<std::int32_t>(c.rows.centres.size());
      output.grid.column_count = static_cast<std::int32_t>(c.columns.centres.size());
      output.grid.pole_latitude = c.pole_latitude;
      output.grid.pole_longitude = c.pole_longitude;
      output.grid.grid_code = 101;
      // Guards the case itself: a grid that did not count as rotated would test nothing here.
      ASSERT_TRUE(is_rotated(output.grid));
      CfGridAxes axes;
      axes.rows = c.rows;
      axes.columns = c.columns;

      // The true coordinates at the centres of the input's points.
      fill_exact_true_coordinates(output, axes);
      // The coordinates are stored row by row with columns running fastest, so one running index
      // serves both arrays.
      std::size_t k = 0;
      std::size_t wrong = 0;
      for (double y : c.rows.centres) {
        for (double x : c.columns.centres) {
          const ExactPosition p = reference_position(y, x, c.pole_latitude, c.pole_longitude);
          if (output.true_latitudes[k] != static_cast<float>(p.latitude) ||
              output.true_longitudes[k] != static_cast<float>(p.longitude)) {
            ++wrong;
          }
          ++k;
        }
      }
      EXPECT_EQ(wrong, 0u) << what << ": true coordinates";

      // The corners of the cells of the layout.
      auto cells = [layout](const AxisPoints& points) {
        AxisPoints out;
        const std::int64_t length =
            layout_length(layout, static_cast<std::int32_t>(points.centres.size()));
        for (std::int64_t m = 0; m < length; ++m) {
          const auto i = static_cast<std::size_t>(layout_input_index(layout, m));
          // A block cell spans three input points, taking its lower edge from the point before i
          // and its upper edge from the point after. This needs i to be at least 1, or the
          // unsigned subtraction would wrap.
          const std::size_t first = layout == Layout::block ? i - 1 : i;
          const std::size_t last = layout == Layout::block ? i + 1 : i;
          // A block that would reach past the end of the axis is dropped, and the cells after it
          // with it.
          if (last >= points.centres.size()) break;
          out.centres.push_back(points.centres[i]);
          out.lower.push_back(points.lower[first]);
          out.upper.push_back(points.upper[last]);
        }
        return out;
      };
      const AxisPoints rows = cells(c.rows);
      const AxisPoints columns = cells(c.columns);
      testing_support::ScratchOutput scratch;
      NcFile& file = scratch.file();
      NcDim* row_dim = file.add_dim("latitude0", static_cast<long>(rows.centres.size()));
      NcDim* column_dim = file.add_dim("longitude0", static_cast<long>(columns.centres.size()));
      ASSERT_NE(row_dim, nullptr);
      ASSERT_NE(column_dim, nullptr);
      // The axis and true coordinate variables are put in the file before the bounds are asked
      // for, with names ending in 0 like the output's number.
      ASSERT_NE(file.add_var("latitude0", ncFloat, row_dim), nullptr);
      ASSERT_NE(file.add_var("longitude0", ncFloat, column_dim), nullptr);
      ASSERT_NE(file.add_var("global_latitude0", ncFloat, row_dim, column_dim), nullptr);
      ASSERT_NE(file.add_var("global_longitude0", ncFloat, row_dim, column_dim), nullptr);
      CfPending pending;
      ASSERT_TRUE(define_grid_bounds(file, {output}, {axes}, mode, pending)) << what;
      // These point into the vectors held by pending, which must stay unchanged while they are
      // used.
      const std::vector<double>* latitudes = nullptr;
      const std::vector<double>* longitudes = nullptr;
      for (const CfValues& values : pending) {
        const std::string name = values.variable->name();
        if (name == "global_latitude0_bnds") latitudes = &values.values;
        if (name == "global_longitude0_bnds") longitudes = &values.values;
      }
      ASSERT_NE(latitudes, nullptr) << what;
      ASSERT_NE(longitudes, nullptr) << what;
      // Four corners per cell; stopping here on a mismatch keeps the indexing below within the
      // arrays.
      ASSERT_EQ(latitudes->size(), rows.centres.size() * columns.centres.size() * 4) << what;
      k = 0;
      wrong = 0;
      for (std::size_t r = 0; r < rows.centres.size(); ++r) {
        // Taking the smaller and larger edge gives south and north whichever way the rows run.
        const double south = std::fmin(rows.lower[r], rows.upper[r]);
        const double north = std::fmax(rows.lower[r], rows.upper[r]);
        for (std::size_t col = 0; col < columns.centres.size(); ++col) {
          const double west = std::fmin(columns.lower[col], columns.upper[col]);
          const double east = std::fmax(columns.lower[col], columns.upper[col]);
          const ExactPosition centre = reference_position(rows.centres[r], columns.centres[col],
                                                          c.pole_latitude, c.pole_longitude);
          // The corners go south-west, south-east, north-east, north-west, which is anticlockwise
          // with north up.
          const double corner_y[4] = {south, south, north, north};
          const double corner_x[4] = {west, east, east, west};
          for (int v = 0; v < 4; ++v) {
            // Latitudes are clamped before the transform: the row at -95 has edges -99.75 and
            // -90.25, and both become -90.
            const ExactPosition corner =
                reference_position(std::clamp(corner_y[v], -90.0, 90.0), corner_x[v],
                                   c.pole_latitude, c.pole_longitude);
            if (bits((*latitudes)[k]) != bits(corner.latitude) ||
                bits((*longitudes)[k]) != bits(near(corner.longitude, centre.longitude))) {
              // Reports the first three wrong corners in detail and merely counts the rest, so a
              // general failure does not flood the log.
              if (++wrong <= 3) {
                ADD_FAILURE() << what << ": cell " << r << ", " << col << ", corner " << v;
              }
            }
            ++k;
          }
        }
      }
      EXPECT_EQ(wrong, 0u) << what << ": corners";
    }
  }
}

}  // namespace
}  // namespace tv
