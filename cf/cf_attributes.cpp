// Attributes that the CF option adds.
#include "cf/cf_attributes.h"

#include <netcdf.h>
#include <netcdfcpp.h>

#include <ctime>

#include "cf/cf_level_kinds.h"
#include "cf/cf_sections.h"
#include "common/int_to_text.h"
#include "writer/cf_names.h"
#include "writer/data_variables.h"
#include "writer/nc_checked.h"

#ifndef TALVERN_VERSION
// Stands in when the build defines no version, so the source attribute then reads "talvern
// unknown".
#define TALVERN_VERSION "unknown"
#endif

namespace tv {

namespace {

// Each constant is a single bit, so one code can hold several of them: 192 is 64 + 128, a zonal
// mean that is also a time mean.
constexpr std::int32_t kZonalMean = 64;
constexpr std::int32_t kTimeMean = 128;
constexpr std::int32_t kLayerMean = 2048;
constexpr std::int32_t kTimeMinimum = 4096;
constexpr std::int32_t kTimeMaximum = 8192;
constexpr std::int32_t kTimeVariance = 65536;
constexpr std::int32_t kEnsembleMean = 131072;
// Bits outside this mask go straight to the comment in cf_cell_methods. A bit added here without a
// branch or table row of its own would vanish from both the methods and the comment.
constexpr std::int32_t kWithCfMethod = kZonalMean | kTimeMean | kLayerMean | kTimeMinimum |
                                       kTimeMaximum | kTimeVariance | kEnsembleMean;

struct TimeStatistic {
  std::int32_t bit;
  const char* method;
};

// Row order is the order of the statistics in cell_methods. The mean stands last because the
// interval is attached to whichever statistic comes last.
constexpr TimeStatistic kTimeStatistics[] = {
    {kTimeMinimum, "minimum"},
    {kTimeMaximum, "maximum"},
    {kTimeVariance, "variance"},
    {kTimeMean, "mean"},
};

void append(std::string& text, const std::string& part) {
  if (!text.empty()) text += ' ';
  text += part;
}

// Only the status is wanted, hence the null attribute number. A library error other than a missing
// attribute also reads as false.
bool has_attribute(NcFile& file, NcVar& variable, const char* name) {
  return nc_inq_attid(file.id(), variable.id(), name, nullptr) == NC_NOERR;
}

std::string utc_now() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  // The result goes into the local struct, not the buffer that gmtime shares between callers. The
  // formatted text takes 20 characters and its terminator, well within the array.
  gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

// A null text means that the attribute is not written, since add_missing treats null as nothing to
// do.
struct LevelType {
  std::int32_t code;
  const char* standard_name;  // null: the type has none
  const char* units;
  const char* positive;
  const char* long_name;
};

constexpr LevelType kLevelTypes[] = {
    {0, "model_level_number", "1", "up", "model level number"},
    {1, "height", "m", "up", "height"},
    {2, "depth", "m", "down", "depth"},
    {6, "depth", "m", "down", "depth below the land surface"},
    {8, "air_pressure", "hPa", "down", "pressure"},
    {9, "atmosphere_hybrid_sigma_pressure_coordinate", "1", "down", "hybrid pressure level"},
    {10, "atmosphere_sigma_coordinate", "1", "down", "sigma level"},
    {19, "air_potential_temperature", "K", "up", "potential temperature level"},
    {65, "atmosphere_hybrid_height_coordinate", "m", "up", "hybrid height level"},
    {128, nullptr, nullptr, nullptr, "mean sea level"},
    {129, nullptr, nullptr, nullptr, "surface"},
    {130, nullptr, nullptr, nullptr, "tropopause"},
    {133, nullptr, nullptr, nullptr, "top of atmosphere"},
    {kCfSoilLevelNumber, nullptr, "1", "down", "soil level number"},
};

// Null for a code without a row; add_cf_level_attributes then names the axis by its number. The
// pointer refers to the constant table, so it stays valid.
const LevelType* level_type(std::int32_t code) {
  for (const LevelType& type : kLevelTypes) {
    if (type.code == code) return &type;
  }
  return nullptr;
}

// Asks for type and length first, because netCDF stores text by length and need not end it with a
// null. A missing, non-text or unreadable attribute gives an empty string, which callers cannot
// tell from an attribute that is empty.
std::string text_attribute(NcFile& file, NcVar& variable, const char* name) {
  std::size_t length = 0;
  nc_type type = NC_NAT;
  if (nc_inq_att(file.id(), variable.id(), name, &type, &length) != NC_NOERR || type != NC_CHAR) {
    return std::string();
  }
  std::string text(length, '\0');
  if (length > 0 && nc_get_att_text(file.id(), variable.id(), name, &text[0]) != NC_NOERR) {
    return std::string();
  }
  return text;
}

// The square of units: "K" gives "K2", "m s-1" gives "(m s-1)2".
std::string squared(const std::string& units) {
  // Only letters count as a word, so "hPa" gives "hPa2" but "m2" gives "(m2)2"; a bare "m22" would
  // read as a power of 22. Empty units would give "()2", so the caller tests for them first.
  bool word = !units.empty();
  for (char c : units) word = word && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
  return word ? units + "2" : "(" + units + ")2";
}

// True also when there was nothing to write, so false always means a failed write. An attribute
// already present is never replaced, which gives the metadata precedence.
bool add_missing(NcFile& file, NcVar& variable, const char* name, const char* text) {
  if (text == nullptr || has_attribute(file, variable, name)) return true;
  return add_text_attribute(variable, name, text);
}

}  // namespace

CellMethods cf_cell_methods(std::int32_t processing_code, std::int32_t time_code,
                            CfTimeKind time_kind, const CellDimensions& dimensions) {
  CellMethods cell;
  if (processing_code & kZonalMean) {
    // Two names before one method make it a single mean over both dimensions, the area mean of a
    // one-point grid.
    append(cell.methods, dimensions.single_point
                             ? dimensions.latitude + ": " + dimensions.longitude + ": mean"
                             : dimensions.longitude + ": mean");
  }
  if (processing_code & kLayerMean) append(cell.methods, dimensions.z + ": mean");
  if (processing_code & kEnsembleMean) append(cell.methods, "realization: mean");

  const bool with_periods =
      time_kind == CfTimeKind::bounded || time_kind == CfTimeKind::climatology;
  // Collects what the comment must name: first the bits with no CF method, then in the loop the
  // time statistics that lack periods.
  std::int32_t left_out = processing_code & ~kWithCfMethod;
  std::vector<std::string> time_methods;
  for (const TimeStatistic& statistic : kTimeStatistics) {
    if (!(processing_code & statistic.bit)) continue;
    if (!with_periods) {
      left_out |= statistic.bit;
      continue;
    }
    time_methods.push_back(dimensions.time + ": " + statistic.method);
    if (time_kind == CfTimeKind::climatology) time_methods.back() += " within years";
  }
  // The hundreds of the time code are the interval: 622 gives 6 hours, 22 gives 0 and no interval.
  // With code 8320 (8192 + 128) on bounded times named time0 the methods are "time0: maximum
  // time0: mean (interval: 6 hours)".
  const std::int32_t interval_hours = time_code / 100;
  if (!time_methods.empty() && interval_hours > 0) {
    time_methods.back() += " (interval: " + int_to_text(interval_hours) + " hours)";
  }
  // Added after the interval, so that the interval stays with the statistic within years: "time0:
  // mean within years (interval: 6 hours) time0: mean over years".
  if (!time_methods.empty() && time_kind == CfTimeKind::climatology) {
    time_methods.push_back(dimensions.time + ": mean over years");
  }
  for (const std::string& method : time_methods) append(cell.methods, method);

  // Trailing spaces go before the test, so phrases of nothing but spaces add no comment.
  std::string phrases = cell_method_text(left_out);
  while (!phrases.empty() && phrases.back() == ' ') phrases.pop_back();
  if (!phrases.empty()) cell.comment = "processing: " + phrases;
  return cell;
}

bool add_cf_global_attributes(NcFile& file, const WriterOptions& options) {
  const std::string command = options.history.empty() ? "talvern" : options.history;
  const std::string history = utc_now() + ": " + command;
  const std::string source = std::string("talvern ") + TALVERN_VERSION;
  return file.add_att("Conventions", "CF-1.8") && file.add_att("history", history.c_str()) &&
         file.add_att("source", source.c_str());
}

bool add_cf_variable_attributes(NcFile& file, const FieldList& field_list,
                                const GroupOutputs& outputs,
                                const std::vector<CfTimeKind>& time_kinds,
                                const FieldSource& source) {
  // Groups and outputs are paired by position, and the iterator below advances once a group; equal
  // sizes keep it within the list.
  if (outputs.size() != field_list.size()) return false;
  auto output = outputs.begin();
  for (const FieldGroup& group : field_list) {
    const GroupOutput& out = *output++;
    NcVar* variable = out.nc_variable;
    if (variable == nullptr || group.records.empty()) return false;
    // The first record speaks for its whole group: grid, processing code, time code and STASH code
    // are taken from it alone.
    const FieldRecord& first = group.records.front();
    const std::string g = int_to_text(out.grid_number);
    CellDimensions dimensions{"time" + int_to_text(out.time_axis), "z" + int_to_text(out.z_axis),
                              "latitude" + g, "longitude" + g,
                              first.grid.row_count == 1 && first.grid.column_count == 1};
    const auto axis = static_cast<std::size_t>(out.time_axis);
    // The axis number is also the index into time_kinds. An axis beyond the list counts as
    // instant, which sends its time statistics to the comment.
    CfTimeKind kind = axis < time_kinds.size() ? time_kinds[axis] : CfTimeKind::instant;
    if (is_cf_section(first.grid)) {
      // A section's methods name its own axes; a quantity that is not one
      // of them is named by its standard name.
      const GridAxesMeaning meaning = cf_section_meaning(first.grid);
      const CfSectionNames names = cf_section_names(first.grid, out.grid_number);
      // The x axis is asked before the y axis, and the standard name serves when neither holds the
      // quantity.
      const auto name_of = [&](AxisQuantity quantity, const char* standard_name) {
        if (meaning.x.quantity == quantity) return names.x;
        if (meaning.y.quantity == quantity) return names.y;
        return std::string(standard_name);
      };
      dimensions.latitude = name_of(AxisQuantity::latitude, "latitude");
      dimensions.longitude = name_of(AxisQuantity::longitude, "longitude");
      if (has_time_axis(meaning)) {
        // The times on the section's axis have their periods.
        dimensions.time = name_of(AxisQuantity::time, "time");
        // Replaces the kind of the group's time axis, so the time statistics become methods on the
        // section's own axis.
        kind = CfTimeKind::bounded;
      }
      const std::string times =
          cf_section_auxiliary_time(first.grid, out.grid_number, field_list, outputs);
      if (!times.empty() && !append_coordinates(file, *variable, times)) return false;
    }
    const CellMethods cell =
        cf_cell_methods(first.processing_code, first.time.time_code, kind, dimensions);
    if (!cell.methods.empty() && !add_text_attribute(*variable, "cell_methods", cell.methods)) {
      return false;
    }
    if (!cell.comment.empty() && !add_missing(file, *variable, "comment", cell.comment.c_str())) {
      return false;
    }
    if (!add_cf_stash_attributes(file, *variable, first, record_stash_code(first, source))) {
      return false;
    }
    // A variance is in the square of its quantity's units.
    const std::string units = text_attribute(file, *variable, "units");
    // Looks in the finished methods, not at the processing bit: a variance on times without
    // periods appears only in the comment, and its units stay as they are.
    if (cell.methods.find(": variance") != std::string::npos && !units.empty() &&
        !add_text_attribute(*variable, "units", squared(units))) {
      return false;
    }
    if (!has_attribute(file, *variable, "standard_name") &&
        !has_attribute(file, *variable, "long_name")) {
      // The code splits at the thousands: 3236 gives "STASH section 3 item 236".
      const std::string name = "STASH section " + int_to_text(first.stash_code / 1000) + " item " +
                               int_to_text(first.stash_code % 1000);
      if (!add_text_attribute(*variable, "long_name", name)) return false;
    }
  }
  return true;
}

bool add_cf_level_attributes(NcFile& file, const std::vector<ZAxis>& z_axes) {
  // For the lifetime of this object the netCDF C++ library reports failures by return value; by
  // default it would end the program when get_var finds no variable. Its destructor restores the
  // former behaviour.
  NcError silent(NcError::silent_nonfatal);
  for (const ZAxis& axis : z_axes) {
    const std::int32_t code = axis.levels.empty() ? -1 : axis.levels.front().vertical_code;
    if (code == kCfNoLevel) continue;  // a dimension without a coordinate
    NcVar* variable = file.get_var(("z" + int_to_text(axis.number)).c_str());
    if (variable == nullptr) return false;
    if (code == kCfPseudoLevel) {
      // Not a vertical axis: a numbered band, tile or category.
      if (!add_missing(file, *variable, "long_name", "pseudo_level") ||
          !add_missing(file, *variable, "units", "1")) {
        return false;
      }
      continue;
    }
    const LevelType* type = level_type(code);
    // Taken before anything is written, so it tells what the metadata gave. Were it read later, a
    // standard_name added below would suppress the type's long_name.
    const bool named = has_attribute(file, *variable, "standard_name") ||
                       has_attribute(file, *variable, "long_name");
    if (!add_missing(file, *variable, "axis", "Z")) return false;
    if (type == nullptr) {
      const std::string name = "level type " + int_to_text(code);
      if (!named && !add_text_attribute(*variable, "long_name", name)) return false;
      continue;
    }
    // The type's own description, unless the metadata names the axis as
    // something else: then its units and direction are the metadata's too.
    if (named && !has_attribute(file, *variable, "standard_name")) continue;
    // Null entries in the table are skipped: an unnamed axis of type 129 gets only axis "Z" and
    // long_name "surface".
    if (!add_missing(file, *variable, "standard_name", type->standard_name) ||
        !add_missing(file, *variable, "units", type->units) ||
        !add_missing(file, *variable, "positive", type->positive) ||
        (!named && !add_missing(file, *variable, "long_name", type->long_name))) {
      return false;
    }
  }
  return true;
}

}  // namespace tv
