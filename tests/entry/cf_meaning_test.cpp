// What the CF option makes of the headers' meaning: levels as the headers
// mean them, pseudo-levels, forecast coordinates, cross-sections and time
// series. Each fixture is converted through the exported talvern_convert and
// read back through the netCDF C API; every output goes to the CF checker
// when it is present.
#include <gtest/gtest.h>
#include <netcdf.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/exported_talvern.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/nc_read.h"
#include "tests/support/test_files.h"

namespace tv {
namespace {

using fixture::FixtureEntry;
using fixture::FixtureFile;
using nc_read::NcIn;
using testing_support::TempDir;

constexpr float kMissing = -1073741824.0f;

talvern_options cf_options() {
  talvern_options options;
  testing_support::exported_options_init()(&options);
  options.cf = 1;
  options.history = "talvern convert --cf in.pp";
  return options;
}

std::string convert(const TempDir& dir, const std::string& name, const FixtureFile& file) {
  const talvern_options options = cf_options();
  const std::string input = fixture::write_fixture(file, dir.file(name + ".pp"));
  const std::string output = dir.file(name + ".nc");
  const int status = testing_support::exported_talvern_convert()(
      input.c_str(), output.c_str(), testing_support::bundled_file("metadata.xml").c_str(),
      testing_support::bundled_file("global_attributes.txt").c_str(), 0, &options);
  EXPECT_EQ(status, 0) << name;
  return output;
}

FixtureEntry& dated(FixtureEntry& e, int day, int hour, int end_day, int end_hour) {
  return e.set(LBYR, 2024)
      .set(LBMON, 6)
      .set(LBDAT, day)
      .set(LBHR, hour)
      .set(LBYRD, 2024)
      .set(LBMOND, 6)
      .set(LBDATD, end_day)
      .set(LBHRD, end_hour);
}

FixtureFile gregorian_file() {
  FixtureFile file;
  file.set_fixhd(FIXHD_CALENDAR, 1)
      .set_fixhd(FIXHD_REF_YEAR, 2024)
      .set_fixhd(FIXHD_REF_MONTH, 6)
      .set_fixhd(FIXHD_REF_DAY, 1);
  return file;
}

// One small field per level rule, each its own variable (distinct STASH
// codes), instants of one time.
struct LevelField {
  const char* name;
  std::int32_t stash_code;
  std::int32_t vertical_code;
  float blev;
  std::int32_t lblev;
  float brlev, bulev;
};

const LevelField kLevelFields[] = {
    {"1.5 m temperature, BLEV -1", 3236, 1, -1, 9999, 0, 0},
    {"10 m gust on a pressure code", 3463, 8, -1, 0, 0, 0},
    {"surface code 8888 on a pressure", 16222, 8, 0, 8888, 0, 0},
    {"surface code 9999 on a height", 1235, 1, -1, 9999, 0, 0},
    {"soil level number", 8225, 6, 1, 1, 0, 0},
    {"ocean depth with BMDI lower boundary", 30101, 2, 5, 1, kMissing, 0},
    {"no level", 33, 0, 0, 0, 0, 0},
};

FixtureFile level_rules() {
  FixtureFile file = gregorian_file();
  for (const LevelField& f : kLevelFields) {
    FixtureEntry e = fixture::make_entry(4, 5, f.stash_code, 1);
    dated(e, 1, 0, 1, 0).set(LBTIM, 1).set(LBPROC, 0);
    e.set(LBVC, f.vertical_code).set(LBLEV, f.lblev).set(LBUSER7, 1);
    e.set_real(BLEV, f.blev).set_real(BRLEV, f.brlev).set_real(BULEV, f.bulev);
    file.add(e);
  }
  // Two hybrid height levels numbered 1 and 2, and two depth levels.
  for (int k = 1; k <= 2; ++k) {
    FixtureEntry e = fixture::make_entry(4, 5, 16004, 1);
    dated(e, 1, 0, 1, 0).set(LBTIM, 1).set(LBPROC, 0);
    e.set(LBVC, 65).set(LBLEV, k).set_real(BLEV, 20.0f * k).set_real(BHLEV, 1 - 0.01f * k);
    file.add(e);
  }
  return file;
}

TEST(CfMeaning, LevelsAreWhatTheHeadersMean) {
  TempDir dir;
  NcIn in(convert(dir, "levels", level_rules()));
  ASSERT_TRUE(in.ok());
  struct Expected {
    const char* name;
    const char* variable;
    const char* standard_name;  // "" none; nullptr: no coordinate variable at all
    const char* long_name;
    const char* units;
    float value;
  };
  // The variables are numbered in the order of the fields; so are the axes.
  const Expected expected[] = {
      {"1.5 m temperature, BLEV -1", "z0", "height", nullptr, "m", 1.5f},
      {"10 m gust on a pressure code", "z1", "height", nullptr, "m", 10},
      {"surface code 8888 on a pressure", "z2", "", "surface", "", 0},
      {"soil level number", "z3", "", "soil level number", "1", 1},
      {"ocean depth with BMDI lower boundary", "z4", "depth", nullptr, "m", 5},
      {"no level", "z5", nullptr, nullptr, nullptr, 0},
      {"hybrid height", "z6", "atmosphere_hybrid_height_coordinate", nullptr, "m", 20},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.name);
    if (e.standard_name == nullptr) {
      EXPECT_FALSE(in.has_variable(e.variable));
      EXPECT_EQ(in.dimension_length(e.variable), 1u);
      continue;
    }
    ASSERT_TRUE(in.has_variable(e.variable));
    EXPECT_EQ(in.floats(e.variable).front(), e.value);
    const std::pair<const char*, const char*> texts[] = {
        {"standard_name", e.standard_name}, {"units", e.units}, {"long_name", e.long_name}};
    for (const auto& [attribute, text] : texts) {
      if (text == nullptr) continue;
      if (*text == '\0') {
        EXPECT_FALSE(in.has_attribute(e.variable, attribute)) << attribute;
      } else {
        EXPECT_EQ(in.text_attribute(e.variable, attribute), text) << attribute;
      }
    }
  }
  // The surface of LBLEV 9999 on a height shares the surface axis.
  EXPECT_EQ(in.variable_dimensions("field1_3")[1], "z2");
  // No bound ends at BMDI: the depth has no layer.
  EXPECT_FALSE(in.has_attribute("z4", "bounds"));
  // Model level numbers beside the hybrid heights and the depth.
  EXPECT_EQ(in.ints("model_level_number6"), (std::vector<int>{1, 2}));
  EXPECT_EQ(in.text_attribute("model_level_number6", "standard_name"), "model_level_number");
  EXPECT_NE(in.text_attribute("field1_7", "coordinates").find("model_level_number6"),
            std::string::npos);
  EXPECT_EQ(in.ints("model_level_number4"), (std::vector<int>{1}));
}

TEST(CfMeaning, LevelsTheHeadersTellApartStayApart) {
  // Two 1.5 m temperatures at one time whose BLEV differ: the implied
  // height would put both in one place, so the group keeps its levels.
  FixtureFile file = gregorian_file();
  for (float blev : {1.0f, 2.0f}) {
    FixtureEntry e = fixture::make_entry(4, 5, 3236, 16);
    dated(e, 1, 0, 1, 0).set(LBTIM, 1).set(LBPROC, 0).set(LBVC, 1).set_real(BLEV, blev);
    e.values(std::vector<float>(20, blev));
    file.add(e);
  }
  TempDir dir;
  NcIn in(convert(dir, "apart", file));
  EXPECT_EQ(in.floats("z0"), (std::vector<float>{1, 2}));
  const std::vector<float> values = in.floats("field16");
  ASSERT_EQ(values.size(), 40u);
  EXPECT_EQ(values[0], 1);
  EXPECT_EQ(values[20], 2);
}

// Sixteen fields of one code: pseudo-levels 4, 8, 12, 16 at four times, on
// the surface (LBVC 129), which the default output spreads over four
// variables.
FixtureFile pseudo_levels() {
  FixtureFile file = gregorian_file();
  for (int t = 0; t < 4; ++t) {
    for (int p = 1; p <= 4; ++p) {
      FixtureEntry e = fixture::make_entry(3, 1, 30211, 1);
      dated(e, 1 + t, 0, 1 + t, 0).set(LBTIM, 1).set(LBPROC, 0);
      e.set(LBVC, 129).set(LBUSER5, 4 * p).set(LBUSER7, 2);
      e.values({static_cast<float>(100 * t + p), 0, 0});
      file.add(e);
    }
  }
  return file;
}

TEST(CfMeaning, FieldsDifferingOnlyInPseudoLevelStackAlongIt) {
  TempDir dir;
  NcIn in(convert(dir, "pseudo", pseudo_levels()));
  ASSERT_TRUE(in.ok());
  EXPECT_FALSE(in.has_variable("field1_1"));
  EXPECT_EQ(in.variable_dimensions("field1"),
            (std::vector<std::string>{"time0", "z0", "latitude0", "longitude0"}));
  EXPECT_EQ(in.floats("z0"), (std::vector<float>{4, 8, 12, 16}));
  EXPECT_EQ(in.text_attribute("z0", "long_name"), "pseudo_level");
  EXPECT_EQ(in.text_attribute("z0", "units"), "1");
  EXPECT_FALSE(in.has_attribute("z0", "axis"));
  EXPECT_FALSE(in.has_attribute("z0", "standard_name"));
  EXPECT_EQ(in.doubles("time0"), (std::vector<double>{0, 1, 2, 3}));
  // Each (time, pseudo-level) cell holds its field.
  const std::vector<float> values = in.floats("field1");
  ASSERT_EQ(values.size(), 4u * 4 * 3);
  for (int t = 0; t < 4; ++t) {
    for (int p = 1; p <= 4; ++p) {
      EXPECT_EQ(values[static_cast<std::size_t>((4 * t + p - 1) * 3)], 100 * t + p) << t << p;
    }
  }
}

// Forecasts: hourly instants of one run from 2024-06-01 00:00 (LBTIM 11:
// T1 valid, T2 the data time), and 6-hour means ending at forecast hours 6
// and 12 of a run from 06:00 (LBTIM 621, LBFT at the end of the period).
FixtureFile forecasts() {
  FixtureFile file = gregorian_file();
  for (int hour = 1; hour <= 3; ++hour) {
    FixtureEntry e = fixture::make_entry(4, 5, 16203, 16);
    dated(e, 1, hour, 1, 0).set(LBTIM, 11).set(LBPROC, 0).set(LBFT, hour);
    file.add(e);
  }
  for (int end : {12, 18}) {
    FixtureEntry e = fixture::make_entry(4, 5, 5216, 16);
    dated(e, 1, end - 6, 1, end).set(LBTIM, 621).set(LBPROC, 128).set(LBFT, end - 6);
    file.add(e);
  }
  // A mean of a climate run: no forecast hours, no forecast coordinates.
  FixtureEntry e = fixture::make_entry(4, 5, 5215, 16);
  dated(e, 1, 0, 2, 0).set(LBTIM, 121).set(LBPROC, 128).set(LBFT, 0);
  file.add(e);
  return file;
}

TEST(CfMeaning, ForecastPeriodsAndReferenceTimes) {
  TempDir dir;
  NcIn in(convert(dir, "forecasts", forecasts()));
  ASSERT_TRUE(in.ok());
  // The instants: one reference time, a period per time.
  EXPECT_EQ(in.variable_dimensions("forecast_reference_time0"), std::vector<std::string>{});
  EXPECT_EQ(in.doubles("forecast_reference_time0"), (std::vector<double>{0}));
  EXPECT_EQ(in.text_attribute("forecast_reference_time0", "units"),
            "days since 2024-06-01 00:00:00");
  EXPECT_EQ(in.text_attribute("forecast_reference_time0", "calendar"), "proleptic_gregorian");
  EXPECT_EQ(in.variable_dimensions("forecast_period0"), std::vector<std::string>{"time0"});
  EXPECT_EQ(in.doubles("forecast_period0"), (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(in.text_attribute("forecast_period0", "units"), "hours");
  EXPECT_FALSE(in.has_attribute("forecast_period0", "bounds"));
  EXPECT_EQ(in.text_attribute("field16", "coordinates"),
            "forecast_period0 forecast_reference_time0");

  // The means: the reference is the end less LBFT (06:00), the period the
  // middle of the mean less the reference, bounded by its ends.
  EXPECT_EQ(in.doubles("forecast_reference_time1"), (std::vector<double>{6}));
  EXPECT_EQ(in.text_attribute("forecast_reference_time1", "units"),
            "hours since 2024-06-01 00:00:00");
  EXPECT_EQ(in.doubles("forecast_period1"), (std::vector<double>{3, 9}));
  EXPECT_EQ(in.text_attribute("forecast_period1", "bounds"), "forecast_period1_bnds");
  EXPECT_EQ(in.doubles("forecast_period1_bnds"), (std::vector<double>{0, 6, 6, 12}));
  EXPECT_TRUE(in.attribute_names("forecast_period1_bnds").empty());
  // meaning_period agrees with the time bounds.
  EXPECT_EQ(in.text_attribute("time1", "meaning_period"), "6 hours");

  EXPECT_FALSE(in.has_variable("forecast_period2"));
  EXPECT_FALSE(in.has_attribute("field16_2", "coordinates"));
  EXPECT_EQ(in.text_attribute("time2", "meaning_period"), "24 hours");
}

std::int32_t word_of(float value) {
  std::int32_t word;
  std::memcpy(&word, &value, sizeof word);
  return word;
}

// Extra data after the values: blocks of a code word n x 1000 + kind and n
// reals.
struct ExtraData {
  std::vector<std::int32_t> words;
  ExtraData& block(int kind, const std::vector<float>& values) {
    words.push_back(static_cast<std::int32_t>(values.size()) * 1000 + kind);
    for (float v : values) words.push_back(word_of(v));
    return *this;
  }
};

FixtureEntry section_entry(std::int32_t grid_code, int rows, int columns, std::int32_t stash_code,
                           const ExtraData& extra) {
  FixtureEntry e = fixture::make_entry(rows, columns, stash_code, 1);
  e.set(LBCODE, grid_code);
  for (std::int32_t word : extra.words) e.data.push_back(static_cast<std::uint32_t>(word));
  e.set(LBEXT, static_cast<std::int32_t>(extra.words.size()));
  return e;
}

const std::vector<float> kPressures = {10, 50, 100, 250, 500, 850, 1000};

// A zonal-mean cross-section of pressure against latitude (LBCODE 11001):
// latitudes regular from BZX/BDX (90 to -90), pressures from the y vector
// (BDY 0), a ten-year mean of a 360-day run with its forecast hours. The
// zonal mean names the longitude by its standard name: the section has no
// longitude axis.
FixtureFile pressure_latitude() {
  FixtureFile file;
  const int rows = static_cast<int>(kPressures.size());
  ExtraData extra;
  extra.block(1, std::vector<float>(5, 0)).block(2, kPressures);
  FixtureEntry e = section_entry(11001, rows, 5, 16202, extra);
  e.set_real(BZX, 135).set_real(BDX, -45).set_real(BZY, 0).set_real(BDY, 0);
  e.set(LBYR, 2879).set(LBMON, 12).set(LBDAT, 1).set(LBYRD, 2889).set(LBMOND, 12).set(LBDATD, 1);
  e.set(LBTIM, 422).set(LBPROC, 64 | 128).set(LBFT, 7760876).set(LBVC, 0);
  file.add(e);
  return file;
}

// A time series at three sites (LBCODE 11323): sites numbered by BZX/BDX,
// four times in the y vector (days of the 360-day calendar), domain vectors
// and titles the axes do not use; 1.5 m temperature.
FixtureFile site_time_series() {
  FixtureFile file;
  ExtraData extra;
  extra.block(2, {669600, 669960, 670320, 670680})
      .block(3, {-90, 0, -90})
      .block(4, {0, 0, 0})
      .block(5, {90, 90, 0})
      .block(6, {360, 360, 360})
      .block(11, {0, 0, 0, 0});
  FixtureEntry e = section_entry(11323, 4, 3, 3236, extra);
  e.set_real(BZX, 0).set_real(BDX, 1).set_real(BZY, 0).set_real(BDY, 0);
  e.set(LBVC, 1).set(LBLEV, 9999).set_real(BLEV, -1).set(LBTIM, 22).set(LBPROC, 128);
  e.set(LBFT, 0);
  file.add(e);
  return file;
}

// Depth against time (LBCODE 12304): both axes from vectors (BDX = BDY =
// 0), three times on x, five depths on y; LBVC 2 with a placeholder depth.
FixtureFile time_depth() {
  FixtureFile file;
  ExtraData extra;
  extra.block(1, {681135, 681165, 681195}).block(2, {5, 15, 25, 40, 60});
  FixtureEntry e = section_entry(12304, 5, 3, 101, extra);
  e.set_real(BZX, 0).set_real(BDX, 0).set_real(BZY, 0).set_real(BDY, 0);
  e.set(LBVC, 2).set_real(BLEV, 5).set(LBTIM, 2422).set(LBPROC, 128).set(LBUSER7, 2);
  file.add(e);
  return file;
}

// Depth against latitude (LBCODE 11004) with depth edges in vectors 14 and
// 15, an ocean field of a forecast whose hours are less than half the mean.
FixtureFile depth_latitude() {
  FixtureFile file;
  ExtraData extra;
  extra.block(2, {5, 15, 30}).block(14, {0, 10, 20}).block(15, {10, 20, 40});
  FixtureEntry e = section_entry(11004, 3, 4, 101, extra);
  e.set_real(BZX, -50).set_real(BDX, 20).set_real(BZY, 0).set_real(BDY, 0);
  e.set(LBVC, 2).set_real(BLEV, 5).set(LBTIM, 22).set(LBPROC, 128).set(LBFT, 24);
  e.set(LBUSER7, 2);
  file.add(e);
  return file;
}

// The same without its extra data: the depths are nowhere in the file.
FixtureFile depth_latitude_without_vectors() {
  FixtureFile file;
  FixtureEntry e = section_entry(11004, 3, 4, 101, ExtraData{});
  e.set_real(BZX, -50).set_real(BDX, 20).set_real(BZY, 0).set_real(BDY, 0);
  e.set(LBVC, 2).set_real(BLEV, 5).set(LBTIM, 22).set(LBPROC, 128).set(LBUSER7, 2);
  file.add(e);
  return file;
}

TEST(CfMeaning, AnAxisWithoutValuesIsNumbered) {
  TempDir dir;
  NcIn in(convert(dir, "numbered", depth_latitude_without_vectors()));
  EXPECT_EQ(in.doubles("depth0"), (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(in.text_attribute("depth0", "long_name"), "point number");
  EXPECT_EQ(in.text_attribute("depth0", "units"), "1");
  EXPECT_FALSE(in.has_attribute("depth0", "standard_name"));
  EXPECT_FALSE(in.has_attribute("depth0", "axis"));
}

TEST(CfMeaning, SectionAxesAreTheQuantitiesTheGridCodeNames) {
  TempDir dir;
  struct Axis {
    const char* dimension;
    const char* variable;       // its coordinate: the dimension's own or an auxiliary one
    const char* standard_name;  // "" none
    const char* units;
    std::vector<double> values;
    bool bounds;
  };
  struct Case {
    const char* name;
    FixtureFile (*make)();
    Axis y, x;
    bool time_variable;  // the variable's own time axis has a coordinate
  };
  // Model days count from 0000-01-01, the output's from 0001-01-01: 360
  // days less.
  const Case cases[] = {
      {"pressure-latitude",
       pressure_latitude,
       {"pressure0", "pressure0", "air_pressure", "hPa", {10, 50, 100, 250, 500, 850, 1000}, false},
       {"latitude0", "latitude0", "latitude", "degrees_north", {90, 45, 0, -45, -90}, true},
       true},
      // The 1.5 m height's axis comes before the times, which CF wants
      // first: the times are an auxiliary coordinate.
      {"site time series",
       site_time_series,
       {"section_time0",
        "section_time0_values",
        "time",
        "days since 0001-01-01 00:00:00",
        {669240, 669600, 669960, 670320},
        true},
       {"site0", "site0", "", "1", {1, 2, 3}, false},
       false},
      {"time-depth",
       time_depth,
       {"depth0", "depth0", "depth", "m", {5, 15, 25, 40, 60}, false},
       {"section_time0",
        "section_time0_values",
        "time",
        "days since 0001-01-01 00:00:00",
        {680775, 680805, 680835},
        true},
       false},
      {"depth-latitude",
       depth_latitude,
       {"depth0", "depth0", "depth", "m", {5, 15, 30}, true},
       {"latitude0", "latitude0", "latitude", "degrees_north", {-30, -10, 10, 30}, true},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NcIn in(convert(dir, c.name, c.make()));
    ASSERT_TRUE(in.ok());
    const std::vector<std::string> dimensions = in.variable_dimensions("field1");
    ASSERT_EQ(dimensions.size(), 4u);
    EXPECT_EQ(dimensions[2], c.y.dimension);
    EXPECT_EQ(dimensions[3], c.x.dimension);
    for (const Axis* axis : {&c.y, &c.x}) {
      SCOPED_TRACE(axis->variable);
      ASSERT_TRUE(in.has_variable(axis->variable));
      EXPECT_EQ(in.variable_dimensions(axis->variable), std::vector<std::string>{axis->dimension});
      if (std::string(axis->variable) != axis->dimension) {
        EXPECT_NE(in.text_attribute("field1", "coordinates").find(axis->variable),
                  std::string::npos);
      }
      EXPECT_EQ(in.doubles(axis->variable), axis->values);
      if (*axis->standard_name == '\0') {
        EXPECT_FALSE(in.has_attribute(axis->variable, "standard_name"));
      } else {
        EXPECT_EQ(in.text_attribute(axis->variable, "standard_name"), axis->standard_name);
      }
      EXPECT_EQ(in.text_attribute(axis->variable, "units"), axis->units);
      EXPECT_EQ(in.has_attribute(axis->variable, "bounds"), axis->bounds);
    }
    // Never a rotated pole, nor a level that the section's axis replaces.
    EXPECT_FALSE(in.has_variable("rotated_pole0"));
    EXPECT_FALSE(in.has_attribute("field1", "grid_mapping"));
    EXPECT_FALSE(in.has_variable("global_latitude0"));
    EXPECT_EQ(in.has_variable(dimensions[0]), c.time_variable);
  }

  NcIn zonal(convert(dir, "zonal_section", pressure_latitude()));
  EXPECT_FALSE(zonal.has_variable("z0"));
  EXPECT_EQ(zonal.text_attribute("field1", "cell_methods"),
            "longitude: mean time0: mean (interval: 4 hours)");
  // Ten years of the 360-day calendar before the end of 7760876 forecast
  // hours.
  EXPECT_EQ(zonal.doubles("forecast_period0"), (std::vector<double>{7717676}));
  EXPECT_EQ(zonal.doubles("forecast_period0_bnds"), (std::vector<double>{7674476, 7760876}));
  EXPECT_EQ(zonal.text_attribute("time0", "meaning_period"), "86400 hours");

  NcIn series(convert(dir, "series", site_time_series()));
  EXPECT_EQ(series.text_attribute("section_time0_values", "calendar"), "360_day");
  EXPECT_EQ(series.text_attribute("site0", "long_name"), "site_number");
  EXPECT_EQ(series.text_attribute("field1", "cell_methods"), "section_time0: mean");
  EXPECT_EQ(series.floats("z0"), (std::vector<float>{1.5f}));  // implied by 3.236
  EXPECT_FALSE(series.has_variable("forecast_period0"));
  // Each site at the middle of its domain, bounded by the domain's limits.
  EXPECT_EQ(series.doubles("site_latitude0"), (std::vector<double>{0, 45, -45}));
  EXPECT_EQ(series.doubles("site_latitude0_bnds"), (std::vector<double>{-90, 90, 0, 90, -90, 0}));
  EXPECT_EQ(series.doubles("site_longitude0"), (std::vector<double>{180, 180, 180}));
  EXPECT_EQ(series.text_attribute("site_longitude0", "standard_name"), "longitude");
  EXPECT_EQ(series.text_attribute("field1", "coordinates"),
            "section_time0_values site_latitude0 site_longitude0");

  // Domain limits the format leaves unset (-1e30) give no positions.
  FixtureFile unset = site_time_series();
  std::vector<std::uint32_t>& data = unset.entries[0].data;
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (data[i] == 3000 + 3) data[i + 1] = static_cast<std::uint32_t>(word_of(-1e30f));
  }
  NcIn without(convert(dir, "series_unset", unset));
  EXPECT_FALSE(without.has_variable("site_latitude0"));
  EXPECT_TRUE(without.has_variable("site_longitude0"));

  NcIn ocean(convert(dir, "ocean", depth_latitude()));
  EXPECT_EQ(ocean.doubles("depth0_bnds"), (std::vector<double>{0, 10, 10, 20, 20, 40}));
  EXPECT_EQ(ocean.doubles("latitude0_bnds"),
            (std::vector<double>{-40, -20, -20, 0, 0, 20, 20, 40}));
  // LBFT less than half the mean: a negative forecast period.
  const std::vector<double> period = ocean.doubles("forecast_period0");
  ASSERT_EQ(period.size(), 1u);
  EXPECT_LT(period[0], 0);
}

// Four yearly means of 2000-2003 at one site, the times in no vector.
FixtureFile spread_time_series() {
  FixtureFile file;
  FixtureEntry e = section_entry(31323, 4, 1, 16222, ExtraData{});
  e.set_real(BZX, 0).set_real(BDX, 1).set_real(BZY, 0).set_real(BDY, 0);
  e.set(LBYR, 2000).set(LBMON, 1).set(LBDAT, 1).set(LBYRD, 2004).set(LBMOND, 1).set(LBDATD, 1);
  e.set(LBTIM, 22).set(LBPROC, 128).set(LBVC, 0);
  file.add(e);
  return file;
}

TEST(CfMeaning, ATimeSeriesWithoutTimesSpreadsThemOverItsPeriod) {
  TempDir dir;
  NcIn in(convert(dir, "spread", spread_time_series()));
  EXPECT_EQ(in.doubles("section_time0"),
            (std::vector<double>{1999 * 360, 2000 * 360, 2001 * 360, 2002 * 360}));
  EXPECT_EQ(in.text_attribute("section_time0", "units"), "days since 0001-01-01 00:00:00");
  EXPECT_EQ(in.text_attribute("section_time0", "calendar"), "360_day");
  const std::vector<double> bounds = in.doubles("section_time0_bnds");
  ASSERT_EQ(bounds.size(), 8u);
  EXPECT_EQ(bounds[1], 2000 * 360);
  EXPECT_EQ(bounds.back(), 2003 * 360);
}

TEST(CfMeaning, SectionsHoldTheSameValuesInEveryFormat) {
  // The netCDF-4 formats take the library's path, which finds a variable's
  // dimensions after the section's have been renamed.
  TempDir dir;
  const std::string input = fixture::write_fixture(pressure_latitude(), dir.file("section.pp"));
  std::vector<float> reference;
  for (int format : {TALVERN_FORMAT_CLASSIC, TALVERN_FORMAT_NETCDF4}) {
    SCOPED_TRACE(format);
    talvern_options options = cf_options();
    options.format = format;
    const std::string output = dir.file("section" + std::to_string(format) + ".nc");
    ASSERT_EQ(
        testing_support::exported_talvern_convert()(
            input.c_str(), output.c_str(), testing_support::bundled_file("metadata.xml").c_str(),
            testing_support::bundled_file("global_attributes.txt").c_str(), 0, &options),
        0);
    NcIn in(output);
    EXPECT_EQ(in.variable_dimensions("field1")[2], "pressure0");
    const std::vector<float> values = in.floats("field1");
    ASSERT_EQ(values.size(), kPressures.size() * 5);
    if (reference.empty()) reference = values;
    EXPECT_TRUE(values == reference);
  }
  for (std::size_t i = 0; i < reference.size(); ++i) {
    ASSERT_EQ(reference[i], static_cast<float>(i));
  }
}

// A grid of 216 rows from pole to pole whose 32-bit step and origin cannot
// hold 180 / 215 exactly.
FixtureFile pole_to_pole() {
  FixtureFile file;
  const float step = static_cast<float>(180.0 / 215);
  FixtureEntry e = fixture::make_entry(216, 2, 16203, 16);
  e.set_real(BDY, step).set_real(BZY, -90 - step);
  file.add(e);
  return file;
}

TEST(CfMeaning, RegularLatitudesEndAtThePolesTheGridEndsAt) {
  TempDir dir;
  NcIn in(convert(dir, "poles", pole_to_pole()));
  const std::vector<double> latitudes = in.doubles("latitude0");
  ASSERT_EQ(latitudes.size(), 216u);
  EXPECT_EQ(latitudes.front(), -90);
  EXPECT_EQ(latitudes.back(), 90);
  EXPECT_NEAR(latitudes[108], 0.4186, 1e-4);
  const std::vector<double> bounds = in.doubles("latitude0_bnds");
  EXPECT_EQ(bounds.front(), -90);
  EXPECT_EQ(bounds.back(), 90);
}

TEST(CfMeaning, AZonalMeansLongitudeSpansTheCircle) {
  struct Case {
    const char* name;
    float zeroth, step;
    std::int32_t processing_code;
    std::vector<double> bounds;
  };
  const Case cases[] = {
      {"zonal mean at 0", -3.75f, 3.75f, 64 | 128, {0, 360}},
      {"zonal mean at 358.125", 0, 358.125f, 64, {0, 360}},
      {"zonal mean at -10, written as 350", -20, 10, 64, {0, 360}},
      {"one longitude, no zonal mean", -3.75f, 3.75f, 128, {-1.875, 1.875}},
  };
  TempDir dir;
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FixtureFile file;
    FixtureEntry e = fixture::make_entry(73, 1, 16203, 16);
    e.set_real(BZX, c.zeroth).set_real(BDX, c.step).set(LBPROC, c.processing_code);
    file.add(e);
    NcIn in(convert(dir, "zonal" + std::to_string(k++), file));
    EXPECT_EQ(in.doubles("longitude0_bnds"), c.bounds);
  }
}

// The output of a command and its exit status.
struct CommandRun {
  std::string output;
  int status = -1;
};

CommandRun run(const std::string& command) {
  CommandRun result;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  result.status = pclose(pipe);
  return result;
}

struct Kind {
  const char* name;
  FixtureFile (*make)();
};

const Kind kKinds[] = {
    {"levels", level_rules},
    {"pseudo_levels", pseudo_levels},
    {"forecasts", forecasts},
    {"pressure_latitude", pressure_latitude},
    {"site_time_series", site_time_series},
    {"time_depth", time_depth},
    {"depth_latitude", depth_latitude},
    {"pole_to_pole", pole_to_pole},
    {"spread_time_series", spread_time_series},
    {"depth_latitude_without_vectors", depth_latitude_without_vectors},
};

TEST(CfMeaning, TheCheckerFindsNoErrorsAndNoWarnings) {
  const std::string checker = TALVERN_CF_CHECKER;
  if (!testing_support::file_exists(checker)) {
    GTEST_SKIP() << "the CF checker is not at " << checker << ": not checked";
  }
  TempDir dir;
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    const std::string output = convert(dir, kind.name, kind.make());
    const CommandRun checked = run("'" + checker + "' -v 1.8 '" + output + "'");
    ASSERT_NE(checked.output.find("ERRORS detected: 0"), std::string::npos) << checked.output;
    EXPECT_NE(checked.output.find("WARNINGS given: 0"), std::string::npos) << checked.output;
    EXPECT_TRUE(testing_support::lines_starting(checked.output, "FATAL:").empty())
        << checked.output;
  }
}

}  // namespace
}  // namespace tv
