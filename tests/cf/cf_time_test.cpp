// Minutes in the CF calendars and the position and period of a time.
#include "cf/cf_time.h"

#include <gtest/gtest.h>

namespace tv {
namespace {

// Checks the arithmetic of the CF calendars and how a time specification becomes a value with
// lower and upper bounds. Dates are built by this helper, which passes its numbers on unchecked,
// so a table row can hold a month 13 or a year -1. Differences are taken in minutes and compared
// as days. The period tests vary one base specification by its time code, its end or the statistic
// flag.
ModelDate date(int year, int month, int day, int hour = 0, int minute = 0) {
  ModelDate d;
  d.year = year;
  d.month = month;
  d.day = day;
  d.hour = hour;
  d.minute = minute;
  return d;
}

struct DaysCase {
  const char* name;
  int calendar;
  ModelDate a, b;
  double days;  // from a to b
};

// The span from year -1 to year 1 covers year -1 with 365 days and year 0 with 366, since year 0
// is a leap year by the 400-year rule. A month 13 of 2000 must equal January 2001, hence 0 days.
const DaysCase kDays[] = {
    {"gregorian 1900 is not a leap year", 1, date(1900, 2, 28), date(1900, 3, 1), 1},
    {"gregorian 2000 is a leap year", 1, date(2000, 2, 28), date(2000, 3, 1), 2},
    {"gregorian 2100 is not a leap year", 1, date(2100, 2, 28), date(2100, 3, 1), 1},
    {"gregorian across 400 years", 1, date(1600, 1, 1), date(2000, 1, 1), 146097},
    {"gregorian before year 0", 1, date(-1, 1, 1), date(1, 1, 1), 366 + 365},
    {"360-day month end", 2, date(2000, 2, 30), date(2000, 3, 1), 1},
    {"360-day year", 2, date(1978, 9, 1), date(1979, 9, 1), 360},
    {"365-day has no leap day", 3, date(2000, 2, 28), date(2000, 3, 1), 1},
    {"365-day year", 3, date(2000, 1, 1), date(2001, 1, 1), 365},
    {"months past December carry into the year", 1, date(2000, 13, 1), date(2001, 1, 1), 0},
    {"minutes", 1, date(2024, 6, 1, 12, 10), date(2024, 6, 1, 12, 20), 10.0 / 1440},
    {"no calendar digit counts as gregorian", 0, date(1900, 2, 28), date(1900, 3, 1), 1},
};

TEST(CfTime, DaysBetweenDatesInEachCalendar) {
  for (const DaysCase& c : kDays) {
    const double minutes =
        static_cast<double>(cf_minutes(c.b, c.calendar) - cf_minutes(c.a, c.calendar));
    // Exact equality holds up here because whole days divide evenly by 1440 and the ten-minute row
    // expects the same division, 10.0 / 1440.
    EXPECT_EQ(minutes / 1440, c.days) << c.name;
  }
}

TEST(CfTime, CalendarNames) {
  // The last digit of the code picks the calendar: 121 gives 1 and 122 gives 2.
  EXPECT_EQ(cf_calendar_name(121), "proleptic_gregorian");
  EXPECT_EQ(cf_calendar_name(122), "360_day");
  EXPECT_EQ(cf_calendar_name(3), "365_day");
  EXPECT_EQ(cf_calendar_name(0), "proleptic_gregorian");
}

TEST(CfTime, MeansLieAtTheMiddleOfTheirPeriod) {
  TimeSpec mean;
  mean.time_code = 121;  // IB 2
  mean.start = date(2000, 1, 1);
  mean.end = date(2000, 1, 2);
  const CfTime t = cf_time(mean, true);
  // One day apart is 1440 minutes, so the value must lie 720 after the lower bound.
  EXPECT_EQ(t.upper - t.lower, 1440);
  EXPECT_EQ(t.value, t.lower + 720);

  TimeSpec instant = mean;
  instant.time_code = 1;  // IB 0: the start, no period
  const CfTime i = cf_time(instant, true);
  EXPECT_EQ(i.value, i.lower);
  EXPECT_EQ(i.lower, i.upper);

  TimeSpec series = mean;
  series.time_code = 131;  // IB 3: a period only with a time statistic
  // Without the statistic flag the same specification collapses to a single moment, though its
  // start and end still differ.
  EXPECT_EQ(cf_time(series, false).upper, cf_time(series, false).lower);
  EXPECT_EQ(cf_time(series, true).upper - cf_time(series, true).lower, 1440);

  TimeSpec backwards = mean;
  backwards.end = date(1999, 12, 31);  // an end before the start gives no period
  EXPECT_EQ(cf_time(backwards, true).value, cf_time(backwards, true).lower);
}

TEST(CfTime, DatelessMeansEveryDateWordZero) {
  TimeSpec zero;
  EXPECT_TRUE(is_dateless(zero));
  TimeSpec one = zero;
  // A single nonzero minute in the end date is enough to make the time count as dated.
  one.end.minute = 1;
  EXPECT_FALSE(is_dateless(one));
}

}  // namespace
}  // namespace tv
