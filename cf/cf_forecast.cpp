// Forecast coordinates under the CF option.
#include "cf/cf_forecast.h"

#include <netcdfcpp.h>

#include <string>

#include "common/int_to_text.h"
#include "form/header_meaning.h"
#include "writer/nc_checked.h"

namespace tv {

namespace {

// The lookup entry of a record at each time of the axis; nullptr where none
// can be read.
std::vector<const std::int32_t*> entries_of_times(const TimeAxis& axis, const FieldList& field_list,
                                                  const GroupOutputs& outputs,
                                                  const FieldSource& source) {
  // Parallel to axis.times: entry k belongs to time k and stays null until a record supplies it.
  std::vector<const std::int32_t*> entries(axis.times.size(), nullptr);
  if (source.header == nullptr || axis.times.empty()) return entries;
  // Counts the times still without an entry, so that both loops can stop as soon as none is left.
  std::size_t missing = entries.size();
  std::size_t last = 0;
  auto output = outputs.begin();
  for (const FieldGroup& group : field_list) {
    if (output == outputs.end() || missing == 0) break;
    // The increment sits inside the test so that outputs keep step with the groups even when a
    // group on another axis is skipped.
    if ((output++)->time_axis != axis.number) continue;
    for (const FieldRecord& record : group.records) {
      // Records follow their times: the time of the last record and the
      // next one are tried first.
      std::size_t k = last;
      if (!same_time(record.time, axis.times[k])) {
        // The axis size stands for "not found". With last at 3, time 3 is tried, then 4, and only
        // then the whole axis from 0; the scan ends at the first match because its condition tests
        // k.
        k = last + 1 < axis.times.size() && same_time(record.time, axis.times[last + 1])
                ? last + 1
                : axis.times.size();
        for (std::size_t i = 0; k == axis.times.size() && i < axis.times.size(); ++i) {
          if (same_time(record.time, axis.times[i])) k = i;
        }
      }
      if (k == axis.times.size()) continue;
      last = k;
      // The first entry that can be read is kept. A null one leaves the place open for a later
      // record of the same time.
      if (entries[k] != nullptr) continue;
      entries[k] = source.header(source.context, record.entry_index);
      if (entries[k] != nullptr) --missing;
      if (missing == 0) break;
    }
  }
  return entries;
}

// Compares exactly, so the slightest rounding difference makes the variable vary in time. An empty
// list counts as equal, since front() is never reached.
bool all_equal(const std::vector<double>& values) {
  for (double v : values) {
    if (v != values.front()) return false;
  }
  return true;
}

// A variable of the time dimension (times long), or a scalar when every
// value is the same.
NcVar* define_values(NcFile& file, const std::string& name, NcDim* time, std::size_t times,
                     bool scalar, std::vector<double> values, CfPending& pending) {
  NcVar* variable =
      scalar ? add_variable(file, name, ncDouble, {}) : add_variable(file, name, ncDouble, {time});
  if (variable == nullptr) return nullptr;
  // One value with an empty list of counts is how a scalar is queued. Nothing is written here: the
  // values move into pending together with their variable.
  if (scalar) values.resize(1);
  pending.push_back({variable, std::move(values),
                     scalar ? std::vector<std::size_t>{} : std::vector<std::size_t>{times}});
  return variable;
}

}  // namespace

// All times are minutes in one calendar, and the periods come out in hours. With an end at minute
// 1440 and a forecast of 24 hours the reference is 0; a value of 720 with bounds 0 and 1440 then
// gives period 12, bounds 0 and 24. Without an entry or a rule the result stays not valid.
CfForecast cf_forecast(const TimeSpec& time, const CfTime& value, const std::int32_t* entry) {
  CfForecast forecast;
  if (entry == nullptr) return forecast;
  const ForecastMeaning meaning = forecast_meaning(entry);
  const int calendar = calendar_digit(time.time_code);
  const double end = static_cast<double>(cf_minutes(time.end, calendar));
  switch (meaning.rule) {
    case ForecastRule::none:
      return forecast;
    case ForecastRule::data_time:
      // Here the record's second time is itself the reference, so nothing is subtracted.
      forecast.reference = end;
      break;
    case ForecastRule::end_less_forecast:
      forecast.reference = end - 60.0 * meaning.forecast_hours;
      break;
  }
  forecast.valid = true;
  forecast.period = (value.value - forecast.reference) / 60;
  forecast.period_lower = (value.lower - forecast.reference) / 60;
  forecast.period_upper = (value.upper - forecast.reference) / 60;
  return forecast;
}

bool define_forecast_coordinates(NcFile& file, const std::vector<TimeAxis>& time_axes,
                                 const std::vector<CfTimeKind>& kinds,
                                 const ModelDate& reference_date, const FieldList& field_list,
                                 const GroupOutputs& outputs, const FieldSource& source,
                                 CfPending& pending) {
  // kinds is read by the position of each axis, so the two lists must be equally long.
  if (kinds.size() != time_axes.size()) return false;
  NcError silent(NcError::silent_nonfatal);
  for (std::size_t a = 0; a < time_axes.size(); ++a) {
    const TimeAxis& axis = time_axes[a];
    if (kinds[a] == CfTimeKind::dateless || axis.times.empty()) continue;
    const bool with_bounds = kinds[a] != CfTimeKind::instant;
    const std::vector<const std::int32_t*> entries =
        entries_of_times(axis, field_list, outputs, source);
    std::vector<double> references;
    std::vector<double> periods;
    std::vector<double> period_bounds;
    // One time without a valid forecast ends the loop and leaves the whole axis without forecast
    // coordinates; the other axes are still handled.
    bool forecasts = true;
    for (std::size_t k = 0; forecasts && k < axis.times.size(); ++k) {
      const CfForecast f =
          cf_forecast(axis.times[k], cf_time(axis.times[k], with_bounds), entries[k]);
      forecasts = f.valid;
      references.push_back(f.reference);
      periods.push_back(f.period);
      // Bounds lie in pairs, lower then upper, so time k has places 2k and 2k + 1. The scalar test
      // and the two-column variable below rely on this.
      period_bounds.push_back(f.period_lower);
      period_bounds.push_back(f.period_upper);
    }
    if (!forecasts) continue;

    const std::string n = int_to_text(axis.number);
    NcDim* time = file.get_dim(("time" + n).c_str());
    if (time == nullptr) return false;
    // The reference times in the largest unit that keeps them exact.
    const int calendar = calendar_digit(axis.times.front().time_code);
    // The offsets from the reference date are formed before the unit is chosen, because the unit
    // must be exact for the numbers that are stored.
    const double origin = static_cast<double>(cf_minutes(reference_date, calendar));
    for (double& r : references) r -= origin;
    const CfTimeUnit unit = cf_exact_unit(references);
    for (double& r : references) r /= unit.minutes;

    // Must be settled before the call below, which moves the references away.
    const bool scalar_reference = all_equal(references);
    NcVar* reference = define_values(file, "forecast_reference_time" + n, time, axis.times.size(),
                                     scalar_reference, std::move(references), pending);
    if (reference == nullptr ||
        !add_text_attribute(*reference, "standard_name", "forecast_reference_time") ||
        !add_text_attribute(*reference, "units", cf_time_units(unit, reference_date)) ||
        !add_text_attribute(*reference, "calendar",
                            cf_calendar_name(axis.times.front().time_code))) {
      return false;
    }
    // The period is scalar when it and its bounds are the same at every time.
    bool scalar = all_equal(periods);
    // Compares each lower bound with the first lower and each upper with the first upper: place 4
    // with 0, place 5 with 1. Equal periods over differing bounds therefore still vary in time.
    for (std::size_t k = 2; k < period_bounds.size(); ++k) {
      scalar = scalar && period_bounds[k] == period_bounds[k % 2];
    }
    const std::string period_name = "forecast_period" + n;
    NcVar* period = define_values(file, period_name, time, axis.times.size(), scalar,
                                  std::move(periods), pending);
    if (period == nullptr || !add_text_attribute(*period, "standard_name", "forecast_period") ||
        !add_text_attribute(*period, "units", "hours")) {
      return false;
    }
    if (with_bounds) {
      const std::string bounds_name = period_name + "_bnds";
      NcDim* two = shared_dimension(file, "bnds", 2);
      NcVar* bounds = scalar ? add_variable(file, bounds_name, ncDouble, {two})
                             : add_variable(file, bounds_name, ncDouble, {time, two});
      if (bounds == nullptr || !add_text_attribute(*period, "bounds", bounds_name)) return false;
      // Keeps the first pair, which the test above found equal to all the others. The bounds then
      // have the shape {2} in place of {times, 2}.
      if (scalar) period_bounds.resize(2);
      const std::size_t times = period_bounds.size() / 2;
      pending.push_back(
          {bounds, std::move(period_bounds),
           scalar ? std::vector<std::size_t>{2} : std::vector<std::size_t>{times, 2}});
    }
    const std::string names = "forecast_period" + n + " forecast_reference_time" + n;
    // Every variable on this axis names both coordinates. A scalar one has no dimension in common
    // with the data, so this attribute is its only link to them.
    for (const GroupOutput& out : outputs) {
      if (out.time_axis != axis.number || out.nc_variable == nullptr) continue;
      if (!append_coordinates(file, *out.nc_variable, names)) return false;
    }
  }
  return true;
}

}  // namespace tv
