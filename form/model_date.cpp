// Model dates in the Gregorian and 360-day calendars, and their arithmetic.
#include "form/model_date.h"

namespace tv {

namespace {

constexpr int kGregorian = 1;
constexpr int kThreeSixtyDay = 2;

// Leap years follow the 4-year rule alone, as the model's Gregorian calendar does.
bool is_leap_year(std::int64_t year) {
  return year % 4 == 0;
}

// Floor division: the leap-year count must step down below year 0 as well.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Leap years from year 0 up to year - 1 (minus those from year up to -1 below 0).
std::int64_t leap_years_before(std::int64_t year) {
  return floor_div(year + 3, 4);
}

// Days of months 1 to month - 1 of year. Months past December carry on into the
// following years, so the count keeps growing for dates outside the calendar.
std::int64_t days_before_month(std::int64_t year, std::int64_t month) {
  static const int kMonthLength[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  std::int64_t days = 0;
  if (month > 12) {
    const std::int64_t whole_years = (month - 1) / 12;
    days = 365 * whole_years + leap_years_before(year + whole_years) - leap_years_before(year);
    year += whole_years;
    month -= 12 * whole_years;
  }
  for (std::int64_t m = 1; m < month; ++m) {
    days += kMonthLength[m - 1];
    if (m == 2 && is_leap_year(year)) ++days;
  }
  return days;
}

std::int64_t day_count(const ModelDate& date) {
  const std::int64_t year = date.year;
  return 365 * year + leap_years_before(year) + days_before_month(year, date.month) + date.day;
}

// Whole days plus the hour and minute differences, added in that order.
double with_hours_and_minutes(std::int64_t whole_days, const ModelDate& a, const ModelDate& b) {
  const double hours = static_cast<double>(static_cast<std::int64_t>(a.hour) - b.hour);
  const double minutes = static_cast<double>(static_cast<std::int64_t>(a.minute) - b.minute);
  return static_cast<double>(whole_days) + hours / 24 + minutes / 1440;
}

}  // namespace

int calendar_digit(std::int32_t code) {
  return (code % 100) % 10;
}

double days_between(const ModelDate& a, const ModelDate& b) {
  switch (calendar_digit(a.calendar_code)) {
    case kThreeSixtyDay: {
      const std::int64_t whole_days = 360 * (static_cast<std::int64_t>(a.year) - b.year) +
                                      30 * (static_cast<std::int64_t>(a.month) - b.month) +
                                      (static_cast<std::int64_t>(a.day) - b.day);
      return with_hours_and_minutes(whole_days, a, b);
    }
    case kGregorian:
      return with_hours_and_minutes(day_count(a) - day_count(b), a, b);
    default:
      return 0;
  }
}

double day_offset(const ModelDate& date) {
  return days_between(date, ModelDate{});
}

float time_day_offset(const ModelDate& start, float period_hours) {
  const float offset = static_cast<float>(day_offset(start));
  if (period_hours == 0) return offset;
  return static_cast<float>(static_cast<double>(offset) +
                            static_cast<double>(period_hours) * 0.5 / 24);
}

std::string calendar_name(std::int32_t time_code) {
  switch (calendar_digit(time_code)) {
    case 0:
      return "none";
    case kGregorian:
      return "gregorian";
    case kThreeSixtyDay:
      return "360_day";
    default:
      return "";
  }
}

}  // namespace tv
