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
