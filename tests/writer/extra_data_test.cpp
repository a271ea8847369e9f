// Extra-data blocks of variable-resolution grids and the cell edges taken
// from them.
#include "writer/extra_data.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tv {
namespace {

// Copies the bits, since a cast would convert the number: the extra-data words hold reals and
// integer codes side by side.
std::int32_t real(float value) {
  std::int32_t word;
  std::memcpy(&word, &value, sizeof word);
  return word;
}

TEST(ExtraData, BlocksByKindAndRefusalsOfWordsThatDoNotFit) {
  // A code is 1000 times the block's length plus its kind: 2001 announces two values of kind 1
  // (x), 2012 two of kind 12 (x_lower). Kind 10 fills no vector checked here, yet its three words
  // must be stepped over to reach 2012.
  const std::vector<std::int32_t> words = {2001, real(1), real(3), 1002, real(-5), 3010,
                                           7,    7,       7,       2012, real(0),  real(2)};
  GridVectors vectors;
  ASSERT_TRUE(parse_extra_data(words.data(), words.size(), vectors));
  EXPECT_EQ(vectors.x, (std::vector<double>{1, 3}));
  EXPECT_EQ(vectors.y, (std::vector<double>{-5}));
  EXPECT_EQ(vectors.x_lower, (std::vector<double>{0, 2}));
  EXPECT_TRUE(vectors.x_upper.empty());

  struct Refused {
    const char* name;
    std::vector<std::int32_t> words;
  };
  // 3001 promises three values but only two follow; code 1 gives a length of zero.
  const Refused refused[] = {
      {"block longer than the words", {3001, real(1), real(2)}},
      {"code of no length", {1, real(1)}},
      {"negative code", {-2001, real(1), real(2)}},
  };
  for (const Refused& r : refused) {
    EXPECT_FALSE(parse_extra_data(r.words.data(), r.words.size(), vectors)) << r.name;
  }
}

TEST(ExtraData, EdgesAreUsedOnlyWhenTheyTile) {
  const std::vector<double> centres = {0, 1, 3};
  struct Case {
    const char* name;
    std::vector<double> lower, upper, expected_lower, expected_upper;
  };
  // The fallback edges are mid-points, with the end cells extended by half the nearest spacing:
  // centres 0, 1, 3 give 0.5 and 2 inside, 0 - 0.5 and 3 + 1 outside.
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
  // With falling centres, lower is the edge towards the previous point, so it exceeds upper.
  const AxisPoints falling = vector_axis({3, 1, 0}, {}, {});
  EXPECT_EQ(falling.lower, (std::vector<double>{4, 2, 0.5}));
  EXPECT_EQ(falling.upper, (std::vector<double>{2, 0.5, -0.5}));
}

}  // namespace
}  // namespace tv
