// Model dates in the Gregorian and 360-day calendars, and their arithmetic.
#pragma once

#include <cstdint>
#include <string>

namespace tv {

struct ModelDate {
  std::int32_t year = 0;
  std::int32_t month = 0;
  std::int32_t day = 0;
  std::int32_t hour = 0;
  std::int32_t minute = 0;
  std::int32_t day_number = 0;
  std::int32_t calendar_code = 0;
};

// (code mod 100) mod 10 with truncating division: 1 Gregorian, 2 360-day.
int calendar_digit(std::int32_t code);

// Days from b to a (positive when a is later), in the calendar of a.
double days_between(const ModelDate& a, const ModelDate& b);

// days_between(date, all-zero origin).
double day_offset(const ModelDate& date);

// Day offset of a field's time at the middle of its meaning period, with the
// two single-precision roundings that the output's time values carry.
float time_day_offset(const ModelDate& start, float period_hours);

// "none", "gregorian", "360_day", or empty for any other calendar digit.
std::string calendar_name(std::int32_t time_code);

}  // namespace tv
