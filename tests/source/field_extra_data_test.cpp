// The extra data of fields: the blocks parsed into a grid's vectors.
#include "source/field_extra_data.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tv {
namespace {

// Checks parse_extra_data on hand-built words: blocks that must land in a grid's vectors, then
// words it must refuse. Values go in as the bit pattern of a float, copied rather than converted.
std::int32_t real(float value) {
  std::int32_t word;
  std::memcpy(&word, &value, sizeof word);
  return word;
}

TEST(FieldExtraData, BlocksByKindAndRefusalsOfWordsThatDoNotFit) {
  // A code is length times 1000 plus kind: 2001 announces two values for x, 1002 one for y. The
  // block of 3010 must be stepped over by its length for 2012 to be found.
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
  const Refused refused[] = {
      {"block longer than the words", {3001, real(1), real(2)}},
      {"code of no length", {1, real(1)}},
      {"negative code", {-2001, real(1), real(2)}},
  };
  for (const Refused& r : refused) {
    EXPECT_FALSE(parse_extra_data(r.words.data(), r.words.size(), vectors)) << r.name;
  }
}

}  // namespace
}  // namespace tv
