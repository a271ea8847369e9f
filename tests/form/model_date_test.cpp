// Calendar arithmetic of both model calendars, against known day counts.
#include "form/model_date.h"

#include <gtest/gtest.h>

namespace tv {
namespace {

// Checks day counting by feeding fixed dates to the calendar functions and comparing with counts
// worked out by hand. The helpers put the calendar code, given first here, into the last member of
// the date, and two of them fix that code to 122 or 121. A table drives the differences in both
// directions; the later tests cover which operand decides the calendar, offsets from an all-zero
// date, rounding to float, and the mapping from codes to names.
ModelDate date(std::int32_t calendar, std::int32_t year, std::int32_t month, std::int32_t day,
               std::int32_t hour = 0, std::int32_t minute = 0, std::int32_t day_number = 0) {
  return ModelDate{year, month, day, hour, minute, day_number, calendar};
}

ModelDate d360(std::int32_t y, std::int32_t m, std::int32_t d, std::int32_t h = 0,
               std::int32_t min = 0) {
  return date(122, y, m, d, h, min);
}

ModelDate dgreg(std::int32_t y, std::int32_t m, std::int32_t d, std::int32_t h = 0,
                std::int32_t min = 0) {
  return date(121, y, m, d, h, min);
}

struct DaysCase {
  const char* name;
  ModelDate from, to;
  double days;
};

// The borrowing row works out as 360 - 330 - 29 = 1 day, less 23/24 and 59/1440, which leaves
// 1/1440. In the row across year 0, year -1 counts 365 days and year 0, divisible by 4, counts
// 366.
const DaysCase kDays[] = {
    {"360-day month end to next month", d360(2000, 2, 30), d360(2000, 3, 1), 1.0},
    {"360-day December to January", d360(2000, 12, 1), d360(2001, 1, 1), 30.0},
    {"360-day year", d360(2000, 1, 1), d360(2001, 1, 1), 360.0},
    {"360-day hours and minutes", d360(2000, 1, 1), d360(2000, 1, 1, 12, 30),
     12.0 / 24 + 30.0 / 1440},
    {"360-day borrows across every field", d360(1999, 12, 30, 23, 59), d360(2000, 1, 1, 0, 0),
     1.0 / 1440},
    {"gregorian December to January", dgreg(2000, 12, 1), dgreg(2001, 1, 1), 31.0},
    {"gregorian leap February", dgreg(2000, 2, 1), dgreg(2000, 3, 1), 29.0},
    {"gregorian plain February", dgreg(2001, 2, 1), dgreg(2001, 3, 1), 28.0},
    {"gregorian 1900 leap by the 4-year rule", dgreg(1900, 2, 1), dgreg(1900, 3, 1), 29.0},
    {"gregorian leap year", dgreg(2000, 1, 1), dgreg(2001, 1, 1), 366.0},
    {"gregorian plain year", dgreg(2001, 1, 1), dgreg(2002, 1, 1), 365.0},
    {"gregorian four years", dgreg(1997, 3, 1), dgreg(2001, 3, 1), 4 * 365.0 + 1},
    {"gregorian hours and minutes", dgreg(2000, 1, 1), dgreg(2000, 1, 1, 12, 30),
     12.0 / 24 + 30.0 / 1440},
    {"gregorian across year 0", dgreg(-1, 1, 1), dgreg(1, 1, 1), 365.0 + 366.0},
    {"gregorian negative leap year", dgreg(-4, 2, 1), dgreg(-4, 3, 1), 29.0},
    {"only day_number differs", date(122, 2000, 1, 1, 0, 0, 5), date(122, 2000, 1, 1, 0, 0, 9),
     0.0},
};

// days_between(a, b) is the time from b to a. The borrowing row sums terms of
// both signs, so it is only equal to within rounding.
TEST(ModelDate, DaysBetweenInBothCalendars) {
  for (const DaysCase& c : kDays) {
    EXPECT_NEAR(days_between(c.to, c.from), c.days, 1e-12) << c.name;
    // Swapping the operands must only change the sign, so each row also tests borrowing in the
    // opposite direction.
    EXPECT_NEAR(days_between(c.from, c.to), -c.days, 1e-12) << c.name << " (reversed)";
  }
}

TEST(ModelDate, CalendarComesFromTheFirstOperand) {
  const ModelDate later = date(2, 2000, 3, 1);
  const ModelDate earlier = date(1, 2000, 2, 1);
  // The operands disagree on purpose: 1 February to 1 March 2000 is 30 days under code 2 and 29
  // under code 1, so the result shows whose code was used.
  EXPECT_DOUBLE_EQ(days_between(later, earlier), 30.0);
  EXPECT_DOUBLE_EQ(days_between(date(1, 2000, 3, 1), date(2, 2000, 2, 1)), 29.0);
  // None of these codes ends in a positive 1 or 2, so the difference is exactly 0 even though the
  // second operand has a usable calendar.
  for (std::int32_t code : {0, 3, -1, 100, 9, 129}) {
    EXPECT_EQ(days_between(date(code, 2001, 1, 1), date(2, 1978, 9, 1)), 0.0) << code;
  }
}

TEST(ModelDate, DayOffsetFromTheAllZeroOrigin) {
  // Month and day are counted from 0, not 1, so September adds 9 x 30 days and the first adds 1;
  // six hours add 0.25, giving 712351.25.
  EXPECT_DOUBLE_EQ(day_offset(d360(1978, 9, 1, 6, 0)), 360.0 * 1978 + 30 * 9 + 1 + 0.25);
  // 1978 * 365 + 495 leap years before 1978 + Jan..Aug 1978 + 1.
  EXPECT_DOUBLE_EQ(day_offset(dgreg(1978, 9, 1)), 1978.0 * 365 + 495 + 243 + 1);
  EXPECT_EQ(day_offset(date(0, 1978, 9, 1)), 0.0);
  EXPECT_EQ(day_offset(dgreg(0, 0, 0)), 0.0);
  const ModelDate a = dgreg(2004, 3, 1, 5), b = dgreg(1999, 7, 20, 17, 45);
  EXPECT_DOUBLE_EQ(day_offset(a) - day_offset(b), days_between(a, b));
}

TEST(ModelDate, TimeDayOffsetRoundsToFloatTwice) {
  const ModelDate start = d360(1978, 9, 1);
  const float offset = static_cast<float>(day_offset(start));
  EXPECT_EQ(time_day_offset(start, 0.0f), offset);
  // Half of the 24-hour mean is added, which is 0.5 day.
  EXPECT_EQ(time_day_offset(start, 24.0f), offset + 0.5f);
  // Near 712351 days a float keeps steps of 1/16 day. 00:30 rounds down to
  // the whole day first, so adding half an hour's mean stays there; rounding
  // once would have given the next step.
  const ModelDate half_past = d360(1978, 9, 1, 0, 30);
  // The half hour is 1/48 day, about 0.021, below half a step (0.031), so each rounding drops it.
  // Added up before rounding, two of them make 0.042 and reach 712351.0625.
  EXPECT_EQ(time_day_offset(half_past, 1.0f), 712351.0f);
  EXPECT_NE(static_cast<float>(day_offset(half_past) + 1.0 / 48), 712351.0f);
}

TEST(ModelDate, CalendarNamesAndDigits) {
  struct NameCase {
    std::int32_t code;
    const char* name;
  };
  const NameCase kNames[] = {{121, "gregorian"}, {1, "gregorian"}, {122, "360_day"},
                             {0, "none"},        {100, "none"},    {3, ""},
                             {-1, ""},           {119, ""},        {-122, ""}};
  for (const NameCase& c : kNames) EXPECT_EQ(calendar_name(c.code), c.name) << c.code;
  // The sign survives taking the last digit, so a negative code never matches calendar 1 or 2.
  EXPECT_EQ(calendar_digit(-121), -1);
  EXPECT_EQ(calendar_digit(2131), 1);
}

}  // namespace
}  // namespace tv
