// Horizontal grids under the CF option: exact true coordinates and bounds.
#include "cf/cf_grids.h"

#include <netcdfcpp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "cf/cf_sections.h"
#include "common/int_to_text.h"
#include "writer/horizontal_axes.h"
#include "writer/nc_checked.h"
#include "writer/worker_threads.h"

namespace tv {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRadians = kPi / 180;
// Fewer rows than this a thread are not worth starting it for.
constexpr std::size_t kRowsAPart = 16;

double wrap_360(double degrees) {
  if (!std::isfinite(degrees)) return degrees;
  double x = std::fmod(degrees, 360.0);
  if (x < 0) x += 360;
  return x >= 360 ? 0 : x;
}

// The longitude brought within 180 degrees of centre.
double near(double longitude, double centre) {
  if (!std::isfinite(longitude) || !std::isfinite(centre)) return longitude;
  while (longitude - centre > 180) longitude -= 360;
  while (centre - longitude > 180) longitude += 360;
  return longitude;
}

// The terms of the exact transform that depend on the pole alone, or on one
// rotated latitude or longitude alone: a grid takes each once, and only
// what mixes them is left for every point. The results are those of
// exact_rotated_to_true, bit for bit.
struct ExactPole {
  double sin_p = 0;
  double cos_p = 0;
  double longitude = 0;
};

struct ExactAngle {
  double cos = 0;
  double sin = 0;
};

ExactPole exact_pole(double pole_latitude, double pole_longitude) {
  const double phi_p = pole_latitude * kRadians;
  return {std::sin(phi_p), std::cos(phi_p), pole_longitude};
}

ExactAngle exact_angle(double degrees) {
  const double radians = degrees * kRadians;
  return {std::cos(radians), std::sin(radians)};
}

// The rotated position's east (y), along the rotated meridian 0 (c) and
// towards the rotated pole (z), turned by the pole's latitude.
double exact_longitude(const ExactPole& pole, const ExactAngle& latitude,
                       const ExactAngle& longitude) {
  const double c = latitude.cos * longitude.cos;
  const double y = latitude.cos * longitude.sin;
  const double z = latitude.sin;
  const double across = pole.sin_p * c - pole.cos_p * z;
  return wrap_360(std::atan2(y, across) / kRadians + pole.longitude - 180);
}

ExactPosition exact_position(const ExactPole& pole, const ExactAngle& latitude,
                             const ExactAngle& longitude) {
  const double c = latitude.cos * longitude.cos;
  const double z = latitude.sin;
  const double north = pole.cos_p * c + pole.sin_p * z;
  return {std::asin(std::clamp(north, -1.0, 1.0)) / kRadians,
          exact_longitude(pole, latitude, longitude)};
}

bool same_bits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// The distinct edges of an axis's cells in the order met, and for each cell
// the index of its lesser and greater edge: a cell's edge that repeats an
// edge of the cell before (as neighbours share theirs) is taken once, so a
// grid's corners are those of an (n + 1) x (m + 1) grid of edges. limit
// clamps the edges (latitudes to +-90) before they are compared.
struct AxisEdges {
  std::vector<double> values;
  std::vector<std::size_t> lesser;
  std::vector<std::size_t> greater;
};

AxisEdges axis_edges(const std::vector<double>& lower, const std::vector<double>& upper,
                     double limit) {
  AxisEdges edges;
  auto index_of = [&edges](double value) {
    // The two edges of the cell before.
    const std::size_t n = edges.values.size();
    for (std::size_t back = 1; back <= 2 && back <= n; ++back) {
      if (same_bits(edges.values[n - back], value)) return n - back;
    }
    edges.values.push_back(value);
    return n;
  };
  for (std::size_t i = 0; i < lower.size(); ++i) {
    const double least = std::clamp(std::fmin(lower[i], upper[i]), -limit, limit);
    const double most = std::clamp(std::fmax(lower[i], upper[i]), -limit, limit);
    edges.lesser.push_back(index_of(least));
    edges.greater.push_back(index_of(most));
  }
  return edges;
}

// One axis of the output: the centre of each point and the edges of its
// cell in the layout (a block spans the cells of its three input points).
struct AxisCells {
  std::vector<double> centres;
  std::vector<double> lower;
  std::vector<double> upper;
};

AxisCells axis_cells(const AxisPoints& points, Layout layout) {
  AxisCells cells;
  const std::size_t n = points.centres.size();
  const std::int64_t length = layout_length(layout, static_cast<std::int32_t>(n));
  for (std::int64_t m = 0; m < length; ++m) {
    const auto k = static_cast<std::size_t>(layout_input_index(layout, m));
    const std::size_t first = layout == Layout::block ? k - 1 : k;
    const std::size_t last = layout == Layout::block ? k + 1 : k;
    if (last >= n) break;
    cells.centres.push_back(points.centres[k]);
    cells.lower.push_back(points.lower[first]);
    cells.upper.push_back(points.upper[last]);
  }
  return cells;
}

// Bounds of each cell, [lower, upper], which follows the direction of the
// axis.
std::vector<double> axis_bounds(const AxisCells& cells, bool clip_latitudes) {
  std::vector<double> bounds;
  for (std::size_t i = 0; i < cells.centres.size(); ++i) {
    double lower = cells.lower[i];
    double upper = cells.upper[i];
    if (clip_latitudes) {
      lower = std::clamp(lower, -90.0, 90.0);
      upper = std::clamp(upper, -90.0, 90.0);
    }
    bounds.push_back(lower);
    bounds.push_back(upper);
  }
  return bounds;
}

bool define_axis_bounds(NcFile& file, const std::string& axis_name, const AxisCells& cells,
                        bool clip, bool with_values, CfPending& pending) {
  NcError silent(NcError::silent_nonfatal);
  NcVar* axis = file.get_var(axis_name.c_str());
  NcDim* dimension = file.get_dim(axis_name.c_str());
  if (axis == nullptr || dimension == nullptr) return false;
  const std::string name = axis_name + "_bnds";
  NcVar* bounds =
      add_variable(file, name, axis->type(), {dimension, shared_dimension(file, "bnds", 2)});
  if (bounds == nullptr || !add_text_attribute(*axis, "bounds", name)) return false;
  pending.push_back({bounds, axis_bounds(cells, clip), {cells.centres.size(), 2}});
  if (with_values) pending.push_back({axis, cells.centres, {cells.centres.size()}});
  return true;
}

// The corners of every cell of a rotated grid in true coordinates.
bool define_corner_bounds(NcFile& file, const GridSpec& grid, const std::string& suffix,
                          const AxisCells& rows, const AxisCells& columns, CfPending& pending) {
  NcError silent(NcError::silent_nonfatal);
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
  CfValues latitudes{latitude_bounds, {}, {rows.centres.size(), columns.centres.size(), 4}};
  CfValues longitudes{longitude_bounds, {}, latitudes.counts};
  const ExactPole pole = exact_pole(grid.pole_latitude, grid.pole_longitude);
  // The corners come from one grid of the cells' edges, each transformed once.
  const AxisEdges row_edges = axis_edges(rows.lower, rows.upper, 90.0);
  const AxisEdges column_edges =
      axis_edges(columns.lower, columns.upper, std::numeric_limits<double>::infinity());
  std::vector<ExactAngle> edge_columns;
  for (double x : column_edges.values) edge_columns.push_back(exact_angle(x));
  const std::size_t stride = edge_columns.size();
  const unsigned threads = worker_threads(0);
  // Rows on several threads: each value is its own, so they do not depend
  // on how the rows are shared.
  std::vector<ExactPosition> corners(row_edges.values.size() * stride);
  for_each_part(row_edges.values.size(), threads, kRowsAPart,
                [&](std::size_t first, std::size_t end) {
                  for (std::size_t e = first; e < end; ++e) {
                    const ExactAngle row = exact_angle(row_edges.values[e]);
                    for (std::size_t c = 0; c < stride; ++c) {
                      corners[e * stride + c] = exact_position(pole, row, edge_columns[c]);
                    }
                  }
                });
  std::vector<ExactAngle> centre_columns;
  for (double x : columns.centres) centre_columns.push_back(exact_angle(x));
  const std::size_t cells = columns.centres.size();
  latitudes.values.resize(rows.centres.size() * cells * 4);
  longitudes.values.resize(latitudes.values.size());
  for_each_part(rows.centres.size(), threads, kRowsAPart, [&](std::size_t first, std::size_t end) {
    for (std::size_t r = first; r < end; ++r) {
      const ExactAngle row = exact_angle(rows.centres[r]);
      const std::size_t south = row_edges.lesser[r] * stride;
      const std::size_t north = row_edges.greater[r] * stride;
      for (std::size_t c = 0; c < cells; ++c) {
        const double centre = exact_longitude(pole, row, centre_columns[c]);
        const std::size_t west = column_edges.lesser[c];
        const std::size_t east = column_edges.greater[c];
        // South-west, south-east, north-east, north-west: counterclockwise
        // in the rotated plane, and the rotation keeps the sense.
        const std::size_t corner[4] = {south + west, south + east, north + east, north + west};
        std::size_t at = (r * cells + c) * 4;
        for (std::size_t k : corner) {
          latitudes.values[at] = corners[k].latitude;
          longitudes.values[at] = near(corners[k].longitude, centre);
          ++at;
        }
      }
    }
  });
  pending.push_back(std::move(latitudes));
  pending.push_back(std::move(longitudes));
  return true;
}

// The latitudes of a regular grid in double precision from its 32-bit
// words, those within a ten-thousandth of a step of a pole at the pole: the
// words of a grid that ends at 90 can only come near it (89.999985).
AxisPoints exact_latitudes(const GridSpec& grid) {
  AxisPoints points;
  const double step = grid.latitude_step;
  const double tolerance = 1e-4 * std::fabs(step);
  for (std::int32_t i = 0; i < grid.row_count; ++i) {
    double latitude = static_cast<double>(grid.zeroth_latitude) + (i + 1) * step;
    if (std::fabs(latitude - 90) <= tolerance) latitude = 90;
    if (std::fabs(latitude + 90) <= tolerance) latitude = -90;
    points.centres.push_back(latitude);
    points.lower.push_back(latitude - step / 2);
    points.upper.push_back(latitude + step / 2);
  }
  return points;
}

// True when a variable on the grid is a zonal mean (LBPROC bit 64).
bool zonal_mean_on(std::int32_t grid_number, const FieldList& field_list,
                   const GroupOutputs& outputs) {
  constexpr std::int32_t kZonalMean = 64;
  auto out = outputs.begin();
  for (const FieldGroup& group : field_list) {
    if (out == outputs.end()) break;
    if ((out++)->grid_number != grid_number || group.records.empty()) continue;
    if (group.records.front().processing_code & kZonalMean) return true;
  }
  return false;
}

}  // namespace

ExactPosition exact_rotated_to_true(double rotated_latitude, double rotated_longitude,
                                    double pole_latitude, double pole_longitude) {
  return exact_position(exact_pole(pole_latitude, pole_longitude), exact_angle(rotated_latitude),
                        exact_angle(rotated_longitude));
}

std::vector<CfGridAxes> cf_grid_axes(const std::vector<OutputGrid>& grids,
                                     const FieldList& field_list, const GroupOutputs& outputs,
                                     const InputWordsSource& input_words) {
  std::vector<CfGridAxes> axes;
  for (const OutputGrid& output : grids) {
    const GridSpec& grid = output.grid;
    CfGridAxes grid_axes;
    // A grid without a row or a column is never written (its empty dimension
    // fails the output), and its other axis may claim billions of points
    // that no field holds: nothing to lay out.
    if (grid.row_count < 1 || grid.column_count < 1 || is_cf_section(grid)) {
      axes.push_back(std::move(grid_axes));
      continue;
    }
    grid_axes.rows = regular_axis(grid_latitudes(grid), grid.latitude_step);
    grid_axes.columns = regular_axis(grid_longitudes(grid), grid.longitude_step);
    if (!is_rotated(grid) && grid.latitude_step != 0) {
      grid_axes.rows = exact_latitudes(grid);
      grid_axes.rows_written = true;
    }
    if (!is_rotated(grid) && grid.column_count == 1 &&
        zonal_mean_on(output.number, field_list, outputs)) {
      // A zonal mean's one longitude stands for the whole circle.
      AxisPoints& column = grid_axes.columns;
      const double centre = column.centres.front();
      const bool within = centre >= 0 && centre <= 360;
      column.lower.front() = within ? 0 : centre - 180;
      column.upper.front() = within ? 360 : centre + 180;
    }
    if ((grid.latitude_step == 0 || grid.longitude_step == 0) && input_words.extra != nullptr) {
      // The first record of the first group on the grid.
      const FieldRecord* first = nullptr;
      auto out = outputs.begin();
      for (const FieldGroup& group : field_list) {
        if (out == outputs.end()) break;
        if ((out++)->grid_number == output.number && !group.records.empty()) {
          first = &group.records.front();
          break;
        }
      }
      std::size_t count = 0;
      const std::int32_t* words =
          first != nullptr ? input_words.extra(input_words.context, *first, count) : nullptr;
      GridVectors vectors;
      if (words != nullptr && parse_extra_data(words, count, vectors)) {
        const auto rows = static_cast<std::size_t>(std::max(grid.row_count, 0));
        const auto columns = static_cast<std::size_t>(std::max(grid.column_count, 0));
        if (grid.latitude_step == 0 && vectors.y.size() == rows) {
          grid_axes.rows = vector_axis(vectors.y, vectors.y_lower, vectors.y_upper);
          grid_axes.rows_written = true;
        }
        if (grid.longitude_step == 0 && vectors.x.size() == columns) {
          grid_axes.columns = vector_axis(vectors.x, vectors.x_lower, vectors.x_upper);
          grid_axes.columns_written = true;
        }
      }
    }
    axes.push_back(std::move(grid_axes));
  }
  return axes;
}

void fill_exact_true_coordinates(OutputGrid& output, const CfGridAxes& axes) {
  const GridSpec& grid = output.grid;
  if (!is_rotated(grid)) return;
  output.true_latitudes.clear();
  output.true_longitudes.clear();
  const ExactPole pole = exact_pole(grid.pole_latitude, grid.pole_longitude);
  std::vector<ExactAngle> columns;
  for (double x : axes.columns.centres) columns.push_back(exact_angle(x));
  const std::size_t count = columns.size();
  output.true_latitudes.resize(axes.rows.centres.size() * count);
  output.true_longitudes.resize(output.true_latitudes.size());
  for_each_part(axes.rows.centres.size(), worker_threads(0), kRowsAPart,
                [&](std::size_t first, std::size_t end) {
                  for (std::size_t r = first; r < end; ++r) {
                    const ExactAngle row = exact_angle(axes.rows.centres[r]);
                    for (std::size_t c = 0; c < count; ++c) {
                      const ExactPosition p = exact_position(pole, row, columns[c]);
                      output.true_latitudes[r * count + c] = static_cast<float>(p.latitude);
                      output.true_longitudes[r * count + c] = static_cast<float>(p.longitude);
                    }
                  }
                });
}

bool define_grid_bounds(NcFile& file, const std::vector<OutputGrid>& grids,
                        const std::vector<CfGridAxes>& axes, PackingMode mode, CfPending& pending) {
  const Layout layout = layout_of(mode);
  if (axes.size() != grids.size()) return false;
  for (std::size_t g = 0; g < grids.size(); ++g) {
    const GridSpec& grid = grids[g].grid;
    if (is_cf_section(grid)) continue;  // its axes have bounds of their own
    const std::string suffix = int_to_text(grids[g].number);
    const AxisCells rows = axis_cells(axes[g].rows, layout);
    const AxisCells columns = axis_cells(axes[g].columns, layout);
    const bool rotated = is_rotated(grid);
    if (!define_axis_bounds(file, "latitude" + suffix, rows, !rotated, axes[g].rows_written,
                            pending) ||
        !define_axis_bounds(file, "longitude" + suffix, columns, false, axes[g].columns_written,
                            pending)) {
      return false;
    }
    if (rotated && !define_corner_bounds(file, grid, suffix, rows, columns, pending)) return false;
  }
  return true;
}

}  // namespace tv
