// Horizontal grids under the CF option: their axes and bounds.
#include "cf/cf_grids.h"

#include <netcdfcpp.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "cf/cf_sections.h"
#include "common/int_to_text.h"
#include "writer/horizontal_axes.h"
#include "writer/nc_checked.h"

namespace tv {

namespace {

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

std::vector<CfGridAxes> cf_grid_axes(const std::vector<OutputGrid>& grids,
                                     const FieldList& field_list, const GroupOutputs& outputs,
                                     const FieldSource& source) {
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
    if ((grid.latitude_step == 0 || grid.longitude_step == 0) && source.grid_vectors != nullptr) {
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
      GridVectors vectors;
      if (first != nullptr && source.grid_vectors(source.context, first->entry_index, vectors)) {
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
  }
  return true;
}

}  // namespace tv
