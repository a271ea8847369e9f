// A time's place in the CF calendars: minutes, time statistics, periods.
#include "grouping/cf_minutes.h"

namespace tv {

namespace {

// Turns a model date into a count of minutes and a field's time into a position with bounds.
// cf_time picks the calendar and IB digit out of the time code and sends each date it needs
// through cf_minutes. That carries the month into 1..12 before a day counter runs, which the
// counters rely on. Each calendar has its own origin, so counts from different calendars cannot be
// compared.
constexpr std::int32_t kTimeStatistics = 128 | 4096 | 8192 | 65536;

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  // Division truncates toward zero, so month 0 (months = -1) would stay in the same year; stepping
  // down gives year - 1, month 12.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Days from 0000-03-01 of the proleptic Gregorian calendar, counted in
// 400-year eras; month is 1..12.
std::int64_t gregorian_days(std::int64_t year, std::int64_t month, std::int64_t day) {
  // January and February count as the end of the previous year, which puts the leap day last and
  // keeps the month offsets fixed.
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = floor_div(year, 400);
  const std::int64_t year_of_era = year - era * 400;
  const std::int64_t shifted_month = month > 2 ? month - 3 : month + 9;
  const std::int64_t day_of_year = (153 * shifted_month + 2) / 5 + day - 1;
  const std::int64_t day_of_era =
      year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era;
}

std::int64_t noleap_days(std::int64_t year, std::int64_t month, std::int64_t day) {
  static constexpr int kBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  // February 29 gives the same day as March 1: 31 + 29 = 59 + 1.
  return 365 * year + kBefore[month - 1] + day;
}

}  // namespace

int lbtim_ib(std::int32_t time_code) {
  return static_cast<int>((time_code / 10) % 10);
}

std::int64_t cf_minutes(const ModelDate& date, int calendar) {
  // Months carried into the years keep every calendar's month in 1..12.
  const std::int64_t months = static_cast<std::int64_t>(date.month) - 1;
  const std::int64_t year = date.year + floor_div(months, 12);
  const std::int64_t month = months - 12 * floor_div(months, 12) + 1;
  std::int64_t days = 0;
  if (calendar == 2) {
    days = 360 * year + 30 * (month - 1) + date.day;
  } else if (calendar == 3) {
    days = noleap_days(year, month, date.day);
  } else {
    days = gregorian_days(year, month, date.day);
  }
  return days * 1440 + static_cast<std::int64_t>(date.hour) * 60 + date.minute;
}

bool is_time_processed(std::int32_t processing_code) {
  return (processing_code & kTimeStatistics) != 0;
}

CfTime cf_time(const TimeSpec& time, bool time_processed) {
  const int calendar = calendar_digit(time.time_code);
  const double start = static_cast<double>(cf_minutes(time.start, calendar));
  const int ib = lbtim_ib(time.time_code);
  if (ib == 2 || (ib == 3 && time_processed)) {
    const double end = static_cast<double>(cf_minutes(time.end, calendar));
    // An end before the start gives no period; the time falls back to its start.
    if (end >= start) return {(start + end) / 2, start, end};
  }
  return {start, start, start};
}

}  // namespace tv
