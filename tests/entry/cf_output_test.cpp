// Conversions with the CF option and the output formats through the exported
// talvern_convert: one fixture per grid kind, level type and time kind, read
// back through the netCDF C API, then checked by the CF checker and CDO
// where they are present.
#include <gtest/gtest.h>
#include <netcdf.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/exported_talvern.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/nc_read.h"
#include "tests/support/test_files.h"

namespace tv {
namespace {

using testing_support::lines_starting;

using fixture::FixtureEntry;
using fixture::FixtureFile;
using nc_read::NcIn;
using testing_support::TempDir;

FixtureEntry& starting(FixtureEntry& e, int year, int month, int day, int hour = 0,
                       int minute = 0) {
  return e.set(LBYR, year).set(LBMON, month).set(LBDAT, day).set(LBHR, hour).set(LBMIN, minute);
}

FixtureEntry& ending(FixtureEntry& e, int year, int month, int day, int hour = 0, int minute = 0) {
  return e.set(LBYRD, year)
      .set(LBMOND, month)
      .set(LBDATD, day)
      .set(LBHRD, hour)
      .set(LBMIND, minute);
}

// Every value of the field is fill.
FixtureEntry& filled(FixtureEntry& e, int rows, int columns, float fill) {
  return e.values(std::vector<float>(static_cast<std::size_t>(rows * columns), fill));
}

FixtureEntry rotated_entry(std::int32_t stash_code, std::int32_t field_code) {
  FixtureEntry e = fixture::make_entry(40, 44, stash_code, field_code);
  e.set(LBCODE, 101);
  e.set_real(BPLAT, 39.25f).set_real(BPLON, 198.0f);
  e.set_real(BZY, -9.02f).set_real(BDY, 0.44f);
  e.set_real(BZX, -9.90f).set_real(BDX, 0.44f);
  return e;
}

FixtureFile gregorian_file(int year, int month, int day) {
  FixtureFile file;
  file.set_fixhd(FIXHD_CALENDAR, 1)
      .set_fixhd(FIXHD_REF_YEAR, year)
      .set_fixhd(FIXHD_REF_MONTH, month)
      .set_fixhd(FIXHD_REF_DAY, day);
  return file;
}

// Monthly means on two pressure levels of a global grid, in an order that
// the default output keeps: its time axis runs October, September.
FixtureFile regular_pressure_means() {
  FixtureFile file;
  const struct {
    int month;
    float pressure;
  } fields[] = {{10, 1000}, {9, 500}, {10, 500}, {9, 1000}};
  for (const auto& field : fields) {
    FixtureEntry e = fixture::make_entry(73, 96, 16203, 16);
    starting(e, 1978, field.month, 1);
    ending(e, 1978, field.month + 1, 1);
    e.set_real(BLEV, field.pressure);
    filled(e, 73, 96, static_cast<float>(field.month * 10000) + field.pressure);
    file.add(e);
  }
  return file;
}

// Instants ten minutes apart on a rotated grid at 1.5 m, Gregorian.
FixtureFile rotated_ten_minutes() {
  FixtureFile file = gregorian_file(2024, 6, 1);
  for (int step = 0; step < 6; ++step) {
    FixtureEntry e = rotated_entry(3236, 16);
    starting(e, 2024, 6, 1, 12, 10 * step);
    ending(e, 2024, 6, 1, 12, 10 * step);
    e.set(LBTIM, 1).set(LBPROC, 0).set(LBVC, 1).set_real(BLEV, 1.5f);
    file.add(e);
  }
  return file;
}

// One field of each level type, each a daily mean; the last has a type
// the format does not define and a code the metadata does not name.
FixtureFile level_types() {
  FixtureFile file = gregorian_file(2000, 1, 1);
  struct Level {
    std::int32_t vertical_code;
    std::int32_t stash_code;
    float blev;
    float bhlev;
    std::int32_t model_level;
  };
  const Level levels[] = {
      {0, 16004, 0, 0, 1},     {0, 16004, 0, 0, 2},       {1, 3236, 1.5f, 0, 0},
      {2, 30201, 5, 0, 0},     {6, 8223, 0.05f, 0, 0},    {6, 8223, 0.225f, 0, 0},
      {8, 16203, 850, 0, 0},   {9, 30201, 0.9f, 500, 0},  {9, 30201, 0.8f, 900, 0},
      {10, 30202, 0.5f, 0, 0}, {65, 30203, 20, 0.99f, 0}, {65, 30203, 80, 0.95f, 0},
      {128, 16222, 0, 0, 0},   {129, 1235, 0, 0, 0},      {130, 30451, 0, 0, 0},
      {133, 2205, 0, 0, 0},    {19, 30204, 300, 0, 0},    {5, 34001, 0, 0, 0}};
  for (const Level& level : levels) {
    FixtureEntry e = fixture::make_entry(73, 96, level.stash_code, 1);
    starting(e, 2000, 1, 1);
    ending(e, 2000, 1, 2);
    e.set(LBTIM, 121).set(LBVC, level.vertical_code).set(LBUSER5, level.model_level);
    e.set_real(BLEV, level.blev).set_real(BHLEV, level.bhlev);
    if (level.vertical_code == 6) {  // soil layers 0-0.1 and 0.1-0.35 m
      e.set_real(BULEV, level.blev < 0.1f ? 0 : 0.1f)
          .set_real(BRLEV, level.blev < 0.1f ? 0.1f : 0.35f);
    }
    file.add(e);
  }
  return file;
}

// Time statistics: a maximum of hourly values over a day, a minimum, an
// accumulation, a variance of a code the metadata does not name, and a
// climatological January mean over 30 years.
FixtureFile time_statistics() {
  FixtureFile file = gregorian_file(1981, 1, 1);
  struct Statistic {
    std::int32_t stash_code;
    std::int32_t processing_code;
    std::int32_t time_code;
    int end_year;
    int end_month;
    int end_day;
  };
  const Statistic statistics[] = {{3236, 8192, 121, 1981, 1, 2},  {3236, 4096, 121, 1981, 1, 2},
                                  {5216, 128, 121, 1981, 1, 2},   {34002, 65536, 121, 1981, 1, 2},
                                  {3236, 65536, 121, 1981, 1, 3}, {16222, 128, 131, 2010, 2, 1}};
  for (const Statistic& s : statistics) {
    FixtureEntry e = fixture::make_entry(73, 96, s.stash_code, s.processing_code % 97);
    starting(e, 1981, 1, 1);
    ending(e, s.end_year, s.end_month, s.end_day);
    e.set(LBPROC, s.processing_code).set(LBTIM, s.time_code).set(LBVC, 129);
    file.add(e);
  }
  return file;
}

// An ancillary: no dates at all.
FixtureFile dateless_ancillary() {
  FixtureFile file;
  FixtureEntry e = fixture::make_entry(73, 96, 33, 1);
  starting(e, 0, 0, 0);
  ending(e, 0, 0, 0);
  e.set(LBTIM, 0).set(LBPROC, 0).set(LBVC, 129);
  file.add(e);
  return file;
}

// Instants on either side of 29 February 1900, which has none: the full
// Gregorian rules put them one day apart.
FixtureFile gregorian_1900() {
  FixtureFile file = gregorian_file(1900, 1, 1);
  for (int month : {2, 3}) {
    FixtureEntry e = fixture::make_entry(73, 96, 16222, 8);
    starting(e, 1900, month, month == 2 ? 28 : 1);
    ending(e, 1900, month, month == 2 ? 28 : 1);
    e.set(LBTIM, 1).set(LBPROC, 0).set(LBVC, 128);
    file.add(e);
  }
  return file;
}

// A zonal mean: one longitude.
FixtureFile zonal_mean() {
  FixtureFile file;
  FixtureEntry e = fixture::make_entry(73, 1, 16203, 16);
  e.set(LBPROC, 64 | 128);
  file.add(e);
  return file;
}

// A variable-resolution grid: BDX and BDY 0, the x and y vectors in the
// extra data after the values, x with edges that tile, y with edges that
// leave gaps (as real files do), so y's cells end half-way between centres.
const std::vector<float> kX = {0, 1, 2, 4, 6, 9, 12, 16, 20, 25, 30, 36};
const std::vector<float> kY = {-20, -15, -11, -8, -6, -5, -4, -2, 1, 5};

std::int32_t word_of(float value) {
  std::int32_t word;
  std::memcpy(&word, &value, sizeof word);
  return word;
}

FixtureFile variable_resolution() {
  FixtureFile file;
  FixtureEntry e = fixture::make_entry(static_cast<std::int32_t>(kY.size()),
                                       static_cast<std::int32_t>(kX.size()), 16203, 16);
  e.set_real(BDX, 0).set_real(BDY, 0).set_real(BZX, 0).set_real(BZY, 0);
  std::vector<std::int32_t> extra;
  auto block = [&](int kind, const std::vector<float>& values) {
    extra.push_back(static_cast<std::int32_t>(values.size()) * 1000 + kind);
    for (float v : values) extra.push_back(word_of(v));
  };
  std::vector<float> x_lower;
  std::vector<float> x_upper;
  for (std::size_t i = 0; i < kX.size(); ++i) {
    x_lower.push_back(i == 0 ? -0.5f : (kX[i - 1] + kX[i]) / 2);
    x_upper.push_back(i + 1 == kX.size() ? 39 : (kX[i] + kX[i + 1]) / 2);
  }
  std::vector<float> y_lower;
  std::vector<float> y_upper;
  for (float y : kY) {
    y_lower.push_back(y - 0.1f);
    y_upper.push_back(y + 0.1f);
  }
  block(10, {0, 0});  // a title of eight characters, skipped
  block(1, kX);
  block(2, kY);
  block(12, x_lower);
  block(13, x_upper);
  block(14, y_lower);
  block(15, y_upper);
  for (std::int32_t word : extra) e.data.push_back(static_cast<std::uint32_t>(word));
  e.set(LBEXT, static_cast<std::int32_t>(extra.size()));
  file.add(e);
  return file;
}

// Temperatures on two hybrid pressure levels beside the surface pressure,
// and on two hybrid height levels beside the orography, all at one time.
FixtureFile hybrid_levels() {
  FixtureFile file;
  struct Field {
    std::int32_t stash_code;
    std::int32_t vertical_code;
    float blev, bhlev;
    float brlev, bhrlev, bulev, bhulev;  // the layer's lower and upper boundaries
  };
  const Field fields[] = {
      {30201, 9, 0.9f, 500, 0.95f, 250, 0.85f, 700},
      {30201, 9, 0.8f, 900, 0.85f, 700, 0.75f, 1100},
      {409, 129, 0, 0, 0, 0, 0, 0},
      {16004, 65, 20, 0.99f, 0, 1, 40, 0.97f},
      {16004, 65, 80, 0.95f, 40, 0.97f, 120, 0.9f},
      {33, 129, 0, 0, 0, 0, 0, 0},
  };
  for (const Field& f : fields) {
    FixtureEntry e = fixture::make_entry(73, 96, f.stash_code, 1);
    e.set(LBVC, f.vertical_code).set_real(BLEV, f.blev).set_real(BHLEV, f.bhlev);
    e.set_real(BRLEV, f.brlev).set_real(BHRLEV, f.bhrlev);
    e.set_real(BULEV, f.bulev).set_real(BHULEV, f.bhulev);
    file.add(e);
  }
  return file;
}

struct Kind {
  const char* name;
  FixtureFile (*make)();
};

// Monthly means and extremes of fields of three sub-models, some of one
// STASH code and statistic on two level types, one without a valid STASH
// code (sub-model 0) and one whose code the STASH table gives no short name.
FixtureFile sub_model_fields() {
  FixtureFile file;
  struct Field {
    std::int32_t model;
    std::int32_t stash_code;
    std::int32_t field_code;
    std::int32_t processing_code;
    std::int32_t vertical_code;
  };
  const Field fields[] = {{1, 3236, 16, 8192, 129}, {1, 3236, 16, 4096, 129},
                          {1, 3236, 16, 8192, 1},   {1, 34001, 0, 128, 129},
                          {0, 3236, 16, 128, 129},  {2, 101, 0, 128, 129}};
  for (const Field& f : fields) {
    FixtureEntry e = fixture::make_entry(73, 96, f.stash_code, f.field_code);
    e.set(LBUSER7, f.model).set(LBPROC, f.processing_code).set(LBVC, f.vertical_code);
    e.set_real(BLEV, f.vertical_code == 1 ? 1.5f : 0.0f);
    file.add(e);
  }
  return file;
}

const Kind kKinds[] = {
    {"regular_pressure_means", regular_pressure_means},
    {"rotated_ten_minutes", rotated_ten_minutes},
    {"level_types", level_types},
    {"time_statistics", time_statistics},
    {"dateless_ancillary", dateless_ancillary},
    {"gregorian_1900", gregorian_1900},
    {"zonal_mean", zonal_mean},
    {"variable_resolution", variable_resolution},
    {"hybrid_levels", hybrid_levels},
    {"sub_model_fields", sub_model_fields},
};

talvern_options cf_options() {
  talvern_options options;
  testing_support::exported_options_init()(&options);
  options.cf = 1;
  options.history = "talvern convert --cf in.pp";
  return options;
}

// Converts the fixture into dir/name.nc with options; the output path.
std::string convert(const TempDir& dir, const std::string& name, const FixtureFile& file,
                    const talvern_options* options) {
  const std::string input = fixture::write_fixture(file, dir.file(name + ".pp"));
  const std::string output = dir.file(name + ".nc");
  const int status = testing_support::exported_talvern_convert()(
      input.c_str(), output.c_str(), testing_support::bundled_file("metadata.xml").c_str(),
      testing_support::bundled_file("global_attributes.txt").c_str(), 0, options);
  EXPECT_EQ(status, 0) << name;
  return output;
}

// The names of each naming, with the attributes that say which STASH code a
// variable holds: the metadata file's entry wins where it applies (an entry
// for another sub-model does not), the STASH table fills in, and a header
// without a valid STASH code is named by its field code.
TEST(CfOutput, VariablesAreNamedByTheNamingAndDescribedByTheStashTable) {
  TempDir dir;
  const std::string xml = dir.file("names.xml");
  testing_support::write_text(
      xml,
      "<m><variables>"
      "<variable stash_section=\"3\" stash_item=\"236\"><units>K</units></variable>"
      "<variable model=\"1\" stash_section=\"0\" stash_item=\"101\">"
      "<long_name>an atmosphere tracer</long_name></variable>"
      "</variables></m>\n");
  const std::string input = fixture::write_fixture(sub_model_fields(), dir.file("names.pp"));
  struct Naming {
    int names;
    std::vector<const char*> variables;  // in the order of the fields above
  };
  const Naming namings[] = {
      {TALVERN_NAMES_FIELD,
       {"field16", "field16_1", "field16_2", "field0", "field16_3", "field0_1"}},
      {TALVERN_NAMES_STASH,
       {"m01s03i236_max", "m01s03i236_min", "m01s03i236_max_1", "m01s34i001_mean", "field16_mean",
        "m02s00i101_mean"}},
      {TALVERN_NAMES_SHORT,
       {"tas_max", "tas_min", "tas_max_1", "m01s34i001_mean", "field16_mean", "m02s00i101_mean"}},
  };
  const char* sources[] = {"m01s03i236", "m01s03i236", "m01s03i236",
                           "m01s34i001", "m??s03i236", "m02s00i101"};
  const char* standard_names[] = {"air_temperature", "air_temperature",
                                  "air_temperature", "mass_fraction_of_ozone_in_air",
                                  "air_temperature", "sea_water_potential_temperature"};
  for (const Naming& naming : namings) {
    SCOPED_TRACE(naming.names);
    talvern_options options = cf_options();
    options.names = naming.names;
    const std::string output = dir.file("names" + std::to_string(naming.names) + ".nc");
    ASSERT_EQ(testing_support::exported_talvern_convert()(
                  input.c_str(), output.c_str(), xml.c_str(),
                  testing_support::bundled_file("global_attributes.txt").c_str(), 0, &options),
              0);
    NcIn in(output);
    for (std::size_t k = 0; k < naming.variables.size(); ++k) {
      const char* v = naming.variables[k];
      ASSERT_TRUE(in.has_variable(v)) << v;
      EXPECT_EQ(in.text_attribute(v, "um_stash_source"), sources[k]) << v;
      EXPECT_EQ(in.text_attribute(v, "standard_name"), standard_names[k]) << v;
      // One integer type, whether the metadata file named the code or not.
      EXPECT_EQ(in.attribute_type(v, "stash_item"), NC_INT) << v;
      EXPECT_EQ(in.attribute_type(v, "stash_section"), NC_INT) << v;
    }
    EXPECT_EQ(in.numeric_attribute(naming.variables[0], "stash_item"), std::vector<double>{236});
    // The metadata file's units stand; the ocean field is not the
    // atmosphere's code 101, so its entry gives it no long name.
    EXPECT_EQ(in.text_attribute(naming.variables[0], "units"), "K");
    EXPECT_EQ(in.text_attribute(naming.variables[5], "units"), "degC");
    EXPECT_FALSE(in.has_attribute(naming.variables[5], "long_name"));
    EXPECT_EQ(in.text_attribute(naming.variables[3], "units"), "kg kg-1");
  }
}

TEST(CfOutput, TimeAxesAreDoublesSortedWithBoundsAndFieldsFollowTheirTimes) {
  TempDir dir;
  const talvern_options options = cf_options();
  NcIn in(convert(dir, "means", regular_pressure_means(), &options));
  ASSERT_TRUE(in.ok());
  EXPECT_EQ(in.variable_type("time0"), NC_DOUBLE);
  EXPECT_EQ(in.text_attribute("time0", "units"), "days since 1978-09-01 00:00:00");
  EXPECT_EQ(in.text_attribute("time0", "calendar"), "360_day");
  EXPECT_EQ(in.text_attribute("time0", "bounds"), "time0_bnds");
  EXPECT_EQ(in.doubles("time0"), (std::vector<double>{15, 45}));
  EXPECT_EQ(in.doubles("time0_bnds"), (std::vector<double>{0, 30, 30, 60}));
  EXPECT_TRUE(in.attribute_names("time0_bnds").empty());
  EXPECT_EQ(in.floats("z0"), (std::vector<float>{1000, 500}));
  EXPECT_EQ(in.text_attribute("field16", "cell_methods"), "time0: mean (interval: 1 hours)");
  // What the default output has stays.
  EXPECT_EQ(in.text_attribute("field16", "cell_method"), "time: mean ");
  EXPECT_EQ(in.text_attribute("", "Conventions"), "CF-1.8");
  EXPECT_EQ(in.text_attribute("", "source"), "talvern " TALVERN_VERSION);
  const std::string history = in.text_attribute("", "history");
  EXPECT_NE(history.find("Z: talvern convert --cf in.pp"), std::string::npos) << history;

  // (time, z) cells in sorted order: September first, 1000 hPa first.
  const std::vector<float> values = in.floats("field16");
  const std::size_t field = 73 * 96;
  ASSERT_EQ(values.size(), 4 * field);
  const float expected[] = {91000, 90500, 101000, 100500};
  for (std::size_t cell = 0; cell < 4; ++cell) {
    EXPECT_EQ(values[cell * field], expected[cell]) << "cell " << cell;
  }
}

TEST(CfOutput, TimesMinutesApartStayDistinctAndGregorianLeapRulesAreFull) {
  TempDir dir;
  const talvern_options options = cf_options();
  NcIn minutes(convert(dir, "minutes", rotated_ten_minutes(), &options));
  EXPECT_EQ(minutes.text_attribute("time0", "units"), "minutes since 2024-06-01 00:00:00");
  EXPECT_EQ(minutes.text_attribute("time0", "calendar"), "proleptic_gregorian");
  EXPECT_EQ(minutes.doubles("time0"), (std::vector<double>{720, 730, 740, 750, 760, 770}));
  EXPECT_FALSE(minutes.has_attribute("time0", "bounds"));
  EXPECT_FALSE(minutes.has_attribute("field16", "cell_methods"));

  NcIn leap(convert(dir, "leap", gregorian_1900(), &options));
  EXPECT_EQ(leap.doubles("time0"), (std::vector<double>{58, 59}));
}

TEST(CfOutput, FieldsWithoutDatesHaveNoTimeCoordinate) {
  TempDir dir;
  const talvern_options options = cf_options();
  NcIn in(convert(dir, "ancillary", dateless_ancillary(), &options));
  EXPECT_EQ(in.dimension_length("time0"), 1u);
  EXPECT_FALSE(in.has_variable("time0"));
  EXPECT_FALSE(in.has_attribute("field33", "cell_methods"));
}

TEST(CfOutput, CellMethodsNameTheFilesDimensions) {
  TempDir dir;
  const talvern_options options = cf_options();
  NcIn in(convert(dir, "statistics", time_statistics(), &options));
  struct Expected {
    const char* variable;
    const char* methods;
  };
  const Expected expected[] = {
      {"field44", "time0: maximum (interval: 1 hours)"},
      {"field22", "time0: minimum (interval: 1 hours)"},
      {"field31", "time0: mean (interval: 1 hours)"},
      {"field61", "time0: variance (interval: 1 hours)"},
      {"field61_1", "time1: variance (interval: 1 hours)"},
      {"field31_1", "time2: mean within years (interval: 1 hours) time2: mean over years"},
  };
  for (const Expected& e : expected) {
    EXPECT_EQ(in.text_attribute(e.variable, "cell_methods"), e.methods) << e.variable;
  }
  EXPECT_EQ(in.text_attribute("field61", "long_name"), "STASH section 34 item 2");
  EXPECT_EQ(in.text_attribute("field61_1", "units"), "K2");
  EXPECT_EQ(in.text_attribute("time2", "climatology"), "time2_bnds");
  // The middle of the climatology is a half day: hours keep it exact.
  EXPECT_EQ(in.text_attribute("time2", "units"), "hours since 1981-01-01 00:00:00");
  const std::vector<double> climatology = in.doubles("time2_bnds");
  ASSERT_EQ(climatology.size(), 2u);
  EXPECT_EQ(climatology[0], 0);
  EXPECT_EQ(climatology[1], 10623 * 24);  // 2010-02-01

  NcIn zonal(convert(dir, "zonal", zonal_mean(), &options));
  EXPECT_EQ(zonal.text_attribute("field16", "cell_methods"),
            "longitude0: mean time0: mean (interval: 1 hours)");
}

TEST(CfOutput, VerticalAxesAreDescribedByTheirLevelType) {
  TempDir dir;
  // A metadata file without level entries: the level types describe the axes.
  testing_support::write_text(dir.file("empty.xml"), testing_support::kMinimalXml);
  const std::string input = fixture::write_fixture(level_types(), dir.file("levels.pp"));
  const std::string output = dir.file("levels.nc");
  const talvern_options options = cf_options();
  ASSERT_EQ(testing_support::exported_talvern_convert()(
                input.c_str(), output.c_str(), dir.file("empty.xml").c_str(),
                testing_support::bundled_file("global_attributes.txt").c_str(), 0, &options),
            0);
  NcIn in(output);
  struct Expected {
    std::int32_t vertical_code;
    const char* standard_name;
    const char* units;
    const char* positive;
    const char* long_name;
    const char* axis;
  };
  const Expected expected[] = {
      // LBVC 0 with LBUSER5: pseudo-levels, not a vertical axis.
      {0, "", "1", "", "pseudo_level", ""},
      {1, "height", "m", "up", "height", "Z"},
      {2, "depth", "m", "down", "depth", "Z"},
      {6, "depth", "m", "down", "depth below the land surface", "Z"},
      {8, "air_pressure", "hPa", "down", "pressure", "Z"},
      {9, "atmosphere_hybrid_sigma_pressure_coordinate", "1", "down", "hybrid pressure level", "Z"},
      {10, "atmosphere_sigma_coordinate", "1", "down", "sigma level", "Z"},
      {65, "atmosphere_hybrid_height_coordinate", "m", "up", "hybrid height level", "Z"},
      {128, "", "", "", "mean sea level", "Z"},
      {129, "", "", "", "surface", "Z"},
      {130, "", "", "", "tropopause", "Z"},
      {133, "", "", "", "top of atmosphere", "Z"},
      {19, "air_potential_temperature", "K", "up", "potential temperature level", "Z"},
      {5, "", "", "", "level type 5", "Z"},
  };
  // The axes are numbered in the order of the groups, which is the order of
  // the level types here.
  int axis = 0;
  for (const Expected& e : expected) {
    const std::string z = "z" + std::to_string(axis++);
    SCOPED_TRACE(z + " of level type " + std::to_string(e.vertical_code));
    const std::pair<const char*, const char*> texts[] = {{"standard_name", e.standard_name},
                                                         {"units", e.units},
                                                         {"positive", e.positive},
                                                         {"long_name", e.long_name},
                                                         {"axis", e.axis}};
    for (const auto& [name, text] : texts) {
      if (*text == '\0') {
        EXPECT_FALSE(in.has_attribute(z, name)) << name;
      } else {
        EXPECT_EQ(in.text_attribute(z, name), text) << name;
      }
    }
  }
  EXPECT_EQ(in.text_attribute("field1", "long_name"), "STASH section 16 item 4");
  // The soil layers' bounds, from their upper to their lower boundary; the
  // other axes give no layers.
  EXPECT_EQ(in.floats("z3_bnds"), (std::vector<float>{0, 0.1f, 0.1f, 0.35f}));
  EXPECT_FALSE(in.has_variable("z2_bnds"));
}

TEST(CfOutput, HybridLevelsHaveTheirCoefficientsAndFormulaTerms) {
  TempDir dir;
  const talvern_options options = cf_options();
  NcIn in(convert(dir, "hybrid", hybrid_levels(), &options));
  // z0: hybrid pressure, z1: the surface, z2: hybrid height.
  EXPECT_EQ(in.text_attribute("z0", "formula_terms"), "ap: z0_ap b: z0_b ps: field1_1");
  EXPECT_EQ(in.text_attribute("z0", "computed_standard_name"), "air_pressure");
  EXPECT_EQ(in.floats("z0_ap"), (std::vector<float>{500, 900}));
  EXPECT_EQ(in.floats("z0_b"), (std::vector<float>{0.9f, 0.8f}));
  EXPECT_EQ(in.text_attribute("z0_ap", "units"), "Pa");
  EXPECT_EQ(in.text_attribute("z2", "formula_terms"), "a: z2 b: z2_b orog: field1_3");
  EXPECT_EQ(in.text_attribute("z2", "computed_standard_name"), "altitude");
  EXPECT_EQ(in.floats("z2_b"), (std::vector<float>{0.99f, 0.95f}));
  // The layers: the axes' bounds with their own formula_terms, and the
  // coefficients' bounds.
  EXPECT_EQ(in.text_attribute("z0", "bounds"), "z0_bnds");
  EXPECT_EQ(in.text_attribute("z0_bnds", "formula_terms"),
            "ap: z0_ap_bnds b: z0_b_bnds ps: field1_1");
  EXPECT_EQ(in.floats("z0_ap_bnds"), (std::vector<float>{250, 700, 700, 1100}));
  EXPECT_EQ(in.floats("z0_b_bnds"), (std::vector<float>{0.95f, 0.85f, 0.85f, 0.75f}));
  const std::vector<double> pressure_bounds = in.doubles("z0_bnds");
  const double expected_bounds[] = {0.9525, 0.857, 0.857, 0.761};
  ASSERT_EQ(pressure_bounds.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(pressure_bounds[i], expected_bounds[i], 1e-6);
  EXPECT_EQ(in.text_attribute("z2_bnds", "formula_terms"),
            "a: z2_bnds b: z2_b_bnds orog: field1_3");
  EXPECT_EQ(in.floats("z2_bnds"), (std::vector<float>{0, 40, 40, 120}));
  EXPECT_EQ(in.floats("z2_b_bnds"), (std::vector<float>{1, 0.97f, 0.97f, 0.9f}));

  // Without the surface fields the coefficients still go in, and no
  // formula_terms.
  FixtureFile alone = hybrid_levels();
  alone.entries.erase(alone.entries.begin() + 5);
  alone.entries.erase(alone.entries.begin() + 2);
  NcIn without(convert(dir, "hybrid_alone", alone, &options));
  EXPECT_TRUE(without.has_variable("z0_ap"));
  EXPECT_TRUE(without.has_variable("z1_b"));
  EXPECT_FALSE(without.has_attribute("z0", "formula_terms"));
  EXPECT_FALSE(without.has_attribute("z1", "formula_terms"));
}

TEST(CfOutput, GridsHaveBoundsInEveryLayout) {
  TempDir dir;
  const talvern_options options = cf_options();
  NcIn regular(convert(dir, "regular", regular_pressure_means(), &options));
  const std::vector<double> latitudes = regular.doubles("latitude0_bnds");
  ASSERT_EQ(latitudes.size(), 2u * 73);
  EXPECT_EQ(latitudes[0], -90);  // clipped from -91.25
  EXPECT_EQ(latitudes[1], -88.75);
  EXPECT_EQ(latitudes.back(), 90);
  const std::vector<double> longitudes = regular.doubles("longitude0_bnds");
  ASSERT_EQ(longitudes.size(), 2u * 96);
  EXPECT_EQ(longitudes[0], -1.875);
  EXPECT_EQ(longitudes[1], 1.875);

  // In the block layout of mode 2 a cell spans its three input points.
  const std::string blocks_input =
      fixture::write_fixture(regular_pressure_means(), dir.file("blocks.pp"));
  const std::string blocks_output = dir.file("blocks.nc");
  ASSERT_EQ(testing_support::exported_talvern_convert()(
                blocks_input.c_str(), blocks_output.c_str(),
                testing_support::bundled_file("metadata.xml").c_str(),
                testing_support::bundled_file("global_attributes.txt").c_str(), 2, &options),
            0);
  NcIn blocks(blocks_output);
  EXPECT_EQ(blocks.floats("latitude0")[0], -75);  // input row 6
  const std::vector<double> block_bounds = blocks.doubles("latitude0_bnds");
  ASSERT_GE(block_bounds.size(), 4u);
  EXPECT_EQ(block_bounds[0], -78.75);  // the lower edge of row 5
  EXPECT_EQ(block_bounds[1], -71.25);  // the upper edge of row 7
  EXPECT_EQ(block_bounds[2], -71.25);
}

// A rotated grid is its rotated axes with their bounds and its grid mapping,
// in every layout: the true coordinates of the points and the corners of
// the cells are left to the readers, which compute them from the mapping.
TEST(CfOutput, RotatedGridsHoldTheirRotatedAxesBoundsAndGridMappingOnly) {
  TempDir dir;
  const talvern_options options = cf_options();
  struct Case {
    int mode;
    float first_latitude;  // the row the layout starts at: -9.02 + (k + 1) x 0.44
    float first_lower;     // the lower edge of its cell
    std::size_t rows;
  };
  const Case cases[] = {{0, -8.58f, -8.8f, 40}, {1, -6.38f, -6.6f, 30}, {2, -5.94f, -6.6f, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const std::string input = fixture::write_fixture(
        rotated_ten_minutes(), dir.file("rotated" + std::to_string(c.mode) + ".pp"));
    const std::string output = input + ".nc";
    ASSERT_EQ(
        testing_support::exported_talvern_convert()(
            input.c_str(), output.c_str(), testing_support::bundled_file("metadata.xml").c_str(),
            testing_support::bundled_file("global_attributes.txt").c_str(), c.mode, &options),
        0);
    NcIn in(output);
    for (const char* absent : {"global_latitude0", "global_longitude0", "global_latitude0_bnds",
                               "global_longitude0_bnds"}) {
      EXPECT_FALSE(in.has_variable(absent)) << absent;
    }
    const std::vector<std::string> dimensions = in.dimension_names();
    EXPECT_EQ(std::find(dimensions.begin(), dimensions.end(), "vertices"), dimensions.end());
    const std::string variable = "field16";
    EXPECT_EQ(in.text_attribute(variable, "grid_mapping"), "rotated_pole0");
    EXPECT_FALSE(in.has_attribute(variable, "coordinates"));
    EXPECT_EQ(in.variable_dimensions(variable),
              (std::vector<std::string>{"time0", "z0", "latitude0", "longitude0"}));
    EXPECT_EQ(in.text_attribute("rotated_pole0", "grid_mapping_name"),
              "rotated_latitude_longitude");
    EXPECT_EQ(in.numeric_attribute("rotated_pole0", "grid_north_pole_latitude"),
              std::vector<double>{39.25});
    EXPECT_EQ(in.numeric_attribute("rotated_pole0", "grid_north_pole_longitude"),
              std::vector<double>{198});
    EXPECT_EQ(in.text_attribute("latitude0", "standard_name"), "grid_latitude");
    EXPECT_EQ(in.text_attribute("longitude0", "standard_name"), "grid_longitude");
    EXPECT_EQ(in.text_attribute("latitude0", "bounds"), "latitude0_bnds");
    EXPECT_EQ(in.text_attribute("longitude0", "bounds"), "longitude0_bnds");
    const std::vector<float> latitudes = in.floats("latitude0");
    ASSERT_EQ(latitudes.size(), c.rows);
    EXPECT_NEAR(latitudes[0], c.first_latitude, 1e-5);
    const std::vector<double> bounds = in.doubles("latitude0_bnds");
    ASSERT_EQ(bounds.size(), 2 * c.rows);
    EXPECT_NEAR(bounds[0], c.first_lower, 1e-5);
    for (std::size_t r = 0; r + 1 < c.rows; ++r) {
      EXPECT_NEAR(bounds[2 * r + 1], bounds[2 * r + 2], 1e-5) << r;  // the cells tile the axis
    }
  }

  // A grid code of exactly 100 is rotated too, and under the CF option its
  // variables name the mapping that places them.
  FixtureFile hundred = rotated_ten_minutes();
  for (FixtureEntry& e : hundred.entries) e.set(LBCODE, 100);
  NcIn in(convert(dir, "hundred", hundred, &options));
  EXPECT_EQ(in.text_attribute("field16", "grid_mapping"), "rotated_pole0");
  EXPECT_FALSE(in.has_variable("global_latitude0"));
}

TEST(CfOutput, VariableResolutionGridsTakeTheirCoordinatesFromTheExtraData) {
  TempDir dir;
  const talvern_options options = cf_options();
  NcIn in(convert(dir, "variable", variable_resolution(), &options));
  EXPECT_EQ(in.floats("longitude0"), kX);
  EXPECT_EQ(in.floats("latitude0"), kY);
  const std::vector<double> x_bounds = in.doubles("longitude0_bnds");
  ASSERT_EQ(x_bounds.size(), 2 * kX.size());
  EXPECT_EQ(x_bounds[0], -0.5);
  EXPECT_EQ(x_bounds[1], 0.5);
  EXPECT_EQ(x_bounds[2 * 5], 7.5);  // the given edges, which tile
  EXPECT_EQ(x_bounds.back(), 39);
  const std::vector<double> y_bounds = in.doubles("latitude0_bnds");
  ASSERT_EQ(y_bounds.size(), 2 * kY.size());
  EXPECT_EQ(y_bounds[0], -22.5);  // half the first spacing out
  EXPECT_EQ(y_bounds[1], -17.5);  // mid-points: the given edges leave gaps
  EXPECT_EQ(y_bounds.back(), 7);

  // Without the option the axis is the one repeated position.
  talvern_options plain;
  testing_support::exported_options_init()(&plain);
  NcIn default_output(convert(dir, "variable_plain", variable_resolution(), &plain));
  EXPECT_EQ(default_output.floats("longitude0"), std::vector<float>(kX.size(), 0.0f));
}

TEST(CfOutput, WithoutOptionsTheOutputIsTalvernsByteForByte) {
  TempDir dir;
  const FixtureFile file = rotated_ten_minutes();
  const std::string input = fixture::write_fixture(file, dir.file("run.pp"));
  const std::string xml = testing_support::bundled_file("metadata.xml");
  const std::string globals = testing_support::bundled_file("global_attributes.txt");
  ASSERT_EQ(testing_support::exported_talvern()(input.c_str(), xml.c_str(), globals.c_str(), 0), 0);
  const std::string plain = testing_support::read_text(input + ".nc");
  talvern_options defaults;
  testing_support::exported_options_init()(&defaults);
  for (const talvern_options* options : {static_cast<const talvern_options*>(nullptr),
                                         static_cast<const talvern_options*>(&defaults)}) {
    const std::string output = dir.file("again.nc");
    ASSERT_EQ(testing_support::exported_talvern_convert()(input.c_str(), output.c_str(),
                                                          xml.c_str(), globals.c_str(), 0, options),
              0);
    EXPECT_TRUE(testing_support::read_text(output) == plain);
    std::remove(output.c_str());
  }
}

TEST(OutputFormats, EachFormatHoldsTheSameValuesAndNetcdf4DeflatesOneChunkPerField) {
  TempDir dir;
  struct Case {
    const char* name;
    int format;
    int deflate;
    int nc_format;
    int expected_level;  // -1: not a netCDF-4 file
  };
  const Case cases[] = {
      {"classic", TALVERN_FORMAT_CLASSIC, -1, NC_FORMAT_CLASSIC, -1},
      {"64bit-offset", TALVERN_FORMAT_64BIT_OFFSET, -1, NC_FORMAT_64BIT_OFFSET, -1},
      {"netcdf4", TALVERN_FORMAT_NETCDF4, -1, NC_FORMAT_NETCDF4, 1},
      {"netcdf4 level 9", TALVERN_FORMAT_NETCDF4, 9, NC_FORMAT_NETCDF4, 9},
      {"netcdf4 level 0", TALVERN_FORMAT_NETCDF4, 0, NC_FORMAT_NETCDF4, 0},
      {"netcdf4-classic", TALVERN_FORMAT_NETCDF4_CLASSIC, -1, NC_FORMAT_NETCDF4_CLASSIC, 1},
  };
  const FixtureFile file = regular_pressure_means();
  std::vector<float> reference;
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    talvern_options options;
    testing_support::exported_options_init()(&options);
    options.format = c.format;
    options.deflate = c.deflate;
    NcIn in(convert(dir, "format" + std::to_string(k++), file, &options));
    ASSERT_TRUE(in.ok());
    EXPECT_EQ(in.format(), c.nc_format);
    const std::vector<float> values = in.floats("field16");
    if (reference.empty()) reference = values;
    EXPECT_TRUE(values == reference);
    EXPECT_EQ(in.floats("time0"), (std::vector<float>{45, 15}));  // the default's order
    if (c.expected_level < 0) continue;
    const int variable = in.variable_id("field16");
    int shuffle = 0, deflate = 0, level = 0, storage = -1;
    ASSERT_EQ(nc_inq_var_deflate(in.id(), variable, &shuffle, &deflate, &level), NC_NOERR);
    EXPECT_EQ(deflate != 0, c.expected_level > 0);
    EXPECT_EQ(shuffle != 0, c.expected_level > 0);
    if (c.expected_level > 0) {
      EXPECT_EQ(level, c.expected_level);
    }
    std::size_t chunks[4] = {};
    ASSERT_EQ(nc_inq_var_chunking(in.id(), variable, &storage, chunks), NC_NOERR);
    EXPECT_EQ(storage, NC_CHUNKED);
    EXPECT_EQ(std::vector<std::size_t>(chunks, chunks + 4),
              (std::vector<std::size_t>{1, 1, 73, 96}));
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

std::string quoted(const std::string& path) {
  return "'" + path + "'";
}

TEST(CfOutput, TheCheckerFindsNoErrorsAndNoWarnings) {
  const std::string checker = TALVERN_CF_CHECKER;
  if (!testing_support::file_exists(checker)) {
    GTEST_SKIP() << "the CF checker is not at " << checker << ": not checked";
  }
  TempDir dir;
  const talvern_options options = cf_options();
  std::vector<std::string> outputs;
  for (const Kind& kind : kKinds) outputs.push_back(convert(dir, kind.name, kind.make(), &options));
  // The names of the STASH table's namings, and its attributes.
  for (int names : {TALVERN_NAMES_STASH, TALVERN_NAMES_SHORT}) {
    talvern_options named = options;
    named.names = names;
    for (const char* kind : {"sub_model_fields", "time_statistics"}) {
      const std::string name = std::string(kind) + "_names" + std::to_string(names);
      const Kind* found = nullptr;
      for (const Kind& k : kKinds) found = std::string(k.name) == kind ? &k : found;
      outputs.push_back(convert(dir, name, found->make(), &named));
    }
  }
  // The bundled sample, in every packing mode.
  for (int mode = 0; mode < 3; ++mode) {
    const std::string output = dir.file("sample" + std::to_string(mode) + ".nc");
    ASSERT_EQ(testing_support::exported_talvern_convert()(
                  testing_support::bundled_file("examples/sample.pp").c_str(), output.c_str(),
                  testing_support::bundled_file("metadata.xml").c_str(),
                  testing_support::bundled_file("global_attributes.txt").c_str(), mode, &options),
              0);
    outputs.push_back(output);
  }
  for (const std::string& output : outputs) {
    SCOPED_TRACE(output);
    const CommandRun checked = run(quoted(checker) + " -v 1.8 " + quoted(output));
    ASSERT_NE(checked.output.find("ERRORS detected:"), std::string::npos) << checked.output;
    // The one known limitation of the checker: it rejects a dimension named
    // twice in cell_methods unless the dimension is called "time", which CF
    // allows and a climatology needs.
    for (const std::string& error : lines_starting(checked.output, "ERROR:")) {
      EXPECT_NE(error.find("Multiple cell_methods entries for dimension"), std::string::npos)
          << error;
    }
    EXPECT_TRUE(lines_starting(checked.output, "WARN:").empty()) << checked.output;
    EXPECT_TRUE(lines_starting(checked.output, "FATAL:").empty()) << checked.output;
  }
}

TEST(CfOutput, CdoComputesCellAreasAndFieldMeansWithoutWarnings) {
  if (run("cdo --version").status != 0) GTEST_SKIP() << "cdo is not installed: not checked";
  TempDir dir;
  const talvern_options options = cf_options();
  struct Case {
    const char* name;
    FixtureFile (*make)();
    double area;       // m2, with CDO's earth radius of 6371 km
    double tolerance;  // relative
  };
  const double radius = 6371000.0;
  const double earth = 4 * M_PI * radius * radius;
  // The rotation keeps areas: the rotated grid's 40 x 44 cells of 0.44
  // degrees span rotated latitudes -8.8 to 8.8 and 19.36 degrees of rotated
  // longitude, which CDO finds from the grid mapping alone.
  const double d = M_PI / 180;
  const double rotated = radius * radius * 19.36 * d * 2 * std::sin(8.8 * d);
  // The rotated axes' 32-bit bounds move its sum by a few millionths.
  const Case cases[] = {{"regular", regular_pressure_means, earth, 1e-6},
                        {"rotated", rotated_ten_minutes, rotated, 1e-5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string output = convert(dir, c.name, c.make(), &options);
    const std::string areas = dir.file(std::string(c.name) + "_area.nc");
    const CommandRun gridarea = run("cdo -s gridarea " + quoted(output) + " " + quoted(areas));
    EXPECT_EQ(gridarea.status, 0) << gridarea.output;
    EXPECT_EQ(gridarea.output.find("arning"), std::string::npos) << gridarea.output;
    const CommandRun fldmean = run("cdo -s fldmean " + quoted(output) + " " +
                                   quoted(dir.file(std::string(c.name) + "_mean.nc")));
    EXPECT_EQ(fldmean.status, 0) << fldmean.output;
    EXPECT_EQ(fldmean.output.find("arning"), std::string::npos) << fldmean.output;
    const CommandRun total = run("cdo -s outputf,%.6e -fldsum " + quoted(areas));
    const double sum = std::atof(total.output.c_str());
    EXPECT_NEAR(sum, c.area, c.area * c.tolerance) << total.output;
    if (c.area != rotated) continue;
    // Every cell's area, each row's share of its band of rotated latitude,
    // and both remappings that read the cells, bilinear and conservative.
    NcIn cells(areas);
    const std::vector<double> values = cells.doubles("cell_area");
    ASSERT_EQ(values.size(), 40u * 44);
    for (std::size_t r = 0; r < 40; ++r) {
      const double centre = -8.58 + 0.44 * static_cast<double>(r);
      const double cell = radius * radius * 0.44 * d *
                          (std::sin((centre + 0.22) * d) - std::sin((centre - 0.22) * d));
      for (std::size_t k = 0; k < 44; ++k) {
        ASSERT_NEAR(values[r * 44 + k], cell, cell * 1e-5) << r << ", " << k;
      }
    }
    for (const char* remap : {"remapbil", "remapcon"}) {
      const CommandRun remapped =
          run(std::string("cdo -s ") + remap + ",r360x180 " + quoted(output) + " " +
              quoted(dir.file(std::string(remap) + ".nc")));
      EXPECT_EQ(remapped.status, 0) << remap << ": " << remapped.output;
      EXPECT_EQ(remapped.output.find("arning"), std::string::npos) << remapped.output;
    }
  }
}

}  // namespace
}  // namespace tv
