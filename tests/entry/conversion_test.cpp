// Whole conversions through the exported function, as a host program makes
// them: a monthly-mean file of two STASH codes on one rotated grid at ten
// levels each, in the float, trimmed and block modes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/exported_talvern.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/nc_read.h"
#include "tests/support/test_files.h"

namespace tv {
namespace {

using nc_read::NcIn;
using Names = std::vector<std::string>;
using testing_support::TalvernFunction;

constexpr int kRows = 16;
// Less the ten rim points, both sizes divide by three: 16 gives 6 and then 2 blocks, 19 gives 9
// and then 3 blocks. Unequal sizes also let the axis checks notice rows and columns being swapped.
constexpr int kColumns = 19;
constexpr int kLevels = 10;
constexpr float kPressures[kLevels] = {1000, 925, 850, 700, 600, 500, 400, 300, 250, 200};
// This is exactly -2^30, so a float holds it without rounding and the tests can compare it for
// equality.
constexpr float kMissing = -1073741824.0f;
constexpr float kPoleLatitude = 37.5f;
constexpr float kPoleLongitude = 177.5f;
// The one missing point: first STASH code, first level, inside the rim and
// inside the first 3 x 3 block.
constexpr int kMissingRow = 6;
// In the trimmed layout this point lands at output (1, 1). In the block layout it is the centre of
// block (0, 0), which spans input rows and columns 5 to 7.
constexpr int kMissingColumn = 6;

// Gives every present point of the whole file its own value, so data put in the wrong place shows
// up. One level spans at most 303 * 0.125 = 37.875, less than the level step of 50, and ten levels
// stay below the 1000 between codes. All values are multiples of 1/8, which a float holds exactly,
// so the float mode can be compared for equality.
float input_value(int stash_index, int level, int row, int column) {
  if (stash_index == 0 && level == 0 && row == kMissingRow && column == kMissingColumn) {
    return kMissing;
  }
  return static_cast<float>(stash_index * 1000 + level * 50) +
         static_cast<float>(row * kColumns + column) * 0.125f;
}

// Builds one level of one code as a single entry. Both codes share the same grid and pole, which
// is what lets check_axes expect one set of axes for the whole output.
fixture::FixtureEntry entry_for(int stash_index, int level) {
  const std::int32_t stash_code = stash_index == 0 ? 16203 : 15201;
  const std::int32_t field_code = stash_index == 0 ? 16 : 56;
  fixture::FixtureEntry entry = fixture::make_entry(kRows, kColumns, stash_code, field_code);
  entry.set(LBCODE, 101);
  entry.set_real(BPLAT, kPoleLatitude).set_real(BPLON, kPoleLongitude);
  // The origins lie one step before the first point, so index i is at origin + (i + 1) * step.
  // Rows run from -3.5 to 4.0 and columns from -4.5 to 4.5, crossing rotated longitude 0.
  entry.set_real(BZY, -4.0f).set_real(BDY, 0.5f);
  entry.set_real(BZX, -5.0f).set_real(BDX, 0.5f);
  entry.set_real(BLEV, kPressures[level]);
  std::vector<float> values;
  // Columns vary fastest, the same order in which check_data_variable walks the output.
  for (int row = 0; row < kRows; ++row) {
    for (int column = 0; column < kColumns; ++column) {
      values.push_back(input_value(stash_index, level, row, column));
    }
  }
  entry.values(values);
  return entry;
}

// Only section 16, item 203 is described here. The second code, 15201, is left out on purpose of
// the checks: its variable must come out without long_name and units.
constexpr const char* kXml =
    "<metadata>\n"
    "  <levels>\n"
    "    <level type=\"8\"><long_name>pressure</long_name><units>hPa</units>"
    "<positive>down</positive></level>\n"
    "  </levels>\n"
    "  <variables>\n"
    "    <variable stash_section=\"16\" stash_item=\"203\">"
    "<long_name>air temperature</long_name><units>K</units></variable>\n"
    "  </variables>\n"
    "</metadata>\n";

// The input point that output index m shows, by layout.
int input_index(int mode, int m) {
  if (mode == 1) return m + 5;
  // Block m covers input indices 3m + 5 to 3m + 7, so its middle is 3m + 6. Block 1, for example,
  // covers 8 to 10 and sits at 9.
  if (mode == 2) return 3 * m + 6;
  return m;
}

// Takes five points off each end, then groups what is left in threes for mode 2. It must agree
// with input_index: the last trimmed row, 5, maps to input row 10 of 0 to 15.
int output_length(int mode, int n) {
  if (mode == 1) return n - 10;
  if (mode == 2) return (n - 10) / 3;
  return n;
}

// The value that output point (row, column) of a field stands for, and
// whether it is missing: the point itself, or the mean of the present
// values of its 3 x 3 block in the block layout.
bool expected_value(int mode, int stash_index, int level, int row, int column, double& value) {
  if (mode != 2) {
    value = input_value(stash_index, level, input_index(mode, row), input_index(mode, column));
    // The limit lies far from both sides: real values are never negative, and the missing value is
    // about -1.07e9.
    return value >= -1.0e7;
  }
  double sum = 0;
  int present = 0;
  for (int r = 3 * row + 5; r < 3 * row + 8; ++r) {
    for (int c = 3 * column + 5; c < 3 * column + 8; ++c) {
      const float v = input_value(stash_index, level, r, c);
      if (v < -1.0e7f) continue;
      sum += v;
      ++present;
    }
  }
  // The block around the missing point averages its eight neighbours: 120 / 8 = 15, the very value
  // the missing centre would have had. A block with nothing present would give 0 and report
  // missing, avoiding a division by zero.
  value = present > 0 ? sum / present : 0;
  return present > 0;
}

// The true position of a rotated point, in closed form. Single-precision
// output is only good to a few hundredths of a degree near the meridian
// of rotated longitude 0, where the arc cosine is steep.
void true_position(double rotated_latitude, double rotated_longitude, double& latitude,
                   double& longitude) {
  const double d = std::acos(-1.0) / 180.0;
  const double phi = rotated_latitude * d;
  // Moves the longitude into 0 to 360 so that the half of the circle can be told below: -4.5
  // becomes 355.5 and takes the negative angle.
  double lambda = std::fmod(rotated_longitude + 360.0, 360.0);
  const double pole = kPoleLatitude * d;
  const double t = std::asin(std::cos(pole) * std::cos(phi) * std::cos(lambda * d) +
                             std::sin(phi) * std::sin(pole));
  const double b =
      (std::sin(pole) * std::cos(phi) * std::cos(lambda * d) - std::cos(pole) * std::sin(phi)) /
      std::cos(t);
  // Rounding can push b just past 1 near rotated longitude 0, where acos would return NaN, hence
  // the clamp.
  const double a = std::acos(std::clamp(b, -1.0, 1.0));
  longitude = kPoleLongitude - 180.0 + (lambda <= 180.0 ? a : -a) / d;
  // Adding 720 before fmod keeps the result non-negative. Rotated point (0, 0) gives 177.5 - 180 =
  // -2.5, which becomes 357.5.
  longitude = std::fmod(longitude + 720.0, 360.0);
  latitude = t / d;
}

// Distance of two longitudes on the circle.
double longitude_distance(double a, double b) {
  // Takes the shorter way round: 359.99 and 0.01 differ by 359.98 one way, but the result is 0.02.
  const double d = std::fmod(std::fabs(a - b), 360.0);
  return std::min(d, 360.0 - d);
}

// Checks the coordinates that both data variables share. A failed ASSERT leaves only this
// function, so the caller still goes on to the data variables.
void check_axes(const NcIn& in, int mode) {
  const int rows = output_length(mode, kRows);
  const int columns = output_length(mode, kColumns);
  EXPECT_EQ(in.dimension_names(), (Names{"time0", "z0", "latitude0", "longitude0"}));
  EXPECT_EQ(in.dimension_names().at(static_cast<std::size_t>(in.unlimited_dimension())), "time0");
  EXPECT_EQ(in.dimension_length("time0"), 1u);
  EXPECT_EQ(in.dimension_length("z0"), static_cast<std::size_t>(kLevels));
  EXPECT_EQ(in.dimension_length("latitude0"), static_cast<std::size_t>(rows));
  EXPECT_EQ(in.dimension_length("longitude0"), static_cast<std::size_t>(columns));

  EXPECT_EQ(in.attribute_names("time0"), (Names{"standard_name", "axis", "calendar", "units",
                                                "meaning_period", "meaning_sampling_frequency"}));
  EXPECT_EQ(in.text_attribute("time0", "calendar"), "360_day");
  EXPECT_EQ(in.text_attribute("time0", "units"), "days since 1978-09-01 00:00:00");
  EXPECT_EQ(in.text_attribute("time0", "meaning_period"), "720 hours");
  EXPECT_EQ(in.text_attribute("time0", "meaning_sampling_frequency"), "1 hours");
  // The mean is stamped at the middle of its period: 720 hours are 30 days, and half of that is
  // day 15.
  EXPECT_EQ(in.floats("time0"), std::vector<float>{15.0f});

  EXPECT_EQ(in.attribute_names("z0"), (Names{"long_name", "units", "positive"}));
  EXPECT_EQ(in.text_attribute("z0", "units"), "hPa");
  EXPECT_EQ(in.floats("z0"), std::vector<float>(std::begin(kPressures), std::end(kPressures)));

  EXPECT_EQ(in.text_attribute("latitude0", "standard_name"), "grid_latitude");
  EXPECT_EQ(in.text_attribute("longitude0", "standard_name"), "grid_longitude");
  const std::vector<float> latitudes = in.floats("latitude0");
  const std::vector<float> longitudes = in.floats("longitude0");
  ASSERT_EQ(latitudes.size(), static_cast<std::size_t>(rows));
  ASSERT_EQ(longitudes.size(), static_cast<std::size_t>(columns));
  for (int m = 0; m < rows; ++m) {
    // In the block layout the axis shows block centres: row 0 maps to input index 6, giving 7 *
    // 0.5 - 4 = -0.5, and row 1 to index 9, giving 1.0.
    EXPECT_FLOAT_EQ(latitudes[m], (input_index(mode, m) + 1) * 0.5f - 4.0f) << m;
  }
  for (int m = 0; m < columns; ++m) {
    EXPECT_FLOAT_EQ(longitudes[m], (input_index(mode, m) + 1) * 0.5f - 5.0f) << m;
  }

  const std::vector<float> true_latitudes = in.floats("global_latitude0");
  const std::vector<float> true_longitudes = in.floats("global_longitude0");
  ASSERT_EQ(true_latitudes.size(), static_cast<std::size_t>(rows * columns));
  ASSERT_EQ(true_longitudes.size(), true_latitudes.size());
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      double latitude = 0;
      double longitude = 0;
      // The reference position starts from the axis values read from the file, which the loops
      // above have compared with the expected grid.
      true_position(latitudes[r], longitudes[c], latitude, longitude);
      EXPECT_NEAR(true_latitudes[r * columns + c], latitude, 0.05) << r << "," << c;
      EXPECT_LT(longitude_distance(true_longitudes[r * columns + c], longitude), 0.05)
          << r << "," << c;
      // The range needs its own check, because longitude_distance treats -2.5 and 357.5 as the
      // same place.
      EXPECT_GE(true_longitudes[r * columns + c], 0.0f);
      EXPECT_LT(true_longitudes[r * columns + c], 360.0f);
    }
  }
  EXPECT_EQ(in.variable_type("rotated_pole0"), NC_CHAR);
  EXPECT_TRUE(in.variable_dimensions("rotated_pole0").empty());
  EXPECT_EQ(in.attribute_names("rotated_pole0"),
            (Names{"grid_mapping_name", "grid_north_pole_latitude", "grid_north_pole_longitude"}));
  EXPECT_EQ(in.numeric_attribute("rotated_pole0", "grid_north_pole_latitude"),
            std::vector<double>{kPoleLatitude});
}

// Checks one variable's type, attributes and every stored value against expected_value. The names
// in stash_attributes are expected between coordinates and cell_method, since comparing vectors
// also compares order.
void check_data_variable(const NcIn& in, int mode, const std::string& name, int stash_index,
                         const Names& stash_attributes) {
  SCOPED_TRACE(name);
  const bool packed = mode == 1 || mode == 2;
  EXPECT_EQ(in.variable_type(name), packed ? NC_SHORT : NC_FLOAT);
  EXPECT_EQ(in.variable_dimensions(name), (Names{"time0", "z0", "latitude0", "longitude0"}));
  Names attributes{"_FillValue", "grid_mapping", "coordinates"};
  attributes.insert(attributes.end(), stash_attributes.begin(), stash_attributes.end());
  attributes.push_back("cell_method");
  if (packed) attributes.insert(attributes.end(), {"scale_factor", "add_offset"});
  EXPECT_EQ(in.attribute_names(name), attributes);
  EXPECT_EQ(in.numeric_attribute(name, "_FillValue"),
            std::vector<double>{packed ? -32768.0 : kMissing});
  EXPECT_EQ(in.text_attribute(name, "grid_mapping"), "rotated_pole0");
  EXPECT_EQ(in.text_attribute(name, "coordinates"), "global_longitude0 global_latitude0");
  EXPECT_EQ(in.text_attribute(name, "cell_method"), "time: mean ");

  const int rows = output_length(mode, kRows);
  const int columns = output_length(mode, kColumns);
  const std::vector<double> stored = in.doubles(name);
  ASSERT_EQ(stored.size(), static_cast<std::size_t>(kLevels * rows * columns));
  const double scale = packed ? in.numeric_attribute(name, "scale_factor").at(0) : 0;
  const double offset = packed ? in.numeric_attribute(name, "add_offset").at(0) : 0;
  int missing = 0;
  for (int level = 0; level < kLevels; ++level) {
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < columns; ++c) {
        // The time dimension has length 1 and drops out of the index. In mode 0, level 2, row 3,
        // column 4 is element (2 * 16 + 3) * 19 + 4 = 669.
        const double value = stored[static_cast<std::size_t>((level * rows + r) * columns + c)];
        double expected = 0;
        const bool present = expected_value(mode, stash_index, level, r, c, expected);
        if (!packed) {
          EXPECT_EQ(value, present ? expected : kMissing) << level << "," << r << "," << c;
        } else if (!present) {
          // The fill value is compared as stored, before scale and offset are applied.
          EXPECT_EQ(value, -32768) << level << "," << r << "," << c;
        } else {
          // Packed values can only land on multiples of the scale, so one step of error is
          // allowed, plus a little for rounding.
          EXPECT_NEAR(value * scale + offset, expected, 1.01 * scale)
              << level << "," << r << "," << c;
        }
        // This counts expected gaps, not those found in the file, so the final check guards the
        // fixture and the index mapping themselves.
        if (!present) ++missing;
      }
    }
  }
  // Only the point that the block mean hides is missing in the block mode.
  EXPECT_EQ(missing, stash_index == 0 && mode != 2 ? 1 : 0);
}

TEST(Conversion, MonthlyMeanOnARotatedGridInEveryMode) {
  const TalvernFunction talvern = testing_support::exported_talvern();
  ASSERT_NE(talvern, nullptr) << dlerror();

  for (int mode : {0, 1, 2}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    testing_support::TempDir dir;
    fixture::FixtureFile file;
    for (int level = 0; level < kLevels; ++level) {
      // The two codes alternate level by level, so the conversion has to gather each variable's
      // ten levels from interleaved entries.
      file.add(entry_for(0, level)).add(entry_for(1, level));
    }
    const std::string input = fixture::write_fixture(file, dir.file("monthly.pp"));
    const std::string xml = dir.file("metadata.xml");
    const std::string globals = dir.file("globals.txt");
    testing_support::write_text(xml, kXml);
    testing_support::write_text(globals, "");

    // Starting at -1 means a 0 can only have come from the call, which runs inside the capture and
    // writes here by reference.
    int result = -1;
    const std::string errors = testing_support::capture_stderr(
        [&] { result = talvern(input.c_str(), xml.c_str(), globals.c_str(), mode); });
    ASSERT_EQ(result, 0) << errors;
    EXPECT_EQ(errors, "");

    const std::string output = input + ".nc";
    const std::string dump = "ncdump '" + output + "' > /dev/null 2>&1";
    EXPECT_EQ(std::system(dump.c_str()), 0) << "ncdump cannot read the output";

    NcIn in(output);
    ASSERT_TRUE(in.ok());
    EXPECT_EQ(in.format(), NC_FORMAT_CLASSIC);
    EXPECT_EQ(in.attribute_names(""), Names{"Conventions"});
    EXPECT_EQ(in.text_attribute("", "Conventions"), "CF-1.3");
    // The order counts here as well: coordinates first, then the data variables, whose names carry
    // the field codes 16 and 56 set in entry_for.
    EXPECT_EQ(in.variable_names(),
              (Names{"time0", "z0", "latitude0", "longitude0", "global_latitude0",
                     "global_longitude0", "rotated_pole0", "field16", "field56"}));
    check_axes(in, mode);
    check_data_variable(in, mode, "field16", 0,
                        {"stash_item", "stash_section", "long_name", "units"});
    check_data_variable(in, mode, "field56", 1, {"stash_item", "stash_section"});
    // With a metadata entry the item is read as text, while for the undescribed code it must be an
    // integer attribute. The numbers are the two parts of the code: 15201 splits into section 15
    // and item 201.
    EXPECT_EQ(in.text_attribute("field16", "stash_item"), "203");
    EXPECT_EQ(in.text_attribute("field16", "units"), "K");
    EXPECT_EQ(in.attribute_type("field56", "stash_item"), NC_INT);
    EXPECT_EQ(in.numeric_attribute("field56", "stash_item"), std::vector<double>{201});
    EXPECT_EQ(in.numeric_attribute("field56", "stash_section"), std::vector<double>{15});
  }
}

}  // namespace
}  // namespace tv
