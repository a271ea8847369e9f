// True coordinates of rotated-pole grids.
#include "writer/true_coordinates.h"

#include <gtest/gtest.h>

#include <limits>
#include <utility>

#include "tests/writer/writer_input.h"

namespace tv {
namespace {

using writer_test::grid;
using writer_test::rotated;

struct TransformCase {
  const char* name;
  float rotated_latitude, rotated_longitude, pole_latitude, pole_longitude;
  float latitude, longitude;
};

const TransformCase kTransforms[] = {
    {"pole (50, 200), origin", 0, 0, 50, 200, 40, 20},
    {"pole (50, 200), opposite meridian", 0, 180, 50, 200, -40, 200},
    {"north pole at lon 0", 10, 20, 90, 0, 10, 20},
    {"north pole at lon 0, western point", 10, -20, 90, 0, 10, 340},
    {"north pole at lon 360 is lon 0", 10, 20, 90, 360, 10, 20},
    {"north pole at lon 180 through the offset", 10, 20, 90, 180, 10, 20},
    {"north pole at lon 180, western point", 10, -20, 90, 180, 10, 340},
    {"north pole, southern point beyond 180", -30, 250, 90, 0, -30, 250},
    {"rotated longitude above 360 normalised", 10, 380, 90, 0, 10, 20},
};

TEST(RotatedToTrue, KnownPositions) {
  for (const TransformCase& c : kTransforms) {
    const TruePosition p =
        rotated_to_true(c.rotated_latitude, c.rotated_longitude, c.pole_latitude, c.pole_longitude);
    EXPECT_NEAR(p.latitude, c.latitude, 1e-4) << c.name;
    EXPECT_NEAR(p.longitude, c.longitude, 1e-4) << c.name;
  }
}

// Exact results: the transform's steps evaluated once, apart from this code,
// with double-precision trigonometry on 32-bit arguments and each step
// rounded to a 32-bit float. On and beside the rotated meridians (rotated
// longitude 0 or 180) the arccosine's argument lies within a few units in the
// last place of +-1, where one unit in the last place of an earlier step moves
// the true longitude by up to a tenth of a degree. Single-precision
// trigonometry gives other values in every row but the first.
const TransformCase kExact[] = {
    {"pole (50, 200), origin", 0, 0, 50, 200, 40.0000038f, 19.9999962f},
    {"pole (50, 200), rotated meridian, acos near 1", 14.5f, 0, 50, 200, 54.5000038f, 19.9999962f},
    {"pole (50, 200), beside the rotated meridian", -4.5f, 0.5f, 50, 200, 35.4982872f, 20.6119747f},
    {"pole (50, 200), opposite meridian, acos near -1", -42.5f, 180, 50, 200, -82.4999847f,
     200.120331f},
    {"pole (37.5, 177.5), rotated meridian, acos near 1", 11, 0, 37.5f, 177.5f, 63.5000038f,
     357.5f},
    {"pole (37.5, 177.5), next row on the meridian", 10, 0, 37.5f, 177.5f, 62.4999962f,
     357.534241f},
    {"pole (37.5, 177.5), western point", 12, -11.5f, 37.5f, 177.5f, 62.4994621f, 332.518555f},
    {"pole (37.5, 177.5), opposite meridian, acos near -1", -46.5f, 180, 37.5f, 177.5f,
     -80.9999847f, 357.393463f},
    {"pole (39.25, 198), rotated meridian", 13.5f, 0, 39.25f, 198, 64.25f, 18.0279694f},
    {"pole (30, -170), pole longitude normalised", 14.5f, 0, 30, -170, 74.4999924f, 10.0484552f},
    {"pole (45, 180), true longitude wraps to 0", 13, 0, 45, 180, 58.0f, 0.0f},
    {"pole (45, 180), western point near the wrap", 4.5f, -0.5f, 45, 180, 49.4976273f, 359.231537f},
    {"pole (-30, 60), southern pole", 0, 0, -30, 60, 59.9999962f, 59.9720268f},
    {"north pole at lon 0", 13, 14.5f, 90, 0, 12.9999962f, 14.5000019f},
};

TEST(RotatedToTrue, ExactAtEveryRoundingPoint) {
  for (const TransformCase& c : kExact) {
    const TruePosition p =
        rotated_to_true(c.rotated_latitude, c.rotated_longitude, c.pole_latitude, c.pole_longitude);
    EXPECT_EQ(p.latitude, c.latitude) << c.name;
    EXPECT_EQ(p.longitude, c.longitude) << c.name;
  }
}

TEST(RotatedToTrue, LongitudesStayInOneTurn) {
  const float poles[][2] = {{90, 0}, {50, 200}, {37.5f, 177.5f}, {-10, -45}, {0, 359.9f}};
  for (const auto& pole : poles) {
    for (float lat = -90; lat <= 90; lat += 7.5f) {
      for (float lon = -400; lon <= 400; lon += 0.37f) {
        const TruePosition p = rotated_to_true(lat, lon, pole[0], pole[1]);
        ASSERT_GE(p.longitude, 0.0f) << lat << " " << lon << " pole " << pole[0];
        ASSERT_LT(p.longitude, 360.0f) << lat << " " << lon << " pole " << pole[0];
        ASSERT_GE(p.latitude, -90.0001f);
        ASSERT_LE(p.latitude, 90.0001f);
      }
    }
  }
}

TEST(RotatedToTrue, EndsOnValuesNoTurnCanMove) {
  const float huge = 1e30f;
  const float inf = std::numeric_limits<float>::infinity();
  rotated_to_true(0, huge, 50, 200);
  rotated_to_true(0, -huge, 50, 200);
  rotated_to_true(0, inf, 50, -inf);
  rotated_to_true(0, std::numeric_limits<float>::quiet_NaN(), 50, 200);
}

// Whole turns away from a position give that position exactly, however many.
TEST(RotatedToTrue, ManyTurnsAwayIsTheSamePosition) {
  for (double turns : {2.0, 10.0, 1000.0, 20000.0, -3.0, -20000.0}) {
    const float far = static_cast<float>(12.5 + 360.0 * turns);
    const TruePosition near = rotated_to_true(10, 12.5f, 50, 200);
    const TruePosition p = rotated_to_true(10, far, 50, static_cast<float>(200 + 360.0 * turns));
    EXPECT_EQ(p.latitude, near.latitude) << turns;
    EXPECT_EQ(p.longitude, near.longitude) << turns;
  }
}

// Found by fuzzing a whole run: a pole longitude of about 5.6e14 degrees made
// the final wrap of the true longitude turn for hours.
TEST(RotatedToTrue, FuzzHugePoleLongitudeEndsInOneTurn) {
  const TruePosition p = rotated_to_true(3.68938e19f, 2.41787e24f, 2.19904e12f, 5.62954e14f);
  EXPECT_GE(p.longitude, 0.0f);
  EXPECT_LT(p.longitude, 360.0f);
  const TruePosition q = rotated_to_true(12, 1.01334e10f, 0, 1.01334e10f);
  EXPECT_GE(q.longitude, 0.0f);
  EXPECT_LT(q.longitude, 360.0f);
}

TEST(FillTrueCoordinates, RowMajorPointsComputedOnce) {
  OutputGrid g;
  g.grid = rotated(grid(3, 4, -2, 1.5f, 10, 2.5f), 37.5f, 177.5f);
  const TrueCoordinates first = fill_true_coordinates(g);
  ASSERT_EQ(first.latitudes.size(), 12u);
  ASSERT_EQ(first.longitudes.size(), 12u);
  // Row 2, column 3: rotated (-2 + 3 x 1.5, 10 + 4 x 2.5).
  const TruePosition p = rotated_to_true(2.5f, 20, 37.5f, 177.5f);
  EXPECT_EQ(first.latitudes[2 * 4 + 3], p.latitude);
  EXPECT_EQ(first.longitudes[2 * 4 + 3], p.longitude);

  const float* data = first.latitudes.data();
  g.true_latitudes[0] = 1234;  // a second call must not recompute
  const TrueCoordinates second = fill_true_coordinates(g);
  EXPECT_EQ(second.latitudes.data(), data);
  EXPECT_EQ(second.latitudes[0], 1234);
}

TEST(FillTrueCoordinates, EmptyGrids) {
  for (auto [rows, columns] : {std::pair{0, 5}, std::pair{5, 0}, std::pair{-3, 4}}) {
    OutputGrid g;
    g.grid = rotated(grid(rows, columns, 0, 1, 0, 1), 50, 200);
    const TrueCoordinates t = fill_true_coordinates(g);
    EXPECT_TRUE(t.latitudes.empty()) << rows << " x " << columns;
    EXPECT_TRUE(t.longitudes.empty()) << rows << " x " << columns;
  }
}

}  // namespace
}  // namespace tv
