// What the words of a lookup entry mean: section axes, level kinds,
// pseudo-levels and forecast rules, each a table of entries.
#include "form/header_meaning.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include "form/lookup_words.h"

namespace tv {
namespace {

// This is -2^30, which a float holds exactly, so it can be compared for equality.
constexpr float kMissing = -1073741824.0f;

// A lookup entry of zeros but for the words given, BMDI set.
struct Entry {
  std::vector<std::int32_t> words = std::vector<std::int32_t>(kLookupEntryWords, 0);
  // Were BMDI left at zero, it would equal the zero boundaries that the layer cases use as real
  // values.
  Entry() { real(BMDI, kMissing); }
  Entry& set(LookupWord w, std::int32_t value) {
    // The LookupWord values count from 1 and the vector from 0, hence the subtraction here and in
    // real().
    words[w - 1] = value;
    return *this;
  }
  // Copies the float's bits into the integer word without converting the value: 1.0f is stored as
  // 0x3F800000, not as 1.
  Entry& real(LookupWord w, float value) {
    std::memcpy(&words[w - 1], &value, sizeof value);
    return *this;
  }
  const std::int32_t* data() const { return words.data(); }
};

TEST(GridAxesMeaning, FiveDigitCodesNameTheQuantityOfEachAxis) {
  struct Case {
    const char* name;
    std::int32_t grid_code;
    bool section;
    AxisQuantity x, y;
    bool rotated;
  };
  // In the five-digit rows, the two digits after the first give the x axis and the last two the y
  // axis. 11001 splits into 1, 10 and 01, latitude against pressure; 12301 has 23, time, on x, and
  // 11323 has the same 23 on y. A code with an unknown axis, such as 10599, is still a section.
  const Case cases[] = {
      {"regular", 1, false, AxisQuantity::longitude, AxisQuantity::latitude, false},
      {"rotated boxes", 102, false, AxisQuantity::longitude, AxisQuantity::latitude, true},
      {"latitude-pressure", 11001, true, AxisQuantity::latitude, AxisQuantity::pressure, false},
      {"latitude-depth", 11004, true, AxisQuantity::latitude, AxisQuantity::depth, false},
      {"site time series", 11323, true, AxisQuantity::site, AxisQuantity::time, false},
      {"time-pressure", 12301, true, AxisQuantity::time, AxisQuantity::pressure, false},
      {"time-depth", 12304, true, AxisQuantity::time, AxisQuantity::depth, false},
      {"longitude-height", 31102, true, AxisQuantity::longitude, AxisQuantity::height, false},
      {"unknown axis code", 10599, true, AxisQuantity::other, AxisQuantity::other, false},
  };
  for (const Case& c : cases) {
    const GridAxesMeaning m = grid_axes_meaning(c.grid_code);
    EXPECT_EQ(m.section, c.section) << c.name;
    EXPECT_EQ(m.x.quantity, c.x) << c.name;
    EXPECT_EQ(m.y.quantity, c.y) << c.name;
    // Rotation comes from a separate function, and 102 shows that a rotated grid is not a section.
    EXPECT_EQ(grid_is_rotated(c.grid_code), c.rotated) << c.name;
  }
}

TEST(LevelMeaning, EachLevelIsWhatTheHeaderSays) {
  struct Case {
    const char* name;
    Entry entry;
    LevelKind kind;
    // Compared exactly. Values such as 0.05f are written as floats so that they widen to the same
    // double as the BLEV read from the entry.
    double value;
    // Null where the name is not checked.
    const char* level_name;  // single levels
    bool layer;
    // The rows expect LBLEV unchanged except for three values: 9999 gives 0, while 8888 and 0 both
    // give -1.
    std::int32_t level_number;
  };
  // Both boundaries stay zero unless a row sets them, and equal boundaries make no layer.
  const auto entry = [](std::int32_t lbvc, float blev, std::int32_t lblev = 0) {
    Entry e;
    e.set(LBVC, lbvc).set(LBLEV, lblev).real(BLEV, blev);
    return e;
  };
  // The order of the rules shows in the rows. Field code 3236 gives 1.5 m even where LBLEV is
  // 9999, which otherwise means the surface, but not when LBUSER7 is 2. A BLEV of -1 means no
  // level for heights and pressures, while a height of 0 is real. Level code 6 is a depth when the
  // boundaries differ and a bare level number when they do not.
  const Case cases[] = {
      {"1.5 m temperature, BLEV -1", entry(1, -1, 9999).set(LBUSER4, 3236).set(LBUSER7, 1),
       LevelKind::height, 1.5, nullptr, false, 0},
      {"1.5 m temperature, BLEV 1", entry(1, 1).set(LBUSER4, 3236), LevelKind::height, 1.5, nullptr,
       false, -1},
      {"gust on a pressure code", entry(8, -1).set(LBUSER4, 3463), LevelKind::height, 10, nullptr,
       false, -1},
      {"ocean code 3236 implies nothing", entry(2, 5, 1).set(LBUSER4, 3236).set(LBUSER7, 2),
       LevelKind::depth, 5, nullptr, false, 1},
      {"LBLEV 9999 on a height", entry(1, -1, 9999), LevelKind::single, 0, "surface", false, 0},
      {"LBLEV 8888 on a pressure", entry(8, 0, 8888), LevelKind::single, 0, "surface", false, -1},
      {"surface code", entry(129, 0), LevelKind::single, 0, "surface", false, -1},
      {"mean sea level", entry(128, 0), LevelKind::single, 0, "mean sea level", false, -1},
      {"pressure", entry(8, 850, 7), LevelKind::pressure, 850, nullptr, false, 7},
      {"pressure of BLEV -1", entry(8, -1, 1), LevelKind::none, 0, nullptr, false, 1},
      {"height of BLEV -1", entry(1, -1, 1), LevelKind::none, 0, nullptr, false, 1},
      {"height of BLEV 0", entry(1, 0, 1), LevelKind::height, 0, nullptr, false, 1},
      {"soil level number", entry(6, 1, 1), LevelKind::soil_level, 1, nullptr, false, 1},
      {"soil layer", entry(6, 0.05f, 1).real(BULEV, 0).real(BRLEV, 0.1f), LevelKind::depth, 0.05f,
       nullptr, true, 1},
      {"depth whose lower boundary is BMDI", entry(2, 5, 1).real(BULEV, 0).real(BRLEV, kMissing),
       LevelKind::depth, 5, nullptr, false, 1},
      {"hybrid height layer", entry(65, 20, 1).real(BRLEV, 0).real(BULEV, 40),
       LevelKind::hybrid_height, 20, nullptr, true, 1},
      {"hybrid pressure", entry(9, 0.9f, 3), LevelKind::hybrid_pressure, 0.9f, nullptr, false, 3},
      {"no level", entry(0, 0), LevelKind::none, 0, nullptr, false, -1},
      {"potential temperature", entry(19, 300), LevelKind::potential_temperature, 300, nullptr,
       false, -1},
      {"a type without a description", entry(5, 0), LevelKind::other, 0, nullptr, false, -1},
  };
  for (const Case& c : cases) {
    const LevelMeaning m = level_meaning(c.entry.data());
    EXPECT_EQ(m.kind, c.kind) << c.name;
    EXPECT_EQ(m.value, c.value) << c.name;
    EXPECT_EQ(m.layer, c.layer) << c.name;
    EXPECT_EQ(m.level_number, c.level_number) << c.name;
    if (c.level_name != nullptr) {
      ASSERT_NE(m.name, nullptr) << c.name;
      EXPECT_STREQ(m.name, c.level_name) << c.name;
    }
  }
}

TEST(LevelMeaning, PseudoLevelIsLbuser5) {
  Entry e;
  EXPECT_EQ(pseudo_level(e.set(LBUSER5, 12).data()), 12);
  // Zero is returned as it stands, not turned into a marker for a missing pseudo-level.
  EXPECT_EQ(pseudo_level(e.set(LBUSER5, 0).data()), 0);
}

TEST(ForecastMeaning, TheRuleFollowsTheTimeCode) {
  struct Case {
    const char* name;
    std::int32_t time_code, grid_code, forecast_hours, data_year;
    ForecastRule rule;
  };
  // The time code alone does not decide. Code 11 gives data_time, but none when the data time is
  // zeros; code 122 gives end_less_forecast, but none when LBFT is 0.
  const Case cases[] = {
      {"instant", 1, 1, 6, 2024, ForecastRule::none},
      {"forecast", 11, 1, 6, 2024, ForecastRule::data_time},
      {"mean", 122, 1, 240, 2024, ForecastRule::end_less_forecast},
      {"mean without forecast hours", 122, 1, 0, 2024, ForecastRule::none},
      {"climatology", 132, 1, 240, 2024, ForecastRule::end_less_forecast},
      {"times on a time-series axis", 22, 11323, 240, 2024, ForecastRule::none},
      {"data time of zeros", 11, 1, 6, 0, ForecastRule::none},
  };
  for (const Case& c : cases) {
    Entry e;
    e.set(LBTIM, c.time_code).set(LBCODE, c.grid_code).set(LBFT, c.forecast_hours);
    // Month and day go to zero together with the year, so the last row has no part of a date left.
    e.set(LBYRD, c.data_year).set(LBMOND, c.data_year == 0 ? 0 : 1);
    e.set(LBDATD, c.data_year == 0 ? 0 : 1);
    const ForecastMeaning m = forecast_meaning(e.data());
    EXPECT_EQ(m.rule, c.rule) << c.name;
    // The hours are compared only where a rule uses them: the instant row has 6 in LBFT, but its
    // rule is none.
    if (m.rule != ForecastRule::none) {
      EXPECT_EQ(m.forecast_hours, c.forecast_hours) << c.name;
    }
  }
}

}  // namespace
}  // namespace tv
