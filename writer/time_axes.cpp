// The time axes of the output: dimension, coordinate variable, CF attributes.
#include "writer/time_axes.h"

#include <locale>
#include <sstream>

#include "common/int_to_text.h"

namespace tv {

// Only the year goes without a width; the other fields are padded with zeros, so month 9 becomes
// "09".
std::string date_text(const ModelDate& date) {
  return int_to_text(date.year) + "-" + int_to_text(date.month, 2, '0') + "-" +
         int_to_text(date.day, 2, '0') + " " + int_to_text(date.hour, 2, '0') + ":" +
         int_to_text(date.minute, 2, '0') + ":" + int_to_text(date.day_number, 2, '0');
}

std::string float_text(float x) {
  // The classic locale keeps the host program's locale out of the text.
  std::ostringstream text;
  text.imbue(std::locale::classic());
  text << x;
  return text.str();
}

std::vector<float> time_axis_values(const TimeAxis& axis, float reference_offset) {
  std::vector<float> values;
  values.reserve(axis.times.size());
  for (const TimeSpec& time : axis.times) {
    const float offset = time_day_offset(time.start, time.period_hours);
    // The subtraction runs in double and is rounded once, on the way into the float vector.
    values.push_back(static_cast<float>(static_cast<double>(offset) - reference_offset));
  }
  return values;
}

namespace {

// Stops at the first attribute that fails, leaving those already added on the variable.
bool add_time_attributes(NcVar& variable, const TimeSpec& first, const ModelDate& reference_date) {
  if (!add_text_attribute(variable, "standard_name", "time") ||
      !add_text_attribute(variable, "axis", "T") ||
      !add_text_attribute(variable, "calendar", calendar_name(first.time_code)) ||
      !add_text_attribute(variable, "units", "days since " + date_text(reference_date))) {
    return false;
  }
  // Codes up to and including 100 get no meaning attributes. Above that, the integer division by
  // 100 gives the sampling hours and drops the remainder: 624 gives "6 hours".
  if (first.time_code <= 100) return true;
  return add_text_attribute(variable, "meaning_period",
                            float_text(first.period_hours) + " hours") &&
         add_text_attribute(variable, "meaning_sampling_frequency",
                            int_to_text(first.time_code / 100) + " hours");
}

}  // namespace

bool write_time_axes(NcFile& file, const std::vector<TimeAxis>& time_axes,
                     const ModelDate& reference_date, PendingValues& pending) {
  // Rounded to single precision once and shared by every axis, so all of them count from the same
  // origin.
  const float reference_offset = static_cast<float>(day_offset(reference_date));
  for (const TimeAxis& axis : time_axes) {
    std::vector<float> values = time_axis_values(axis, reference_offset);
    const std::string name = "time" + int_to_text(axis.number);
    // Taken before values is moved into pending below, after which its size can no longer be
    // relied on.
    const long length = static_cast<long>(values.size());
    NcDim* dimension = axis.number == 0 ? add_record_dimension(file, name, length)
                                        : add_fixed_dimension(file, name, length);
    NcVar* variable = add_variable(file, name, ncFloat, {dimension});
    if (variable == nullptr) return false;
    // The first time speaks for the whole axis in calendar and meaning attributes; an axis without
    // times uses a default TimeSpec.
    const TimeSpec first = axis.times.empty() ? TimeSpec{} : axis.times.front();
    if (!add_time_attributes(*variable, first, reference_date)) return false;
    // Only definitions are made here; the values wait in pending for a later write. A failure on a
    // later axis leaves the earlier entries queued.
    pending.coordinates.push_back({variable, std::move(values), {length}});
  }
  return true;
}

}  // namespace tv
