// Cross-sections and time series under the CF option.
#include "cf/cf_sections.h"

#include <netcdf.h>
#include <netcdfcpp.h>

#include <algorithm>
#include <cmath>

#include "cf/cf_level_kinds.h"
#include "cf/cf_time.h"
#include "common/int_to_text.h"
#include "grouping/cf_minutes.h"
#include "writer/horizontal_axes.h"
#include "writer/nc_checked.h"

namespace tv {

namespace {

// Time on an axis that the output can count: the format's model days of
// the 360-day calendar from 0000-01-01 (23). Days (20), months (21) and
// years (22) of no stated origin are left without units.
bool is_day_axis(const SectionAxis& axis) {
  return axis.quantity == AxisQuantity::time && axis.code == 23;
}

// Model days count from 0000-01-01, a year that units do not accept: the
// output counts from 0001-01-01, one 360-day year later.
constexpr double kDaysOfYearZero = 360;

const char* base_name(const SectionAxis& axis, bool x) {
  switch (axis.quantity) {
    case AxisQuantity::latitude:
      return "latitude";
    case AxisQuantity::longitude:
      return "longitude";
    case AxisQuantity::pressure:
      return "pressure";
    case AxisQuantity::height:
      return "height";
    case AxisQuantity::depth:
      return "depth";
    case AxisQuantity::site:
      return "site";
    case AxisQuantity::time:
      return is_day_axis(axis) ? "section_time" : (x ? "x" : "y");
    case AxisQuantity::other:
      break;
  }
  return x ? "x" : "y";
}

// The points of one axis of the input: regular from its first point and
// step, else the extra data's vector when it has one value per point (its
// edges where given), else the point numbers 1..n.
struct SectionPoints {
  AxisPoints points;
  bool from_edges = false;  // bounds from the edge vectors or a regular step
  bool numbered = false;    // no values: the points are numbered
  // Times already counted from 0001-01-01 in this calendar; empty: model
  // days of the 360-day calendar from 0000-01-01, as the vectors hold them.
  std::string calendar;
};

// The times of an axis without values: its points evenly spaced over the
// field's period, from its start (T1) towards its end (T2), each a cell of
// its share of the period. Left as it is when the period is empty.
void spread_over_period(const TimeSpec& time, SectionPoints& axis) {
  const int calendar = calendar_digit(time.time_code);
  ModelDate origin;
  origin.year = 1;
  origin.month = 1;
  origin.day = 1;
  const double start =
      static_cast<double>(cf_minutes(time.start, calendar) - cf_minutes(origin, calendar)) / 1440;
  const double end =
      static_cast<double>(cf_minutes(time.end, calendar) - cf_minutes(origin, calendar)) / 1440;
  const std::size_t n = axis.points.centres.size();
  if (!(end > start) || n == 0) return;
  const double step = (end - start) / static_cast<double>(n);
  SectionPoints spread;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = start + static_cast<double>(i) * step;
    spread.points.centres.push_back(t);
    spread.points.lower.push_back(t);
    spread.points.upper.push_back(t + step);
  }
  spread.from_edges = true;
  spread.calendar = cf_calendar_name(time.time_code);
  axis = std::move(spread);
}

SectionPoints section_points(double zeroth, double step, std::int32_t count, double missing,
                             const std::vector<double>& vector, const std::vector<double>& lower,
                             const std::vector<double>& upper) {
  SectionPoints result;
  const auto n = static_cast<std::size_t>(std::max(count, 0));
  if (step != 0 && step != missing && std::isfinite(step)) {
    for (std::size_t i = 0; i < n; ++i) {
      const double centre = zeroth + static_cast<double>(i + 1) * step;
      result.points.centres.push_back(centre);
      result.points.lower.push_back(centre - step / 2);
      result.points.upper.push_back(centre + step / 2);
    }
    result.from_edges = true;
    return result;
  }
  if (vector.size() == n && n > 0) {
    result.points = vector_axis(vector, lower, upper);
    result.from_edges = lower.size() == n && upper.size() == n;
    return result;
  }
  for (std::size_t i = 0; i < n; ++i) {
    const double number = static_cast<double>(i + 1);
    result.points.centres.push_back(number);
    result.points.lower.push_back(number);
    result.points.upper.push_back(number);
  }
  result.numbered = true;
  return result;
}

// Latitudes that end within a millionth of a step of a pole end at it: the
// 32-bit words of a global grid leave 89.99998 where the grid means 90.
double at_pole(double latitude, double step) {
  const double tolerance = 1e-4 * std::fabs(step);
  if (std::fabs(latitude - 90) <= tolerance) return 90;
  if (std::fabs(latitude + 90) <= tolerance) return -90;
  return latitude;
}

struct AxisText {
  const char* standard_name;
  const char* long_name;
  const char* units;
  const char* positive;
  const char* axis;
};

AxisText axis_text(const SectionAxis& axis) {
  switch (axis.quantity) {
    case AxisQuantity::latitude:
      return {"latitude", nullptr, "degrees_north", nullptr, "Y"};
    case AxisQuantity::longitude:
      return {"longitude", nullptr, "degrees_east", nullptr, "X"};
    case AxisQuantity::pressure:
      return {"air_pressure", nullptr, "hPa", "down", "Z"};
    case AxisQuantity::height:
      return {"height", nullptr, "km", "up", "Z"};
    case AxisQuantity::depth:
      return {"depth", nullptr, "m", "down", "Z"};
    case AxisQuantity::site:
      return {nullptr, "site_number", "1", nullptr, nullptr};
    case AxisQuantity::time:
      if (is_day_axis(axis)) return {"time", nullptr, nullptr, nullptr, "T"};
      break;
    case AxisQuantity::other:
      break;
  }
  return {nullptr, nullptr, nullptr, nullptr, nullptr};
}

// The first record of the first group on the grid.
const FieldRecord* first_record_on(std::int32_t grid_number, const FieldList& field_list,
                                   const GroupOutputs& outputs) {
  auto out = outputs.begin();
  for (const FieldGroup& group : field_list) {
    if (out == outputs.end()) break;
    if ((out++)->grid_number == grid_number && !group.records.empty()) {
      return &group.records.front();
    }
  }
  return nullptr;
}

bool add_text(NcVar& variable, const char* name, const char* text) {
  return text == nullptr || add_text_attribute(variable, name, text);
}

// One axis: the coordinate variable name over dimension, its attributes,
// values and bounds in the layout.
bool write_axis(NcFile& file, const std::string& name, NcDim* dimension, const SectionAxis& axis,
                const SectionPoints& input, Layout layout, bool auxiliary, CfPending& pending) {
  const AxisPoints& points = input.points;
  const std::size_t n = points.centres.size();
  const std::int64_t length = layout_length(layout, static_cast<std::int32_t>(n));
  std::vector<double> centres;
  std::vector<double> bounds;
  for (std::int64_t m = 0; m < length; ++m) {
    const auto k = static_cast<std::size_t>(layout_input_index(layout, m));
    const std::size_t first = layout == Layout::block ? k - 1 : k;
    const std::size_t last = layout == Layout::block ? k + 1 : k;
    if (last >= n) return false;
    centres.push_back(points.centres[k]);
    bounds.push_back(points.lower[first]);
    bounds.push_back(points.upper[last]);
  }
  const bool latitude = axis.quantity == AxisQuantity::latitude;
  if (latitude) {
    const double step = n > 1 ? points.centres[1] - points.centres[0] : 0;
    for (double& c : centres) c = at_pole(c, step);
    for (double& b : bounds) b = std::clamp(b, -90.0, 90.0);
  }
  const bool day_axis = is_day_axis(axis);
  if (day_axis && !input.numbered && input.calendar.empty()) {
    for (double& c : centres) c -= kDaysOfYearZero;
    for (double& b : bounds) b -= kDaysOfYearZero;
  }
  NcVar* variable = add_variable(file, name, day_axis ? ncDouble : ncFloat, {dimension});
  if (variable == nullptr) return false;
  const AxisText text =
      input.numbered ? AxisText{nullptr, "point number", "1", nullptr, nullptr} : axis_text(axis);
  if (!add_text(*variable, "standard_name", text.standard_name) ||
      !add_text(*variable, "long_name", text.long_name) ||
      !add_text(*variable, "units", text.units) ||
      !add_text(*variable, "positive", text.positive) ||
      (!auxiliary && !add_text(*variable, "axis", text.axis))) {
    return false;
  }
  if (day_axis && !input.numbered &&
      (!add_text_attribute(*variable, "units", "days since 0001-01-01 00:00:00") ||
       !add_text_attribute(*variable, "calendar",
                           input.calendar.empty() ? std::string("360_day") : input.calendar))) {
    return false;
  }
  if (text.standard_name == nullptr && text.long_name == nullptr &&
      !add_text_attribute(*variable, "long_name", "axis code " + int_to_text(axis.code))) {
    return false;
  }
  pending.push_back({variable, std::move(centres), {static_cast<std::size_t>(length)}});
  // Cells where the axis has them: latitude and longitude always, times
  // always (a statistic over time needs its periods), others where the
  // file gives their edges; never for numbered points or sites.
  const bool horizontal =
      axis.quantity == AxisQuantity::latitude || axis.quantity == AxisQuantity::longitude;
  const bool with_bounds = !input.numbered && axis.quantity != AxisQuantity::site &&
                           axis.quantity != AxisQuantity::other &&
                           (horizontal || day_axis || input.from_edges);
  if (!with_bounds) return true;
  const std::string bounds_name = name + "_bnds";
  NcVar* bounds_variable = add_variable(file, bounds_name, day_axis ? ncDouble : ncFloat,
                                        {dimension, shared_dimension(file, "bnds", 2)});
  if (bounds_variable == nullptr || !add_text_attribute(*variable, "bounds", bounds_name)) {
    return false;
  }
  pending.push_back({bounds_variable, std::move(bounds), {static_cast<std::size_t>(length), 2}});
  return true;
}

// CF asks for the dimensions in the order time, vertical, y, x. A
// section's time follows a vertical axis when its grid's y is vertical and
// its x the time, or when a variable on the grid has a level coordinate:
// then the times are an auxiliary coordinate of the time dimension, which
// keeps no coordinate variable of its own.
bool time_follows_z_in(std::int32_t grid_number, const GridAxesMeaning& meaning,
                       const FieldList& field_list, const GroupOutputs& outputs) {
  const auto vertical = [](const SectionAxis& a) {
    return a.quantity == AxisQuantity::pressure || a.quantity == AxisQuantity::height ||
           a.quantity == AxisQuantity::depth;
  };
  if (is_day_axis(meaning.x) && vertical(meaning.y)) return true;
  auto out = outputs.begin();
  for (const FieldGroup& group : field_list) {
    if (out == outputs.end()) break;
    if ((out++)->grid_number != grid_number || group.records.empty()) continue;
    if (group.records.front().level.vertical_code != kCfNoLevel) return true;
  }
  return false;
}

// The middle of each domain and its limits along one quantity, when every
// domain has both limits (the format writes -1e30 where a limit is not
// set). Empty when they are not there.
struct DomainPoints {
  std::vector<double> centres;
  std::vector<double> bounds;
};

DomainPoints domain_points(const std::vector<double>& lower, const std::vector<double>& upper,
                           std::size_t sites) {
  DomainPoints points;
  if (sites == 0 || lower.size() != sites || upper.size() != sites) return points;
  for (std::size_t i = 0; i < sites; ++i) {
    if (!(lower[i] > -1e29) || !(upper[i] > -1e29)) return DomainPoints{};
    points.centres.push_back((lower[i] + upper[i]) / 2);
    points.bounds.push_back(lower[i]);
    points.bounds.push_back(upper[i]);
  }
  return points;
}

bool write_domain_coordinate(NcFile& file, const std::string& name, NcDim* sites,
                             const char* standard_name, const char* units, DomainPoints points,
                             CfPending& pending) {
  const std::size_t n = points.centres.size();
  NcVar* variable = add_variable(file, name, ncFloat, {sites});
  NcVar* bounds =
      add_variable(file, name + "_bnds", ncFloat, {sites, shared_dimension(file, "bnds", 2)});
  if (variable == nullptr || bounds == nullptr ||
      !add_text_attribute(*variable, "standard_name", standard_name) ||
      !add_text_attribute(*variable, "units", units) ||
      !add_text_attribute(*variable, "bounds", name + "_bnds")) {
    return false;
  }
  pending.push_back({variable, std::move(points.centres), {n}});
  pending.push_back({bounds, std::move(points.bounds), {n, 2}});
  return true;
}

// The latitude and longitude of the domains of a site axis; the names
// written, separated by spaces.
bool write_site_coordinates(NcFile& file, const GridAxesMeaning& meaning,
                            const GridVectors& vectors, NcDim* sites, std::size_t site_count,
                            Layout layout, const std::string& g, CfPending& pending,
                            std::string& names) {
  if (layout != Layout::full) return true;  // no domain lies on the trimmed points
  const auto has = [&](AxisQuantity q) {
    return meaning.x.quantity == q || meaning.y.quantity == q;
  };
  if (!has(AxisQuantity::latitude)) {
    DomainPoints latitudes =
        domain_points(vectors.y_domain_lower, vectors.y_domain_upper, site_count);
    if (!latitudes.centres.empty()) {
      if (!write_domain_coordinate(file, "site_latitude" + g, sites, "latitude", "degrees_north",
                                   std::move(latitudes), pending)) {
        return false;
      }
      names += (names.empty() ? "" : " ") + std::string("site_latitude") + g;
    }
  }
  if (!has(AxisQuantity::longitude)) {
    DomainPoints longitudes =
        domain_points(vectors.x_domain_lower, vectors.x_domain_upper, site_count);
    if (!longitudes.centres.empty()) {
      if (!write_domain_coordinate(file, "site_longitude" + g, sites, "longitude", "degrees_east",
                                   std::move(longitudes), pending)) {
        return false;
      }
      names += (names.empty() ? "" : " ") + std::string("site_longitude") + g;
    }
  }
  return true;
}

}  // namespace

bool is_cf_section(const GridSpec& grid) {
  return grid.grid_code <= -10000;
}

GridAxesMeaning cf_section_meaning(const GridSpec& grid) {
  return grid_axes_meaning(is_cf_section(grid) ? -grid.grid_code : grid.grid_code);
}

std::string cf_section_auxiliary_time(const GridSpec& grid, std::int32_t grid_number,
                                      const FieldList& field_list, const GroupOutputs& outputs) {
  const GridAxesMeaning meaning = cf_section_meaning(grid);
  if (!is_cf_section(grid) || !has_time_axis(meaning) ||
      !time_follows_z_in(grid_number, meaning, field_list, outputs)) {
    return std::string();
  }
  const CfSectionNames names = cf_section_names(grid, grid_number);
  return (is_day_axis(meaning.y) ? names.y : names.x) + "_values";
}

bool has_time_axis(const GridAxesMeaning& meaning) {
  return meaning.section && (is_day_axis(meaning.x) || is_day_axis(meaning.y));
}

void apply_cf_sections(FieldList& field_list) {
  for (FieldGroup& group : field_list) {
    if (group.records.empty() || group.records.front().grid.grid_code < 10000) continue;
    const GridAxesMeaning meaning = grid_axes_meaning(group.records.front().grid.grid_code);
    const auto vertical = [](const SectionAxis& a) {
      return a.quantity == AxisQuantity::pressure || a.quantity == AxisQuantity::height ||
             a.quantity == AxisQuantity::depth;
    };
    // The level leaves only when every record has the same one, so no two
    // records come to share a time and a level.
    bool one_level = true;
    for (const FieldRecord& record : group.records) {
      one_level = one_level && same_level(record.level, group.records.front().level);
    }
    const bool drop_level = one_level && (vertical(meaning.x) || vertical(meaning.y));
    for (FieldRecord& record : group.records) {
      if (record.grid.grid_code >= 10000) record.grid.grid_code = -record.grid.grid_code;
      if (drop_level) record.level = {kCfNoLevel, 0, 0, 0};
    }
  }
}

CfSectionNames cf_section_names(const GridSpec& grid, std::int32_t grid_number) {
  const GridAxesMeaning meaning = cf_section_meaning(grid);
  const std::string g = int_to_text(grid_number);
  std::string x = base_name(meaning.x, true);
  std::string y = base_name(meaning.y, false);
  if (x == y) {
    x += "_x";
    y += "_y";
  }
  return {x + g, y + g};
}

bool write_cf_section_axes(NcFile& file, const std::vector<OutputGrid>& grids,
                           const FieldList& field_list, const GroupOutputs& outputs,
                           const FieldSource& source, PackingMode mode, CfPending& pending,
                           std::vector<CfRename>& renames,
                           std::vector<CfSectionCoordinates>& coordinates) {
  const Layout layout = layout_of(mode);
  for (const OutputGrid& output : grids) {
    const GridSpec& grid = output.grid;
    if (!is_cf_section(grid)) continue;
    const FieldRecord* first = first_record_on(output.number, field_list, outputs);
    if (first == nullptr) return false;
    // A grid the layout does not fit is refused before its points are laid
    // out: an axis of a grid without rows or columns may claim billions of
    // points that no field holds.
    const std::int64_t rows = layout_length(layout, grid.row_count);
    const std::int64_t columns = layout_length(layout, grid.column_count);
    if (rows < 1 || rows > grid.row_count || columns < 1 || columns > grid.column_count) {
      return false;
    }
    GridVectors vectors;
    if (source.grid_vectors == nullptr ||
        !source.grid_vectors(source.context, first->entry_index, vectors)) {
      vectors = GridVectors{};
    }
    const GridAxesMeaning meaning = cf_section_meaning(grid);
    SectionPoints x =
        section_points(grid.zeroth_longitude, grid.longitude_step, grid.column_count,
                       first->missing_value, vectors.x, vectors.x_lower, vectors.x_upper);
    SectionPoints y =
        section_points(grid.zeroth_latitude, grid.latitude_step, grid.row_count,
                       first->missing_value, vectors.y, vectors.y_lower, vectors.y_upper);
    if (is_day_axis(meaning.x) && x.numbered) spread_over_period(first->time, x);
    if (is_day_axis(meaning.y) && y.numbered) spread_over_period(first->time, y);
    const std::string g = int_to_text(output.number);
    NcDim* row_dim = add_fixed_dimension(file, "latitude" + g, static_cast<long>(rows));
    NcDim* column_dim = add_fixed_dimension(file, "longitude" + g, static_cast<long>(columns));
    if (row_dim == nullptr || column_dim == nullptr) return false;
    const CfSectionNames names = cf_section_names(grid, output.number);
    const bool auxiliary_time =
        has_time_axis(meaning) && time_follows_z_in(output.number, meaning, field_list, outputs);
    const bool y_auxiliary = auxiliary_time && is_day_axis(meaning.y);
    const bool x_auxiliary = auxiliary_time && is_day_axis(meaning.x);
    if (!write_axis(file, y_auxiliary ? names.y + "_values" : names.y, row_dim, meaning.y, y,
                    layout, y_auxiliary, pending) ||
        !write_axis(file, x_auxiliary ? names.x + "_values" : names.x, column_dim, meaning.x, x,
                    layout, x_auxiliary, pending)) {
      return false;
    }
    renames.push_back({"latitude" + g, names.y});
    renames.push_back({"longitude" + g, names.x});
    std::string site_names;
    const bool x_sites = meaning.x.quantity == AxisQuantity::site;
    if ((x_sites || meaning.y.quantity == AxisQuantity::site) &&
        !write_site_coordinates(
            file, meaning, vectors, x_sites ? column_dim : row_dim,
            static_cast<std::size_t>(x_sites ? grid.column_count : grid.row_count), layout, g,
            pending, site_names)) {
      return false;
    }
    if (!site_names.empty()) coordinates.push_back({output.number, site_names});
  }
  return true;
}

bool name_section_coordinates(NcFile& file, const GroupOutputs& outputs,
                              const std::vector<CfSectionCoordinates>& coordinates) {
  for (const CfSectionCoordinates& c : coordinates) {
    for (const GroupOutput& out : outputs) {
      if (out.grid_number != c.grid_number || out.nc_variable == nullptr) continue;
      if (!append_coordinates(file, *out.nc_variable, c.names)) return false;
    }
  }
  return true;
}

bool rename_cf_dimensions(NcFile& file, const std::vector<CfRename>& renames) {
  // Through names no output uses, so that one rename never meets a name
  // another is about to give up.
  for (std::size_t i = 0; i < renames.size(); ++i) {
    int id = -1;
    if (nc_inq_dimid(file.id(), renames[i].from.c_str(), &id) != NC_NOERR ||
        nc_rename_dim(file.id(), id,
                      ("talvern_renamed_" + int_to_text(static_cast<int>(i))).c_str()) !=
            NC_NOERR) {
      return false;
    }
  }
  for (std::size_t i = 0; i < renames.size(); ++i) {
    int id = -1;
    if (nc_inq_dimid(file.id(), ("talvern_renamed_" + int_to_text(static_cast<int>(i))).c_str(),
                     &id) != NC_NOERR ||
        nc_rename_dim(file.id(), id, renames[i].to.c_str()) != NC_NOERR) {
      return false;
    }
  }
  return true;
}

}  // namespace tv
