// The cell edges of axes, from their centres or from edge vectors.
#include "writer/axis_points.h"

#include <gtest/gtest.h>

#include <vector>

namespace tv {
namespace {

TEST(AxisPoints, EdgesAreUsedOnlyWhenTheyTile) {
  const std::vector<double> centres = {0, 1, 3};
  struct Case {
    const char* name;
    std::vector<double> lower, upper, expected_lower, expected_upper;
  };
  const Case cases[] = {
      {"tiling edges", {-0.5, 0.5, 2}, {0.5, 2, 4}, {-0.5, 0.5, 2}, {0.5, 2, 4}},
      {"gaps: mid-points", {-0.1, 0.9, 2.9}, {0.1, 1.1, 3.1}, {-0.5, 0.5, 2}, {0.5, 2, 4}},
      {"a centre outside its cell", {1, 2, 3}, {2, 3, 4}, {-0.5, 0.5, 2}, {0.5, 2, 4}},
      {"no edges", {}, {}, {-0.5, 0.5, 2}, {0.5, 2, 4}},
  };
  for (const Case& c : cases) {
    const AxisPoints points = vector_axis(centres, c.lower, c.upper);
    EXPECT_EQ(points.lower, c.expected_lower) << c.name;
    EXPECT_EQ(points.upper, c.expected_upper) << c.name;
  }
  const AxisPoints falling = vector_axis({3, 1, 0}, {}, {});
  EXPECT_EQ(falling.lower, (std::vector<double>{4, 2, 0.5}));
  EXPECT_EQ(falling.upper, (std::vector<double>{2, 0.5, -0.5}));
}

}  // namespace
}  // namespace tv
