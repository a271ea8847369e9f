// The horizontal axes in the three layouts, and the rotated-pole objects.
#include "writer/horizontal_axes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/nc_read.h"
#include "tests/writer/writer_input.h"
#include "writer/true_coordinates.h"

namespace tv {
namespace {

using nc_read::NcIn;
using testing_support::TempDir;
using writer_test::date;
using writer_test::grid;
using writer_test::instant;
using writer_test::level;
using writer_test::rotated;
using writer_test::write_output;
using writer_test::WriterInput;

using Names = std::vector<std::string>;

// Checks the horizontal coordinates at two levels. The first tests call the axis and layout
// functions directly with hand-computed expectations; the later ones build a WriterInput, write it
// to a temporary directory and read the netCDF result back through NcIn. The packing mode selects
// the layout, and the layout decides which points of the input grid reach the output. Rotated
// grids also get two-dimensional true coordinates and a grid mapping variable, numbered like their
// axes. The groups share the one time and level below, so the cases differ in grid and mode.
const TimeSpec kTime = instant(date(1978, 9, 2));
const LevelSpec kLevel = level(8, 1000);

// Multiplies the step by the index instead of adding it repeatedly, so rounding errors do not
// build up along the axis. The exact float comparisons in the tests below depend on this.
std::vector<float> steps(float first, float step, int count) {
  std::vector<float> values;
  for (int i = 0; i < count; ++i) values.push_back(first + step * static_cast<float>(i));
  return values;
}

// The grid stores the latitude one step before its first row, so row i lies at zeroth + (i + 1) *
// step: -92.5 + 2.5 gives -90, and 90 - 1.25 gives 88.75. A row count of zero or below gives an
// empty axis.
TEST(GridLatitudes, OneRoundingPerRow) {
  EXPECT_EQ(grid_latitudes(grid(73, 1, -92.5f, 2.5f, 0, 1)), steps(-90, 2.5f, 73));
  EXPECT_EQ(grid_latitudes(grid(3, 1, 90, -1.25f, 0, 1)),
            (std::vector<float>{88.75f, 87.5f, 86.25f}));
  EXPECT_TRUE(grid_latitudes(grid(0, 1, 0, 1, 0, 1)).empty());
  EXPECT_TRUE(grid_latitudes(grid(-2, 1, 0, 1, 0, 1)).empty());
}

// The last value decides how many turns of 360 the whole axis moves, which keeps the columns
// evenly spaced. From -200 in steps of 1, ten columns run from -199 to -190; adding 360 gives 161
// to 170. From 1000 the last of five is 1005, and two turns down leave 281 to 285. A last value of
// exactly 360 counts as outside the turn and becomes 0.
TEST(GridLongitudes, WholeAxisMovedByTurns) {
  struct Case {
    const char* name;
    float zeroth, step;
    int columns;
    std::vector<float> expected;
  };
  const Case cases[] = {
      {"last value 360 moves down a turn", 0, 4, 90, steps(-356, 4, 90)},
      {"last value inside the turn stays", -4, 4, 90, steps(0, 4, 90)},
      {"negative last value moves up", -200, 1, 10, steps(161, 1, 10)},
      {"two turns above", 1000, 1, 5, steps(281, 1, 5)},
      {"no columns", 0, 1, 0, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(grid_longitudes(grid(1, c.columns, 0, 1, c.zeroth, c.step)), c.expected) << c.name;
  }
}

// Trimmed drops five points at each end: 73 points leave 63, from input point 5 to 67. Block takes
// every third point from 6 on, with length (n - 10) / 3 rounded down. So 100, 101 and 102 points
// all give 30, ending at 6 + 3 * 29 = 93, and 103 points give 31, ending at 96.
TEST(Layouts, LengthsAndInputPoints) {
  struct Case {
    const char* name;
    Layout layout;
    std::int32_t n;
    std::int64_t length;
    std::int64_t first, last;  // input points of the first and last output point
  };
  const Case cases[] = {
      {"full", Layout::full, 73, 73, 0, 72},
      {"trimmed", Layout::trimmed, 73, 63, 5, 67},
      {"block of 100", Layout::block, 100, 30, 6, 93},
      {"block of 101", Layout::block, 101, 30, 6, 93},
      {"block of 102", Layout::block, 102, 30, 6, 93},
      {"block of 103", Layout::block, 103, 31, 6, 96},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(layout_length(c.layout, c.n), c.length) << c.name;
    EXPECT_EQ(layout_input_index(c.layout, 0), c.first) << c.name;
    EXPECT_EQ(layout_input_index(c.layout, c.length - 1), c.last) << c.name;
  }
  // In 32 bits 9 - 10 wraps to 4294967295, a third of which is 1431655765. The trimmed length
  // below stays signed and comes out negative.
  EXPECT_EQ(layout_length(Layout::block, 9), 1431655765);  // the unsigned difference
  EXPECT_EQ(layout_length(Layout::trimmed, 9), -1);
}

// The turn is settled on the full axis before the layout picks its points. The 96 longitudes end
// at 360, so they all move down by 360, even in the trimmed layout, whose own last point, 91 *
// 3.75 = 341.25, would not have called for it. The block latitudes start at input row 6, -90 + 6 *
// 2.5 = -75, and step by three rows, 7.5 degrees.
TEST(HorizontalAxes, RegularGridInEachLayout) {
  struct Case {
    const char* name;
    PackingMode mode;
    std::vector<float> latitudes;
    std::size_t longitude_count;
    float first_longitude;
  };
  // Modes 1 and 2 have layouts of their own; the other modes tried here, a negative one included,
  // fall back to full.
  const Case cases[] = {
      {"mode 0: full", 0, steps(-90, 2.5f, 73), 96, 3.75f - 360},
      {"mode -1: full", -1, steps(-90, 2.5f, 73), 96, 3.75f - 360},
      {"mode 7: full", 7, steps(-90, 2.5f, 73), 96, 3.75f - 360},
      {"mode 1: trimmed", 1, steps(-77.5f, 2.5f, 63), 86, 6 * 3.75f - 360},
      {"mode 2: block", 2, steps(-75, 7.5f, 21), 28, 7 * 3.75f - 360},
  };
  for (const Case& c : cases) {
    WriterInput input;
    input.add_group(grid(73, 96, -92.5f, 2.5f, 0, 3.75f), {kTime}, {kLevel});
    TempDir dir;
    NcIn in(write_output(input, dir, c.mode));
    EXPECT_EQ(in.floats("latitude0"), c.latitudes) << c.name;
    EXPECT_EQ(in.dimension_length("latitude0"), c.latitudes.size()) << c.name;
    const std::vector<float> longitudes = in.floats("longitude0");
    // Must stop the test on a mismatch, because front() on an empty vector is undefined.
    ASSERT_EQ(longitudes.size(), c.longitude_count) << c.name;
    EXPECT_EQ(longitudes.front(), c.first_longitude) << c.name;
    EXPECT_FALSE(in.has_variable("global_latitude0")) << c.name;
    EXPECT_FALSE(in.has_variable("rotated_pole0")) << c.name;
  }
}

// The names are compared as a sequence, so the order in which the attributes are written counts as
// well as their presence.
TEST(HorizontalAxes, RegularAttributes) {
  WriterInput input;
  input.add_group(grid(20, 30, -10, 1, 0, 1, 99), {kTime}, {kLevel});
  TempDir dir;
  NcIn in(write_output(input, dir));
  const Names names = {"standard_name", "units", "axis"};
  EXPECT_EQ(in.attribute_names("latitude0"), names);
  EXPECT_EQ(in.attribute_names("longitude0"), names);
  EXPECT_EQ(in.text_attribute("latitude0", "standard_name"), "latitude");
  EXPECT_EQ(in.text_attribute("latitude0", "units"), "degrees_north");
  EXPECT_EQ(in.text_attribute("latitude0", "axis"), "Y");
  EXPECT_EQ(in.text_attribute("longitude0", "standard_name"), "longitude");
  EXPECT_EQ(in.text_attribute("longitude0", "units"), "degrees_east");
  EXPECT_EQ(in.text_attribute("longitude0", "axis"), "X");
  EXPECT_EQ(in.variable_dimensions("latitude0"), Names{"latitude0"});
  EXPECT_EQ(in.variable_dimensions("longitude0"), Names{"longitude0"});
  EXPECT_FALSE(in.has_variable("rotated_pole0"));  // grid code 99 is regular
}

TEST(HorizontalAxes, RotatedObjectsInOrder) {
  WriterInput input;
  // Grid code exactly 100 is rotated; the pole longitude is written as stored.
  input.add_group(rotated(grid(20, 30, -10, 0.5f, -7, 0.5f), 37.5f, -160, 100), {kTime}, {kLevel});
  TempDir dir;
  NcIn in(write_output(input, dir));

  const Names variables = in.variable_names();
  const Names expected = {
      "time0",        "z0", "latitude0", "longitude0", "global_latitude0", "global_longitude0",
      "rotated_pole0"};
  // The variables of the fields themselves may follow, so only the first seven names are compared;
  // this check keeps the iterator below within the vector.
  ASSERT_GE(variables.size(), expected.size());
  EXPECT_EQ(Names(variables.begin(), variables.begin() + 7), expected);

  EXPECT_EQ(in.text_attribute("latitude0", "standard_name"), "grid_latitude");
  EXPECT_EQ(in.text_attribute("longitude0", "standard_name"), "grid_longitude");
  EXPECT_EQ(in.text_attribute("latitude0", "units"), "degrees");
  EXPECT_EQ(in.text_attribute("longitude0", "units"), "degrees");
  EXPECT_EQ(in.attribute_names("latitude0"), (Names{"standard_name", "units", "axis"}));

  for (const char* v : {"global_latitude0", "global_longitude0"}) {
    EXPECT_EQ(in.variable_type(v), NC_FLOAT) << v;
    EXPECT_EQ(in.variable_dimensions(v), (Names{"latitude0", "longitude0"})) << v;
    EXPECT_EQ(in.attribute_names(v), (Names{"standard_name", "units"})) << v;
  }
  EXPECT_EQ(in.text_attribute("global_latitude0", "standard_name"), "latitude");
  EXPECT_EQ(in.text_attribute("global_latitude0", "units"), "degrees_north");
  EXPECT_EQ(in.text_attribute("global_longitude0", "standard_name"), "longitude");
  EXPECT_EQ(in.text_attribute("global_longitude0", "units"), "degrees_east");

  EXPECT_EQ(in.variable_type("rotated_pole0"), NC_CHAR);
  EXPECT_TRUE(in.variable_dimensions("rotated_pole0").empty());
  EXPECT_EQ(in.attribute_names("rotated_pole0"),
            (Names{"grid_mapping_name", "grid_north_pole_latitude", "grid_north_pole_longitude"}));
  EXPECT_EQ(in.text_attribute("rotated_pole0", "grid_mapping_name"), "rotated_latitude_longitude");
  EXPECT_EQ(in.attribute_type("rotated_pole0", "grid_north_pole_latitude"), NC_FLOAT);
  EXPECT_EQ(in.numeric_attribute("rotated_pole0", "grid_north_pole_latitude"),
            std::vector<double>{37.5});
  EXPECT_EQ(in.numeric_attribute("rotated_pole0", "grid_north_pole_longitude"),
            std::vector<double>{-160});
  // The variable has no dimensions, so the read stores exactly one character. Starting from 'x'
  // shows that the zero really came from the file.
  char mapping = 'x';
  ASSERT_EQ(nc_get_var_text(in.id(), in.variable_id("rotated_pole0"), &mapping), NC_NOERR);
  EXPECT_EQ(mapping, '\0');
}

// The one-dimensional axes keep the rotated coordinates; the true arrays
// show the layout's points of the grid's cached true coordinates.
TEST(HorizontalAxes, RotatedValuesInEachLayout) {
  // The longitudes run from 340.44 to 362.88, so this grid also exercises the move by a turn, to
  // about -19.56 through 2.88.
  const GridSpec g = rotated(grid(40, 52, -10.5f, 0.44f, 340, 0.44f), 37.5f, 177.5f);
  OutputGrid reference;
  reference.grid = g;
  // Computed once on the full input grid; each mode then has to show a selection of these same
  // values.
  const TrueCoordinates truth = fill_true_coordinates(reference);
  for (PackingMode mode : {0, 1, 2}) {
    const Layout layout = layout_of(mode);
    WriterInput input;
    input.add_group(g, {kTime}, {kLevel});
    TempDir dir;
    NcIn in(write_output(input, dir, mode));
    // For the 40 x 52 grid this gives 40 x 52 points in full, 30 x 42 trimmed and 10 x 14 in
    // blocks.
    const std::size_t rows = static_cast<std::size_t>(layout_length(layout, g.row_count));
    const std::size_t columns = static_cast<std::size_t>(layout_length(layout, g.column_count));
    ASSERT_EQ(in.dimension_length("latitude0"), rows) << mode;
    ASSERT_EQ(in.dimension_length("longitude0"), columns) << mode;

    const std::vector<float> all_latitudes = grid_latitudes(g);
    const std::vector<float> all_longitudes = grid_longitudes(g);
    const std::vector<float> latitudes = in.floats("latitude0");
    const std::vector<float> longitudes = in.floats("longitude0");
    const std::vector<float> true_latitudes = in.floats("global_latitude0");
    const std::vector<float> true_longitudes = in.floats("global_longitude0");
    for (std::size_t r = 0; r < rows; ++r) {
      const std::size_t i = static_cast<std::size_t>(layout_input_index(layout, r));
      ASSERT_EQ(latitudes[r], all_latitudes[i]) << mode << " row " << r;
      for (std::size_t c = 0; c < columns; ++c) {
        const std::size_t j = static_cast<std::size_t>(layout_input_index(layout, c));
        // The longitude axis does not depend on the row, so one pass over its columns is enough.
        if (r == 0) {
          ASSERT_EQ(longitudes[c], all_longitudes[j]) << mode << " column " << c;
        }
        // Both arrays are stored row by row, but with different widths: 52 in the input, the
        // layout's column count in the output. In mode 2, output point (1, 2) is input point (9,
        // 12), so element 1 * 14 + 2 = 16 is compared with element 9 * 52 + 12 = 480.
        const std::size_t input_point = i * 52 + j;
        ASSERT_EQ(true_latitudes[r * columns + c], truth.latitudes[input_point])
            << mode << " (" << r << ", " << c << ")";
        ASSERT_EQ(true_longitudes[r * columns + c], truth.longitudes[input_point])
            << mode << " (" << r << ", " << c << ")";
      }
    }
  }
}

// The third group repeats the grid of the first and shares its number 0, so no latitude2 appears.
// The rotated objects take the number of their grid, not a count of their own: the only rotated
// grid here is number 1, and rotated_pole0 does not exist.
TEST(HorizontalAxes, GridsNumberedBySuffix) {
  WriterInput input;
  input.add_group(grid(20, 30, -10, 1, 0, 1), {kTime}, {kLevel});
  input.add_group(rotated(grid(15, 16, -5, 1, 0, 1), 50, 200), {kTime}, {kLevel});
  input.add_group(grid(20, 30, -10, 1, 0, 1), {kTime}, {kLevel});
  TempDir dir;
  NcIn in(write_output(input, dir));
  EXPECT_EQ(in.dimension_names(),
            (Names{"time0", "z0", "latitude0", "longitude0", "latitude1", "longitude1"}));
  EXPECT_EQ(in.dimension_length("latitude1"), 15u);
  EXPECT_EQ(in.dimension_length("longitude1"), 16u);
  EXPECT_FALSE(in.has_variable("rotated_pole0"));
  EXPECT_TRUE(in.has_variable("rotated_pole1"));
  EXPECT_TRUE(in.has_variable("global_latitude1"));
  EXPECT_TRUE(in.has_variable("global_longitude1"));
  EXPECT_FALSE(in.has_variable("latitude2"));
}

// A grid too small for its layout cannot be written: the conversion fails
// and leaves no output.
TEST(HorizontalAxes, LayoutThatDoesNotFitFails) {
  struct Case {
    const char* name;
    PackingMode mode;
    std::int32_t rows, columns;
  };
  const Case cases[] = {
      {"trimmed, 10 rows", 1, 10, 20}, {"trimmed, 5 columns", 1, 20, 5},
      {"block, 12 rows", 2, 12, 20},   {"block, 9 columns", 2, 20, 9},
      {"full, no rows", 0, 0, 20},
  };
  for (const Case& c : cases) {
    WriterInput input;
    input.add_group(grid(c.rows, c.columns, 0, 1, 0, 1), {kTime}, {kLevel});
    TempDir dir;
    const std::string path = dir.file("out.nc");
    // Starts at the value the test does not accept, so the 1 expected below has to come from
    // write.
    int result = 0;
    const std::string err =
        testing_support::capture_stderr([&] { result = input.write(path, c.mode); });
    EXPECT_EQ(result, 1) << c.name;
    EXPECT_EQ(err, "Error: Output file: " + path + " could not be written.\n") << c.name;
    EXPECT_FALSE(testing_support::file_exists(path)) << c.name;
  }
}

}  // namespace
}  // namespace tv
