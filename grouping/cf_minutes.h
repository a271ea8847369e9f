// A time's place in the calendars the CF conventions define: exact counts
// of minutes, and the period of a time statistic. The CF order of the
// records and the CF time axes both rest on it.
#pragma once

#include <cstdint>

#include "form/model_date.h"
#include "grouping/field_list.h"

namespace tv {

// Minutes from an origin common to all dates of the calendar of LBTIM's
// calendar digit: 1 (and any digit without a calendar of its own) the
// proleptic Gregorian calendar with its full leap rules, 2 the 360-day and 3
// the 365-day calendar. Months outside 1..12 carry into the years.
std::int64_t cf_minutes(const ModelDate& date, int calendar);

// True when the processing code holds a time statistic (mean, minimum,
// maximum, variance).
bool is_time_processed(std::int32_t processing_code);

// LBTIM's IB digit: how the two dates of a field bound its time.
int lbtim_ib(std::int32_t time_code);

// A time's position and the ends of its period, in minutes from the origin
// of cf_minutes; lower == upper when it has no period.
struct CfTime {
  double value = 0;
  double lower = 0;
  double upper = 0;
};

// LBTIM's IB 2 (a mean over [start, end]) or 3 (a climatological period)
// with a time statistic give a period, whose middle is the value; every
// other time is its start.
CfTime cf_time(const TimeSpec& time, bool time_processed);

}  // namespace tv
