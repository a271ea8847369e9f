// The time axes in the output: values, record dimension and CF attributes.
#include "writer/time_axes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/nc_read.h"
#include "tests/writer/writer_input.h"

namespace tv {
namespace {

using nc_read::NcIn;
using testing_support::TempDir;
using writer_test::date;
using writer_test::instant;
using writer_test::level;
using writer_test::mean;
using writer_test::small_grid;
using writer_test::write_output;
using writer_test::WriterInput;

// The cases pin date_text as year-month-day hour:minute:day_number. The last place is filled from
// day_number, so a date that leaves it unset ends in 00. Each field after the year is zero-padded
// to two digits, while the year gets no padding.
TEST(DateText, YearAsItIsOtherFieldsInTwoDigits) {
  struct Case {
    const char* name;
    ModelDate date;
    const char* text;
  };
  ModelDate seconds = date(2000, 12, 31, 23, 59);
  seconds.day_number = 59;
  // Two digits are a minimum width and not a limit: day number 123 comes out as 00:00:123, and a
  // five-digit year is not cut.
  ModelDate wide = date(12345, 1, 1);
  wide.day_number = 123;
  const Case cases[] = {
      {"reference date", date(1978, 9, 1), "1978-09-01 00:00:00"},
      {"three-digit year", date(850, 1, 1, 6, 30), "850-01-01 06:30:00"},
      {"day number in the seconds place", seconds, "2000-12-31 23:59:59"},
      {"year 5", date(5, 1, 1), "5-01-01 00:00:00"},
      {"wide numbers in full", wide, "12345-01-01 00:00:123"},
  };
  for (const Case& c : cases) EXPECT_EQ(date_text(c.date), c.text) << c.name;
}

TEST(FloatText, GeneralNotationWithSixDigits) {
  struct Case {
    float value;
    const char* text;
  };
  // Six significant digits, switching to an exponent from 1e6 upwards and below 1e-4. So 100000
  // stays plain while 1000000 becomes 1e+06, and 1234567 is rounded to 1.23457e+06.
  const Case cases[] = {{720, "720"},
                        {0.5f, "0.5"},
                        {1.25f, "1.25"},
                        {24, "24"},
                        {0, "0"},
                        {100000, "100000"},
                        {1000000, "1e+06"},
                        {1234567, "1.23457e+06"},
                        {0.0001f, "0.0001"},
                        {0.00001f, "1e-05"},
                        {-6.5f, "-6.5"}};
  for (const Case& c : cases) EXPECT_EQ(float_text(c.value), c.text) << c.value;
}

// Reference 1978-09-01 00:00:00 in the 360-day calendar.
const ModelDate kReference = date(1978, 9, 1);

TEST(TimeAxes, MonthlyMeanOnTheRecordDimension) {
  WriterInput input;
  input.reference_date = kReference;
  // Time code 122 supplies two things checked below: its last digit 2 gives the 360_day calendar
  // and 122 / 100 = 1 gives the sampling frequency in hours. The 720 hours are one 30-day month.
  input.add_group(small_grid(), {mean(date(1978, 9, 1), date(1978, 10, 1), 720, 122)},
                  {level(8, 1000)});
  TempDir dir;
  NcIn in(write_output(input, dir));
  ASSERT_TRUE(in.ok());
  // The record dimension is identified by its index, so time0 has to be the first dimension
  // defined in the file.
  EXPECT_EQ(in.unlimited_dimension(), 0);
  EXPECT_EQ(in.dimension_names().at(0), "time0");
  EXPECT_EQ(in.dimension_length("time0"), 1u);
  EXPECT_EQ(in.variable_type("time0"), NC_FLOAT);
  EXPECT_EQ(in.variable_dimensions("time0"), std::vector<std::string>{"time0"});
  // The mean runs from day 0 to day 30 after the reference, and its axis value is the middle of
  // that period, 15.
  EXPECT_EQ(in.floats("time0"), std::vector<float>{15.0f});
  // The names are compared as an ordered list, so a changed order of definition fails here as well
  // as a missing or extra attribute.
  EXPECT_EQ(in.attribute_names("time0"),
            (std::vector<std::string>{"standard_name", "axis", "calendar", "units",
                                      "meaning_period", "meaning_sampling_frequency"}));
  const std::pair<const char*, const char*> texts[] = {
      {"standard_name", "time"},       {"axis", "T"},
      {"calendar", "360_day"},         {"units", "days since 1978-09-01 00:00:00"},
      {"meaning_period", "720 hours"}, {"meaning_sampling_frequency", "1 hours"},
  };
  for (const auto& [name, text] : texts) {
    EXPECT_EQ(in.attribute_type("time0", name), NC_CHAR) << name;
    EXPECT_EQ(in.text_attribute("time0", name), text) << name;
  }
}

TEST(TimeAxes, ValuesCarryTheResolutionOfDayOffsets) {
  WriterInput input;
  input.reference_date = kReference;
  // One hour after the reference: both offsets are about 712 thousand days as
  // single-precision floats, spaced 1/16 of a day apart.
  input.add_group(small_grid(),
                  {instant(date(1978, 9, 1, 1), 12), instant(date(1978, 9, 2), 12),
                   instant(date(1978, 9, 1, 12), 12)},
                  {level(8, 1000)});
  TempDir dir;
  NcIn in(write_output(input, dir));
  // One hour is 1/24 = 0.0417 day, which rounds to the nearest sixteenth, 0.0625; the whole and
  // half days are exact. The values stay in the order in which the records were added, although
  // the third time is earlier than the second.
  EXPECT_EQ(in.floats("time0"), (std::vector<float>{0.0625f, 1.0f, 0.5f}));
  EXPECT_EQ(in.dimension_length("time0"), 3u);
  EXPECT_FALSE(in.has_attribute("time0", "meaning_period"));
}

TEST(TimeAxes, FirstTimeDecidesCalendarAndMeaning) {
  struct Case {
    const char* name;
    std::int32_t first_code, second_code;
    const char* calendar;
    bool meaning;
  };
  // The last digit of the first code selects the calendar: 1 gregorian, 2 360_day, 0 none,
  // anything else an empty text. The meaning attributes need a code above 100, so 100 itself has
  // none although 100 / 100 is 1.
  const Case cases[] = {
      {"gregorian mean", 121, 12, "gregorian", true},
      {"360-day instant before a mean", 2, 122, "360_day", false},
      {"time code 100: no meaning attributes", 100, 122, "none", false},
      {"time code 101 has them", 101, 12, "gregorian", true},
      {"calendar digit 3", 3, 12, "", false},
      {"negative code", -1, 12, "", false},
  };
  for (const Case& c : cases) {
    WriterInput input;
    input.reference_date = kReference;
    // Both times carry a period even where no meaning attributes are expected, so it is the code
    // and not the period that decides. The differing periods, 24 and 48 hours, show which time the
    // text was taken from.
    input.add_group(small_grid(),
                    {mean(date(1978, 9, 1), date(1978, 9, 2), 24, c.first_code),
                     mean(date(1978, 9, 2), date(1978, 9, 3), 48, c.second_code)},
                    {level(8, 1000)});
    TempDir dir;
    NcIn in(write_output(input, dir));
    EXPECT_EQ(in.text_attribute("time0", "calendar"), c.calendar) << c.name;
    EXPECT_EQ(in.has_attribute("time0", "meaning_period"), c.meaning) << c.name;
    EXPECT_EQ(in.has_attribute("time0", "meaning_sampling_frequency"), c.meaning) << c.name;
    if (c.meaning) {
      EXPECT_EQ(in.text_attribute("time0", "meaning_period"), "24 hours") << c.name;
      EXPECT_EQ(in.text_attribute("time0", "meaning_sampling_frequency"),
                std::to_string(c.first_code / 100) + " hours")
          << c.name;
    }
  }
}

TEST(TimeAxes, LaterAxesHaveFixedLengthsAndTheirOwnValues) {
  WriterInput input;
  input.reference_date = kReference;
  input.add_group(small_grid(), {instant(date(1978, 9, 2)), instant(date(1978, 9, 3))},
                  {level(8, 1000)});
  // The second group starts from the same reference date, not from the end of the first axis: 11
  // September is 10 days after 1 September.
  input.add_group(small_grid(), {instant(date(1978, 9, 11))}, {level(8, 1000)});
  TempDir dir;
  NcIn in(write_output(input, dir));
  // Only time0 grows with records; time1 is defined with its length of 1.
  EXPECT_EQ(in.unlimited_dimension(), 0);
  EXPECT_EQ(in.dimension_length("time1"), 1u);
  EXPECT_EQ(in.floats("time0"), (std::vector<float>{1, 2}));
  EXPECT_EQ(in.floats("time1"), std::vector<float>{10});
}

TEST(TimeAxes, UnitsKeepTheYearAsItIs) {
  WriterInput input;
  // Year 5 must reach the units text without leading zeros, while the axis value is still counted
  // from that date.
  input.reference_date = date(5, 1, 1);
  input.add_group(small_grid(), {instant(date(5, 1, 2))}, {level(8, 1000)});
  TempDir dir;
  NcIn in(write_output(input, dir));
  EXPECT_EQ(in.text_attribute("time0", "units"), "days since 5-01-01 00:00:00");
  EXPECT_EQ(in.floats("time0"), std::vector<float>{1});
}

}  // namespace
}  // namespace tv
