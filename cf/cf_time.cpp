// Time under the CF option: calendars, time kinds and the time axes.
#include "cf/cf_time.h"

#include <netcdfcpp.h>

#include <cmath>

#include "cf/cf_sections.h"
#include "common/int_to_text.h"
#include "writer/nc_checked.h"
#include "writer/time_axes.h"

namespace tv {

namespace {

// The reference date's text in the units: four-digit years and no seconds
// (the default output puts the day number there).
std::string reference_text(const ModelDate& date) {
  // The year is padded to four digits and the seconds are fixed text, so 1 March of year 1 at
  // 06:30 gives "0001-03-01 06:30:00".
  return int_to_text(date.year, 4, '0') + "-" + int_to_text(date.month, 2, '0') + "-" +
         int_to_text(date.day, 2, '0') + " " + int_to_text(date.hour, 2, '0') + ":" +
         int_to_text(date.minute, 2, '0') + ":00";
}

// period_hours: the first time's period from its bounds; below 0 when the
// axis has none, and the period of the dates is named as without the option.
bool add_time_attributes(NcVar& variable, const TimeSpec& first, const std::string& units,
                         double period_hours) {
  if (!add_text_attribute(variable, "standard_name", "time") ||
      !add_text_attribute(variable, "axis", "T") ||
      !add_text_attribute(variable, "calendar", cf_calendar_name(first.time_code)) ||
      !add_text_attribute(variable, "units", units)) {
    return false;
  }
  // Codes up to 100 get no meaning_ attributes. Above that, the integer quotient by 100 becomes
  // the sampling hours, so 612 gives "6 hours".
  if (first.time_code <= 100) return true;
  // Only a negative period falls back to the header's own period; a first cell of zero width still
  // counts as a period from the bounds.
  const std::string period = period_hours >= 0 ? float_text(static_cast<float>(period_hours))
                                               : float_text(first.period_hours);
  return add_text_attribute(variable, "meaning_period", period + " hours") &&
         add_text_attribute(variable, "meaning_sampling_frequency",
                            int_to_text(first.time_code / 100) + " hours");
}

}  // namespace

// Offsets are in minutes. Units are tried from the largest down, and the first that divides every
// offset without remainder wins: 1440 and 2880 give days, 1440 and 2160 give hours, and a single
// 90 forces minutes. An empty list gives days.
CfTimeUnit cf_exact_unit(const std::vector<double>& offsets) {
  static constexpr CfTimeUnit kUnits[] = {{"days", 1440}, {"hours", 60}};
  for (const CfTimeUnit& unit : kUnits) {
    bool whole = true;
    for (double offset : offsets) whole = whole && std::fmod(offset, unit.minutes) == 0;
    if (whole) return unit;
  }
  return {"minutes", 1};
}

std::string cf_time_units(const CfTimeUnit& unit, const ModelDate& reference_date) {
  return std::string(unit.name) + " since " + reference_text(reference_date);
}

// Any calendar digit other than 2 or 3 falls to proleptic_gregorian.
std::string cf_calendar_name(std::int32_t time_code) {
  switch (calendar_digit(time_code)) {
    case 2:
      return "360_day";
    case 3:
      return "365_day";
    default:
      return "proleptic_gregorian";
  }
}

// Start and end must both be zero in every field, day number included; one nonzero field makes the
// time dated.
bool is_dateless(const TimeSpec& time) {
  const ModelDate& a = time.start;
  const ModelDate& b = time.end;
  return a.year == 0 && a.month == 0 && a.day == 0 && a.hour == 0 && a.minute == 0 &&
         a.day_number == 0 && b.year == 0 && b.month == 0 && b.day == 0 && b.hour == 0 &&
         b.minute == 0 && b.day_number == 0;
}

std::vector<CfTimeKind> cf_time_kinds(const std::vector<TimeAxis>& time_axes,
                                      const FieldList& field_list, const GroupOutputs& outputs) {
  // One processed variable marks the whole axis.
  std::vector<bool> processed(time_axes.size(), false);
  // Axes whose every variable holds its times on an axis of its grid (a
  // time series) have no times of their own.
  std::vector<bool> times_elsewhere(time_axes.size(), true);
  auto output = outputs.begin();
  for (const FieldGroup& group : field_list) {
    if (output == outputs.end()) break;
    // The outputs run parallel to the groups, so the iterator moves on before any skip below;
    // otherwise a skipped group would shift all later pairs.
    const std::int32_t time_axis = (output++)->time_axis;
    if (group.records.empty() || time_axis < 0) continue;
    const auto axis = static_cast<std::size_t>(time_axis);
    if (axis >= processed.size()) continue;
    const FieldRecord& first = group.records.front();
    if (is_time_processed(first.processing_code)) processed[axis] = true;
    // A section is recognised by its negated grid code, so apply_cf_sections must have run before.
    // A single variable without its own time axis is enough to keep the times here.
    if (!is_cf_section(first.grid) || !has_time_axis(cf_section_meaning(first.grid))) {
      times_elsewhere[axis] = false;
    }
  }
  std::vector<CfTimeKind> kinds;
  for (std::size_t a = 0; a < time_axes.size(); ++a) {
    // An axis with no times stays dateless, which keeps it away from the bounds code in
    // write_cf_time_axes, where a first cell is needed.
    bool dateless = true;
    bool period = false;
    bool climatological = false;
    for (const TimeSpec& time : time_axes[a].times) {
      dateless = dateless && is_dateless(time);
      const CfTime t = cf_time(time, processed[a]);
      // One time with a real period gives the whole axis bounds; a climatological code counts only
      // on such a time.
      if (t.upper > t.lower) {
        period = true;
        climatological = climatological || lbtim_ib(time.time_code) == 3;
      }
    }
    if (dateless || times_elsewhere[a]) {
      kinds.push_back(CfTimeKind::dateless);
    } else if (!period) {
      kinds.push_back(CfTimeKind::instant);
    } else {
      kinds.push_back(climatological ? CfTimeKind::climatology : CfTimeKind::bounded);
    }
  }
  return kinds;
}

bool write_cf_time_axes(NcFile& file, const std::vector<TimeAxis>& time_axes,
                        const std::vector<CfTimeKind>& kinds, const ModelDate& reference_date,
                        CfPending& pending) {
  // The kinds must be in the order of time_axes, one for each, as cf_time_kinds returns them.
  for (std::size_t a = 0; a < time_axes.size(); ++a) {
    const TimeAxis& axis = time_axes[a];
    const CfTimeKind kind = kinds[a];
    const std::string name = "time" + int_to_text(axis.number);
    const long length = static_cast<long>(axis.times.size());
    // The classic netCDF model allows one unlimited dimension, so only axis 0 gets it.
    NcDim* dimension = axis.number == 0 ? add_record_dimension(file, name, length)
                                        : add_fixed_dimension(file, name, length);
    if (dimension == nullptr) return false;
    // The dimension is still defined, but gets no coordinate variable.
    if (kind == CfTimeKind::dateless) continue;

    const TimeSpec first = axis.times.empty() ? TimeSpec{} : axis.times.front();
    const int calendar = calendar_digit(first.time_code);
    // The reference is counted in the calendar of the axis's first time, the same one that the
    // calendar attribute names.
    const double reference = static_cast<double>(cf_minutes(reference_date, calendar));
    const bool with_bounds = kind != CfTimeKind::instant;
    std::vector<double> values;
    std::vector<double> bounds;
    std::vector<double> offsets;
    for (const TimeSpec& time : axis.times) {
      const CfTime t = cf_time(time, with_bounds);
      values.push_back(t.value - reference);
      bounds.push_back(t.lower - reference);
      bounds.push_back(t.upper - reference);
    }
    // The bounds help choose the unit too. A daily mean centred at 720 with bounds 0 and 1440
    // cannot use days, so it is written in hours as 12, 0 and 24.
    offsets = values;
    if (with_bounds) offsets.insert(offsets.end(), bounds.begin(), bounds.end());
    const CfTimeUnit unit = cf_exact_unit(offsets);
    for (double& v : values) v /= unit.minutes;
    for (double& v : bounds) v /= unit.minutes;

    NcVar* variable = add_variable(file, name, ncDouble, {dimension});
    // The bounds are already divided by the unit, so the first cell's width is turned back into
    // hours: one day is 1 * 1440 / 60 = 24. This must happen before the bounds are moved into
    // pending.
    if (variable == nullptr ||
        !add_time_attributes(*variable, first, cf_time_units(unit, reference_date),
                             with_bounds ? (bounds[1] - bounds[0]) * unit.minutes / 60 : -1)) {
      return false;
    }
    const auto n = static_cast<std::size_t>(length);
    pending.push_back({variable, std::move(values), {n}});
    if (!with_bounds) continue;
    const std::string bounds_name = name + "_bnds";
    NcVar* bounds_variable =
        add_variable(file, bounds_name, ncDouble, {dimension, shared_dimension(file, "bnds", 2)});
    // CF has a climatological time axis name its cells through "climatology" in place of "bounds".
    const char* role = kind == CfTimeKind::climatology ? "climatology" : "bounds";
    if (bounds_variable == nullptr || !add_text_attribute(*variable, role, bounds_name)) {
      return false;
    }
    pending.push_back({bounds_variable, std::move(bounds), {n, 2}});
  }
  return true;
}

}  // namespace tv
