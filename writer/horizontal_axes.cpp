// The horizontal axes of every grid, and the rotated-pole objects.
#include "writer/horizontal_axes.h"

#include <cmath>
#include <cstddef>
#include <string>

#include "common/int_to_text.h"
#include "writer/true_coordinates.h"

namespace tv {

bool is_rotated(const GridSpec& grid) {
  // The division drops the last two digits, so codes up to 99, negative ones included, count as
  // regular and 100 is the first rotated one.
  return grid.grid_code / 100 > 0;
}

std::vector<float> grid_latitudes(const GridSpec& grid) {
  std::vector<float> latitudes;
  for (std::int32_t i = 0; i < grid.row_count; ++i) {
    // The zeroth latitude lies one step before the first row: with zeroth -91 and step 1, row 0
    // gets -90. Each value is computed from its index in double precision, so rounding errors do
    // not add up from row to row.
    latitudes.push_back(static_cast<float>(static_cast<double>(i + 1) * grid.latitude_step +
                                           static_cast<double>(grid.zeroth_latitude)));
  }
  return latitudes;
}

std::vector<float> grid_longitudes(const GridSpec& grid) {
  std::vector<float> longitudes;
  const std::int32_t n = grid.column_count;
  if (n <= 0) return longitudes;
  const double step = grid.longitude_step;
  const double zeroth = grid.zeroth_longitude;
  // This is the value of the last column, since column i holds (i + 1) x step + zeroth. It alone
  // decides the shift of the whole axis. With 4 columns, step 90 and zeroth 270 the raw values are
  // 360, 450, 540 and 630; 630 / 360 is 1.75, so one whole turn is taken off and the axis becomes
  // 0, 90, 180, 270.
  const float last = static_cast<float>(static_cast<double>(n) * step + zeroth);
  const float turns = static_cast<float>(static_cast<double>(last) / 360.0);
  // Rounding down, not toward zero, makes a negative last value move up: -10 gives -1 turn, and
  // subtracting -360 turns it into 350.
  const float whole_turns = static_cast<float>(std::floor(static_cast<double>(turns)));
  const double shift = 360.0 * whole_turns;
  for (std::int32_t i = 0; i < n; ++i) {
    const float v = static_cast<float>(static_cast<double>(i + 1) * step + zeroth);
    // Every column gets the same shift, so the axis stays monotonic instead of jumping at 360.
    // Early columns may therefore be negative: step 90 and zeroth -180 over 4 columns give -90, 0,
    // 90, 180.
    longitudes.push_back(static_cast<float>(static_cast<double>(v) - shift));
  }
  return longitudes;
}

std::int64_t layout_length(Layout layout, std::int32_t n) {
  switch (layout) {
    case Layout::trimmed:
      // Widened before the subtraction, so a short axis gives a negative length, as 8 gives -2,
      // which fits refuses.
      return static_cast<std::int64_t>(n) - 10;
    case Layout::block:
      // Below 10 points the unsigned difference wraps to a huge number: 9 points give 1431655765,
      // which fits refuses as longer than the axis. 10 to 12 points give 0, also refused, so 13 is
      // the shortest axis that this layout accepts.
      return (static_cast<std::uint32_t>(n) - 10u) / 3u;
    case Layout::full:
      break;
  }
  return n;
}

std::int64_t layout_input_index(Layout layout, std::int64_t m) {
  switch (layout) {
    case Layout::trimmed:
      // Five points are dropped at either end: an axis of 20 points keeps inputs 5 to 14.
      return m + 5;
    case Layout::block:
      // The middle of the three points 3m + 5 to 3m + 7, counted after a margin of five. With 40
      // input points there are 10 outputs, showing inputs 6, 9 and so on up to 33.
      return 3 * m + 6;
    case Layout::full:
      break;
  }
  return m;
}

namespace {

struct AxisShape {
  long input = 0;   // input points
  long output = 0;  // output points in the layout
};

// Guards the unchecked indexing in select and select_points: once the length passes, each index
// from layout_input_index lies inside the axis. On failure shape is left as it was.
bool fits(Layout layout, std::int32_t n, AxisShape& shape) {
  const std::int64_t length = layout_length(layout, n);
  if (length < 1 || length > n) return false;
  shape = {n, static_cast<long>(length)};
  return true;
}

std::vector<float> select(const std::vector<float>& axis, Layout layout, long length) {
  std::vector<float> values;
  values.reserve(static_cast<std::size_t>(length));
  for (long m = 0; m < length; ++m) {
    values.push_back(axis[static_cast<std::size_t>(layout_input_index(layout, m))]);
  }
  return values;
}

// The layout's points of a row-major rows x columns array.
std::vector<float> select_points(const std::vector<float>& points, Layout layout,
                                 const AxisShape& rows, const AxisShape& columns) {
  std::vector<float> values;
  values.reserve(static_cast<std::size_t>(rows.output) * static_cast<std::size_t>(columns.output));
  for (long r = 0; r < rows.output; ++r) {
    const std::size_t row = static_cast<std::size_t>(layout_input_index(layout, r));
    for (long c = 0; c < columns.output; ++c) {
      const std::size_t column = static_cast<std::size_t>(layout_input_index(layout, c));
      // The stride is the input column count, because points holds the full grid whatever the
      // layout. On a trimmed grid with 20 columns, output point (0, 0) reads index 5 x 20 + 5 =
      // 105.
      values.push_back(points[row * static_cast<std::size_t>(columns.input) + column]);
    }
  }
  return values;
}

struct AxisTexts {
  const char* latitude_name;
  const char* longitude_name;
  const char* latitude_units;
  const char* longitude_units;
};

constexpr AxisTexts kRegularTexts = {"latitude", "longitude", "degrees_north", "degrees_east"};
// A rotated grid's axes count degrees from its own pole, so they must not claim north or east;
// those units go to the true-coordinate arrays.
constexpr AxisTexts kRotatedTexts = {"grid_latitude", "grid_longitude", "degrees", "degrees"};

bool add_axis_attributes(NcVar& latitude, NcVar& longitude, const AxisTexts& texts) {
  return add_text_attribute(latitude, "standard_name", texts.latitude_name) &&
         add_text_attribute(longitude, "standard_name", texts.longitude_name) &&
         add_text_attribute(latitude, "units", texts.latitude_units) &&
         add_text_attribute(longitude, "units", texts.longitude_units) &&
         add_text_attribute(latitude, "axis", "Y") && add_text_attribute(longitude, "axis", "X");
}

// The grid mapping of a rotated grid.
bool write_grid_mapping(NcFile& file, const GridSpec& grid, const std::string& suffix,
                        PendingValues& pending) {
  // The variable has no dimensions and exists to carry the attributes; its single character is
  // only a placeholder value.
  NcVar* mapping = add_variable(file, "rotated_pole" + suffix, ncChar, {});
  if (mapping == nullptr ||
      !add_text_attribute(*mapping, "grid_mapping_name", "rotated_latitude_longitude") ||
      !add_float_attribute(*mapping, "grid_north_pole_latitude", grid.pole_latitude) ||
      !add_float_attribute(*mapping, "grid_north_pole_longitude", grid.pole_longitude)) {
    return false;
  }
  pending.scalar_chars.push_back(mapping);
  return true;
}

// The true-coordinate arrays and the grid mapping of a rotated grid, after
// its one-dimensional axes.
bool write_rotated_objects(NcFile& file, OutputGrid& output, const std::string& suffix,
                           Layout layout, NcDim* latitude_dim, NcDim* longitude_dim,
                           const AxisShape& rows, const AxisShape& columns,
                           PendingValues& pending) {
  NcVar* true_latitude =
      add_variable(file, "global_latitude" + suffix, ncFloat, {latitude_dim, longitude_dim});
  NcVar* true_longitude =
      add_variable(file, "global_longitude" + suffix, ncFloat, {latitude_dim, longitude_dim});
  if (true_latitude == nullptr || true_longitude == nullptr) return false;
  if (!add_text_attribute(*true_latitude, "standard_name", "latitude") ||
      !add_text_attribute(*true_longitude, "standard_name", "longitude") ||
      !add_text_attribute(*true_latitude, "units", "degrees_north") ||
      !add_text_attribute(*true_longitude, "units", "degrees_east")) {
    return false;
  }
  if (!write_grid_mapping(file, output.grid, suffix, pending)) return false;

  const TrueCoordinates truth = fill_true_coordinates(output);
  const std::vector<long> counts = {rows.output, columns.output};
  // The full layout needs every point, so the arrays are borrowed instead of copied. The grids
  // must stay in place and unchanged until pending has been written.
  if (layout == Layout::full) {
    pending.coordinates.push_back({true_latitude, {}, counts, &truth.latitudes});
    pending.coordinates.push_back({true_longitude, {}, counts, &truth.longitudes});
  } else {
    // A selection is a new list that nothing else holds, so the pending entry owns it.
    pending.coordinates.push_back(
        {true_latitude, select_points(truth.latitudes, layout, rows, columns), counts});
    pending.coordinates.push_back(
        {true_longitude, select_points(truth.longitudes, layout, rows, columns), counts});
  }
  return true;
}

bool write_grid(NcFile& file, OutputGrid& output, Layout layout, PendingValues& pending,
                TrueCoordinateArrays arrays) {
  const GridSpec& grid = output.grid;
  AxisShape rows;
  AxisShape columns;
  // Both axes are checked before anything is defined, so a grid that does not fit adds no objects
  // of its own to the file.
  if (!fits(layout, grid.row_count, rows) || !fits(layout, grid.column_count, columns)) {
    return false;
  }
  const std::string suffix = int_to_text(output.number);
  NcDim* latitude_dim = add_fixed_dimension(file, "latitude" + suffix, rows.output);
  NcDim* longitude_dim = add_fixed_dimension(file, "longitude" + suffix, columns.output);
  NcVar* latitude = add_variable(file, "latitude" + suffix, ncFloat, {latitude_dim});
  NcVar* longitude = add_variable(file, "longitude" + suffix, ncFloat, {longitude_dim});
  // This also catches a failed dimension, since add_variable returns nullptr when it is given a
  // null one.
  if (latitude == nullptr || longitude == nullptr) return false;
  const bool rotated = is_rotated(grid);
  if (!add_axis_attributes(*latitude, *longitude, rotated ? kRotatedTexts : kRegularTexts)) {
    return false;
  }
  // The full axis is computed first and then thinned, so a selected point has exactly the value it
  // has in the full layout.
  pending.coordinates.push_back(
      {latitude, select(grid_latitudes(grid), layout, rows.output), {rows.output}});
  pending.coordinates.push_back(
      {longitude, select(grid_longitudes(grid), layout, columns.output), {columns.output}});
  if (!rotated) return true;
  // The true coordinates are not computed on this path, so the grid's arrays stay as they were.
  if (arrays == TrueCoordinateArrays::left_out) {
    return write_grid_mapping(file, grid, suffix, pending);
  }
  return write_rotated_objects(file, output, suffix, layout, latitude_dim, longitude_dim, rows,
                               columns, pending);
}

}  // namespace

bool write_horizontal_axes(NcFile& file, std::vector<OutputGrid>& grids, PackingMode mode,
                           PendingValues& pending, bool (*skip)(const GridSpec&),
                           TrueCoordinateArrays arrays) {
  const Layout layout = layout_of(mode);
  for (OutputGrid& output : grids) {
    if (skip != nullptr && skip(output.grid)) continue;
    // A failure ends the loop, but definitions and pending values of earlier grids remain.
    if (!write_grid(file, output, layout, pending, arrays)) return false;
  }
  return true;
}

}  // namespace tv
