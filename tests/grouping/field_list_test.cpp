// Field records, their grouping into variables and the order within a group.
#include "grouping/field_list.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "form/lookup_words.h"
#include "grouping/field_records.h"
#include "tests/support/fixture_writer.h"

namespace tv {
namespace {

using fixture::FixtureEntry;

// A record of one small group: 360-day instantaneous time (LBTIM 2, no
// meaning period) in month `month` of 2000, at level `level` of LBVC 1.
FixtureEntry rec(std::int32_t month, float level) {
  FixtureEntry e = fixture::make_entry(2, 2);
  // The start and end dates get the same year and month, so a case that needs a meaning period or
  // distinct end dates changes only LBTIM and the word it is about.
  e.set(LBTIM, 2).set(LBYR, 2000).set(LBMON, month).set(LBYRD, 2000).set(LBMOND, month);
  e.set(LBVC, 1).set_real(BLEV, level);
  return e;
}

// Builds the field list of the entries and returns, group by group, the
// positions of the entries in the order the records stand. Each entry's LBEGIN
// is set to its position, so a record's data pointer tells which it is.
std::vector<std::vector<int>> groups_of(const std::vector<FixtureEntry>& entries) {
  // Header and lookup words are numbered from 1, hence the - 1 on each index here and on LBEGIN
  // below.
  std::vector<std::int32_t> fixed_header(kFixedHeaderWords, 0);
  fixed_header[FIXHD_LOOKUP_ENTRY_LENGTH - 1] = kLookupEntryWords;
  fixed_header[FIXHD_LOOKUP_COUNT - 1] = static_cast<std::int32_t>(entries.size());
  // A record's data lies at LBEGIN - (FIXHD(160) - 1) floats into the block. With a data start of
  // 1 that is LBEGIN itself, so entry 2 points at block.data() + 2 and the subtraction below gives
  // back 2.
  fixed_header[FIXHD_DATA_START - 1] = 1;
  std::vector<std::int32_t> lookup;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // The entry is copied because its LBEGIN is overwritten, while the case tables are const and
    // must keep their words.
    std::vector<std::int32_t> words = entries[i].words;
    words[LBEGIN - 1] = static_cast<std::int32_t>(i);
    lookup.insert(lookup.end(), words.begin(), words.end());
  }
  // One float for each position, and one more so that the block is not empty even without entries.
  // The pointers are only compared with its start, so the zeros mean nothing.
  const std::vector<float> block(entries.size() + 1, 0.0f);
  FieldList list;
  build_field_list(fixed_header, lookup, block.data(), list);
  std::vector<std::vector<int>> result;
  for (const FieldGroup& group : list) {
    std::vector<int> positions;
    for (const FieldRecord& r : group.records) {
      positions.push_back(static_cast<int>(r.data - block.data()));
    }
    result.push_back(positions);
  }
  return result;
}

// Writes {{0, 2}, {1, 3}} as "[0 2][1 3]". Comparing such texts checks the number of groups, their
// order and the order inside them at once, and a failure prints both sides readably.
std::string text_of(const std::vector<std::vector<int>>& groups) {
  std::string text;
  for (const auto& group : groups) {
    text += "[";
    for (std::size_t i = 0; i < group.size(); ++i) {
      text += (i ? " " : "") + std::to_string(group[i]);
    }
    text += "]";
  }
  return text;
}

// For tests that look at the decoded words alone. The data block is null, so the data pointer of
// the result must not be read.
FieldRecord record_of(const FixtureEntry& e) {
  return make_field_record(e.words.data(), nullptr, 1);
}

// One start and end date with the length in hours that the record must derive from them. The last
// digit of time_code picks the calendar: 122 is the 360-day one, 121 the Gregorian one.
struct PeriodCase {
  const char* name;
  std::int32_t time_code;
  std::vector<std::int32_t> start;  // year, month, day, hour, minute, day number
  // Same six values in the same order as start. Both must have all six, since the test indexes
  // them from 0 to 5.
  std::vector<std::int32_t> end;
  float hours;
};

// The factor is rounded to single precision first and then widened, so it is not the double 30.43.
// The expected hours use it in double arithmetic and round to float once, at the end.
const double kMonth = static_cast<double>(30.43f);

// The 360-day rows count 30 days a month: December to January is (360 - 11 * 30) * 24 = 720 hours.
// The Gregorian rows use mean lengths, not real ones, so February is as long as September, yet
// December to January is 365.25 - 11 * 30.43, about 30.52 days. Digits 0 and 3 ignore month and
// day of month: day numbers 10 to 12 plus 6:30 hours give 54.5. Codes below 100 and digits without
// a calendar give 0.
const PeriodCase kPeriods[] = {
    {"360-day one day", 122, {2000, 3, 1, 0, 0, 0}, {2000, 3, 2, 0, 0, 0}, 24.0f},
    {"360-day December to January", 122, {2000, 12, 1, 0, 0, 0}, {2001, 1, 1, 0, 0, 0}, 720.0f},
    {"360-day hours and minutes", 122, {2000, 3, 1, 6, 0, 0}, {2000, 3, 1, 7, 30, 0}, 1.5f},
    {"gregorian month",
     121,
     {2000, 9, 1, 0, 0, 0},
     {2000, 10, 1, 0, 0, 0},
     static_cast<float>(kMonth * 24)},
    {"gregorian February is a month too",
     121,
     {2001, 2, 1, 0, 0, 0},
     {2001, 3, 1, 0, 0, 0},
     static_cast<float>(kMonth * 24)},
    {"gregorian December to January",
     121,
     {2000, 12, 1, 0, 0, 0},
     {2001, 1, 1, 0, 0, 0},
     static_cast<float>(-11 * kMonth * 24 + 1 * 365.25 * 24)},
    {"gregorian eleven months",
     121,
     {2000, 1, 1, 0, 0, 0},
     {2000, 12, 1, 0, 0, 0},
     static_cast<float>(11 * kMonth * 24)},
    {"day numbers for calendar digit 0",
     120,
     {2000, 1, 1, 0, 0, 10},
     {2000, 5, 9, 6, 30, 12},
     54.5f},
    {"day numbers for calendar digit 3",
     133,
     {2000, 1, 1, 0, 0, 10},
     {2000, 1, 1, 0, 0, 11},
     24.0f},
    {"not a mean below 100", 22, {2000, 1, 1, 0, 0, 0}, {2000, 2, 1, 0, 0, 0}, 0.0f},
    {"no calendar for digit 4", 124, {2000, 1, 1, 0, 0, 0}, {2000, 2, 1, 0, 0, 0}, 0.0f},
    {"negative time code", -122, {2000, 1, 1, 0, 0, 0}, {2000, 2, 1, 0, 0, 0}, 0.0f},
};

TEST(FieldList, MeaningPeriodHours) {
  // The single-precision month factor matters: with 30.43 in double the
  // December row would differ.
  ASSERT_NE(static_cast<float>(-11 * 30.43 * 24 + 365.25 * 24),
            static_cast<float>(-11 * kMonth * 24 + 365.25 * 24));
  for (const PeriodCase& c : kPeriods) {
    FixtureEntry e = fixture::make_entry(2, 2);
    // These two lists name the words in the order of the values in PeriodCase. Changing one order
    // without the other would put values into the wrong words.
    const LookupWord start_words[] = {LBYR, LBMON, LBDAT, LBHR, LBMIN, LBDAY};
    const LookupWord end_words[] = {LBYRD, LBMOND, LBDATD, LBHRD, LBMIND, LBDAYD};
    for (int i = 0; i < 6; ++i) {
      e.set(start_words[i], c.start[static_cast<std::size_t>(i)]);
      e.set(end_words[i], c.end[static_cast<std::size_t>(i)]);
    }
    e.set(LBTIM, c.time_code);
    const FieldRecord r = record_of(e);
    // Compared exactly, not with a tolerance, because meaning periods are compared when records
    // are grouped and a last-bit change could split a variable.
    EXPECT_EQ(r.time.period_hours, c.hours) << c.name;
    EXPECT_EQ(r.time.time_code, c.time_code) << c.name;
    // Both dates carry the whole time code, not just its calendar digit.
    EXPECT_EQ(r.time.start.calendar_code, c.time_code) << c.name;
    EXPECT_EQ(r.time.end.calendar_code, c.time_code) << c.name;
    EXPECT_EQ(r.time.start.day_number, c.start[5]) << c.name;
    EXPECT_EQ(r.time.end.minute, c.end[4]) << c.name;
  }
}

// The vertical code decides which words make the level value, and the other words are filled with
// different numbers to show that they are left out.
TEST(FieldList, LevelByVerticalCode) {
  FixtureEntry hybrid = fixture::make_entry(2, 2);
  // For code 9 the value is BLEV + BHLEV / 100000, here 0.5 + 500 / 100000 = 0.505, and both
  // coefficients are kept beside it.
  hybrid.set(LBVC, 9).set_real(BLEV, 0.5f).set_real(BHLEV, 500.0f);
  const LevelSpec h = record_of(hybrid).level;
  EXPECT_EQ(h.vertical_code, 9);
  EXPECT_EQ(h.value, static_cast<float>(0.5 + 500 / 100000.0));
  EXPECT_EQ(h.hybrid_a, 500.0f);
  EXPECT_EQ(h.hybrid_b, 0.5f);

  FixtureEntry numbered = fixture::make_entry(2, 2);
  // Code 0 takes the level from the integer word LBUSER5, so neither 77 nor 5 may show up in the
  // result.
  numbered.set(LBVC, 0).set(LBUSER5, 3).set_real(BLEV, 77.0f).set_real(BHLEV, 5.0f);
  const LevelSpec n = record_of(numbered).level;
  EXPECT_EQ(n.value, 3.0f);
  EXPECT_EQ(n.hybrid_a, 0.0f);
  EXPECT_EQ(n.hybrid_b, 0.0f);

  FixtureEntry pressure = fixture::make_entry(2, 2);
  // Other codes, such as 8, take BLEV as it is. BHLEV is set, but the hybrid coefficients must
  // stay 0.
  pressure.set(LBVC, 8).set_real(BLEV, 850.0f).set_real(BHLEV, 5.0f);
  const LevelSpec p = record_of(pressure).level;
  EXPECT_EQ(p.value, 850.0f);
  EXPECT_EQ(p.hybrid_a, 0.0f);
}

TEST(FieldList, RecordTakesItsWordsByName) {
  // The arguments are rows, columns, STASH code and field code. The rows and columns differ so
  // that swapping them would show.
  FixtureEntry e = fixture::make_entry(3, 4, 3236, 16);
  e.set(LBCODE, 101).set(LBPACK, 2).set(LBPROC, 128).set(LBUSER1, 3).set(LBEGIN, 1030);
  e.set_real(BPLAT, 37.5f).set_real(BPLON, 177.5f).set_real(BMDI, -99.0f).set_real(BMKS, 2.0f);
  const std::vector<float> block(64, 0.0f);
  const FieldRecord r = make_field_record(e.words.data(), block.data(), 1025);
  EXPECT_EQ(r.data, block.data() + 6);  // LBEGIN - (FIXHD(160) - 1)
  EXPECT_EQ(r.grid.row_count, 3);
  EXPECT_EQ(r.grid.column_count, 4);
  EXPECT_EQ(r.grid.grid_code, 101);
  // The zeroth point lies one step before the first, so the first row is at -92.5 + 2.5 = -90 and
  // the first column at -3.75 + 3.75 = 0.
  EXPECT_EQ(r.grid.zeroth_latitude, -92.5f);
  EXPECT_EQ(r.grid.latitude_step, 2.5f);
  EXPECT_EQ(r.grid.zeroth_longitude, -3.75f);
  EXPECT_EQ(r.grid.longitude_step, 3.75f);
  EXPECT_EQ(r.grid.pole_latitude, 37.5f);
  EXPECT_EQ(r.grid.pole_longitude, 177.5f);
  EXPECT_EQ(r.field_code, 16);
  EXPECT_EQ(r.stash_code, 3236);
  EXPECT_EQ(r.processing_code, 128);
  EXPECT_EQ(r.data_type, 3);
  EXPECT_EQ(r.missing_value, -99.0f);
  EXPECT_EQ(r.scale, 2.0f);
  // This test sets no dates, so 1978 and month 10 are those of make_entry.
  EXPECT_EQ(r.time.start.year, 1978);
  EXPECT_EQ(r.time.end.month, 10);
}

// The numbers in groups are positions in entries. The outer order is that in which the groups were
// started, the inner one that of the records.
struct GroupCase {
  const char* name;
  std::vector<FixtureEntry> entries;
  std::vector<std::vector<int>> groups;
};

const float kNaN = std::numeric_limits<float>::quiet_NaN();

// A record joins the first group that has its variable, grid and period but not yet its time and
// level, or else starts a group. In the third row record 2 repeats record 0 and opens a group;
// record 3 repeats record 1 in the first group but is new in the second, giving {0, 1} and {2, 3}.
// The LBDAYD rows differ only in the end date: below 100 the times are equal and the group splits,
// with 122 they differ and it does not.
const GroupCase kGroups[] = {
    {"one variable at three times keeps file order",
     {rec(3, 1), rec(1, 1), rec(2, 1)},
     {{0, 1, 2}}},
    {"a repeated field starts a group", {rec(1, 1), rec(1, 1)}, {{0}, {1}}},
    {"a repeat joins a later group where it is new",
     {rec(1, 1), rec(2, 1), rec(1, 1), rec(2, 1)},
     {{0, 1}, {2, 3}}},
    {"processing codes differ", {rec(1, 1), rec(2, 1).set(LBPROC, 0)}, {{0}, {1}}},
    {"field codes differ", {rec(1, 1), rec(2, 1).set(LBFC, 17)}, {{0}, {1}}},
    {"STASH codes differ", {rec(1, 1), rec(2, 1).set(LBUSER4, 3236)}, {{0}, {1}}},
    {"vertical codes differ", {rec(1, 1), rec(2, 1).set(LBVC, 8)}, {{0}, {1}}},
    {"two grids in order of first appearance",
     {rec(1, 1).set(LBNPT, 3), rec(1, 1), rec(2, 1).set(LBNPT, 3), rec(2, 1)},
     {{0, 2}, {1, 3}}},
    {"a NaN grid word matches nothing",
     {rec(1, 1).set_real(BZY, kNaN), rec(2, 1).set_real(BZY, kNaN)},
     {{0}, {1}}},
    {"minus zero is zero",
     {rec(1, 1).set_real(BZX, 0.0f), rec(2, 1).set_real(BZX, -0.0f)},
     {{0, 1}}},
    {"meaning periods differ",
     {rec(1, 1).set(LBTIM, 122).set(LBDATD, 2), rec(1, 1).set(LBTIM, 122).set(LBDATD, 3)},
     {{0}, {1}}},
    {"below 100 the end date takes no part",
     {rec(1, 1).set(LBDAYD, 1), rec(1, 1).set(LBDAYD, 2)},
     {{0}, {1}}},
    {"from 100 on the end date is part of the time",
     {rec(1, 1).set(LBTIM, 122).set(LBDAYD, 1), rec(1, 1).set(LBTIM, 122).set(LBDAYD, 2)},
     {{0, 1}}},
};

TEST(FieldList, GroupsByVariableGridPeriodAndNewTimeLevel) {
  for (const GroupCase& c : kGroups) {
    EXPECT_EQ(text_of(groups_of(c.entries)), text_of(c.groups)) << c.name;
  }
}

struct OrderCase {
  const char* name;
  std::vector<FixtureEntry> entries;  // all of one group
  std::vector<int> order;
};

// Changes only the vertical code, which decides whether levels must rise or fall with time for
// records to be reordered.
FixtureEntry rec_code(std::int32_t month, float level, std::int32_t vertical_code) {
  return rec(month, level).set(LBVC, vertical_code);
}

// A record moves ahead only if both its time and its level come first, so many pairs have no order
// and keep their places. In the last row record 3 (month 2, level 1) passes records 1 and 2 (month
// 3, levels 2 and 3) but not record 0, which has the same level. The outcome is level by level,
// with the times still falling inside each.
const OrderCase kOrders[] = {
    {"times and levels rising together, arriving third first second",
     {rec(3, 3), rec(1, 1), rec(2, 2)},
     {1, 2, 0}},
    {"pressure levels falling while times rise",
     {rec_code(3, 500, 8), rec_code(1, 1000, 8), rec_code(2, 850, 8)},
     {1, 2, 0}},
    {"hybrid levels falling while times rise",
     {rec_code(3, 0.2f, 9), rec_code(1, 0.9f, 9), rec_code(2, 0.5f, 9)},
     {1, 2, 0}},
    {"pressure levels rising with time stay",
     {rec_code(3, 3, 8), rec_code(1, 1, 8), rec_code(2, 2, 8)},
     {0, 1, 2}},
    {"time by time, levels rising within, keep lookup order",
     {rec(1, 1), rec(1, 2), rec(1, 3), rec(2, 1), rec(2, 2), rec(2, 3)},
     {0, 1, 2, 3, 4, 5}},
    {"no calendar: times never reorder",
     {rec(3, 3).set(LBTIM, 0), rec(1, 1).set(LBTIM, 0), rec(2, 2).set(LBTIM, 0)},
     {0, 1, 2}},
    {"gregorian times reorder too",
     {rec(3, 3).set(LBTIM, 1), rec(1, 1).set(LBTIM, 1), rec(2, 2).set(LBTIM, 1)},
     {1, 2, 0}},
    {"nine records, times falling in the file",
     {rec(3, 1), rec(3, 2), rec(3, 3), rec(2, 1), rec(2, 2), rec(2, 3), rec(1, 1), rec(1, 2),
      rec(1, 3)},
     {0, 3, 6, 1, 4, 7, 2, 5, 8}},
};

TEST(FieldList, OrderWithinAGroup) {
  for (const OrderCase& c : kOrders) {
    // The expected order is wrapped as a single group, so a case whose entries split into several
    // groups fails too.
    EXPECT_EQ(text_of(groups_of(c.entries)), text_of({c.order})) << c.name;
  }
}

// Both tests are strict and both must hold, so two records may go before each other in neither
// direction. Sorting with this relation therefore depends on the order in which records are
// compared, not only on the records.
TEST(FieldList, GoesBeforeNeedsBothEarlierTimeAndLevelOfFirstOperandsCode) {
  const FieldRecord early_low = record_of(rec(1, 1));
  const FieldRecord late_high = record_of(rec(2, 2));
  EXPECT_TRUE(goes_before(early_low, late_high));
  EXPECT_FALSE(goes_before(late_high, early_low));
  EXPECT_FALSE(goes_before(early_low, record_of(rec(2, 1))));  // equal levels
  EXPECT_FALSE(goes_before(early_low, record_of(rec(1, 2))));  // equal times
  // Only a's code decides the direction of the level test.
  EXPECT_TRUE(goes_before(record_of(rec_code(1, 2, 8)), record_of(rec_code(2, 1, 1))));
  // Code 1 asks for a rising level, and 1 to 0.5 falls. Judged by the second operand's code 8, the
  // answer would be true.
  EXPECT_FALSE(goes_before(record_of(rec_code(1, 1, 1)), record_of(rec_code(2, 0.5f, 8))));
}

TEST(FieldList, HybridCoefficientsTellLevelsApart) {
  // The values of the two levels meet at 0.5: once as 0.5 + 0 / 100000, once as 0.49999 + 1 /
  // 100000.
  const LevelSpec a =
      record_of(rec(1, 1).set(LBVC, 9).set_real(BHLEV, 0.0f).set_real(BLEV, 0.5f)).level;
  const LevelSpec b =
      record_of(rec(1, 1).set(LBVC, 9).set_real(BHLEV, 1.0f).set_real(BLEV, 0.49999f)).level;
  // Has to hold for the test to mean something: with different values the levels would be told
  // apart without their coefficients.
  ASSERT_EQ(a.value, b.value);
  EXPECT_FALSE(same_level(a, b));
  EXPECT_TRUE(same_level(a, a));
}

TEST(FieldList, NoEntriesGiveAnEmptyList) {
  std::vector<std::int32_t> fixed_header(kFixedHeaderWords, 0);
  fixed_header[FIXHD_LOOKUP_ENTRY_LENGTH - 1] = kLookupEntryWords;
  // The lookup holds one complete entry and the entry length is valid, so only the count can be
  // what keeps the list empty.
  const std::vector<std::int32_t> lookup = rec(1, 1).words;
  for (std::int32_t count : {0, -1}) {
    fixed_header[FIXHD_LOOKUP_COUNT - 1] = count;
    FieldList list;
    // With no entry to read, no record is made and the null data block is not used.
    build_field_list(fixed_header, lookup, nullptr, list);
    EXPECT_TRUE(list.empty()) << count;
  }
}

}  // namespace
}  // namespace tv
