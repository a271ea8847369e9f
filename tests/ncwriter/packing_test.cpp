// The packing parameters of a group and the codes of its values.
#include "ncwriter/packing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "tests/ncwriter/scratch_output.h"

namespace tv {
namespace {

using testing_support::integer_words;
using testing_support::make_group;
using testing_support::make_record;

// Far below the missing threshold of -1.0e7, so it counts as missing in real data.
constexpr float kMissing = -1.0e9f;

// Packs the words as a single record of one row. The data type decides whether they are read as
// reals, the default, or as integers.
PackingParameters packing_of(const std::vector<float>& words, std::int32_t data_type = 1) {
  FieldRecord record = make_record(words, 1, static_cast<std::int32_t>(words.size()));
  record.data_type = data_type;
  return compute_packing(make_group({record}));
}

// The reverse of pack_value for codes other than the fill code, worked in double and rounded once.
float unpack(std::int16_t code, const PackingParameters& p) {
  return static_cast<float>(code * static_cast<double>(p.scale_factor) + p.add_offset);
}

// The bounds widen to -1.01 and 101, a range of 102.01. One code step is 102.01 / 65536, about
// 0.00156, and the offset is the middle, about 49.995, so 50 lies 3.2 steps above it and packs to
// 3.
TEST(Packing, ZeroToHundred) {
  std::vector<float> values;
  for (int v = 0; v <= 100; ++v) values.push_back(static_cast<float>(v));
  const PackingParameters p = packing_of(values);

  EXPECT_EQ(p.lower_bound, -1.01f);
  EXPECT_EQ(p.range, 101.0 - static_cast<double>(-1.01f));
  EXPECT_EQ(p.scale_factor, static_cast<float>(p.range / 65536.0));
  EXPECT_EQ(p.add_offset, static_cast<float>(-1.01f + p.range / 2));
  EXPECT_NEAR(p.add_offset, 50.0, 0.01);
  EXPECT_EQ(pack_value(50.0f, p), 3);
  // The widening keeps the extreme values inside the codes, clear of -32768, which marks missing
  // data. Unpacking may be off by up to one step.
  for (float v : {0.0f, 100.0f}) {
    const std::int16_t code = pack_value(v, p);
    EXPECT_GE(code, -32767) << v;
    EXPECT_LE(code, 32767) << v;
    EXPECT_NEAR(unpack(code, p), v, p.scale_factor) << v;
  }
}

// A zero range gives a zero scale, by which nothing can be divided. Code 0 still unpacks to 0 * 0
// + 5 = 5.
TEST(Packing, AllEqualValuesPackToZero) {
  const PackingParameters p = packing_of({5, kMissing, 5, 5});
  EXPECT_EQ(p.range, 0.0);
  EXPECT_EQ(p.scale_factor, 0.0f);
  EXPECT_EQ(p.add_offset, 5.0f);
  EXPECT_EQ(pack_value(5.0f, p), 0);
  EXPECT_EQ(pack_value(kMissing, p), -32768);
}

// Both words are missing, so nothing moves the bounds from their start, where the lower one
// exceeds the upper one. The scale comes out negative, but every word gets the fill code.
TEST(Packing, NoValueLeavesTheStartingBoundsCrossed) {
  const PackingParameters p = packing_of({kMissing, -2.0e7f});
  EXPECT_LT(p.scale_factor, 0.0f);
  EXPECT_NEAR(p.add_offset, 1.0e6, 1.0e4);
  EXPECT_EQ(pack_value(kMissing, p), -32768);
  EXPECT_EQ(pack_value(-2.0e7f, p), -32768);
}

TEST(Packing, MissingMeansStrictlyBelowMinusTenMillion) {
  // The nearest float below the threshold: it must be left out of the bounds, while -1.0e7 itself
  // counts as a value.
  const float below = std::nextafter(-1.0e7f, -std::numeric_limits<float>::infinity());
  const PackingParameters at_threshold = packing_of({-1.0e7f, 0, 10});
  EXPECT_LT(at_threshold.lower_bound, -1.0e7f);
  EXPECT_NE(pack_value(-1.0e7f, at_threshold), -32768);

  const PackingParameters below_threshold = packing_of({below, 0, 10});
  EXPECT_EQ(below_threshold.lower_bound, packing_of({0, 10}).lower_bound);
  EXPECT_EQ(pack_value(below, below_threshold), -32768);
}

TEST(Packing, ValuesOnLostWideningStayOffTheFillCode) {
  // So little spread that the widened bounds round back onto the values.
  const float low = 1.0e6f;
  // Floats near 1.0e6 are 0.0625 apart. Without widening, the two ends lie 65536 steps apart, at
  // -32768 and 32768: the first is the fill code and the second does not fit 16 bits, so both are
  // held one step inside.
  const float high = std::nextafter(low, 2.0e6f);
  const PackingParameters p = packing_of({low, high});
  EXPECT_EQ(pack_value(high, p), 32767);
  EXPECT_EQ(pack_value(low, p), -32767);
}

// In integer data the word -32768 means missing. Read as a value it would pull the lower bound far
// down, so equal bounds with the real group show that it was skipped, whatever the sign of the
// data type.
TEST(Packing, IntegerWordsCountAsIntegersWithMissingWord) {
  const PackingParameters real = packing_of({kMissing, 0, 100, 50});
  for (std::int32_t data_type : {2, -2, 3, -3}) {
    const std::vector<float> words = integer_words({-32768, 0, 100, 50});
    const PackingParameters p = packing_of(words, data_type);
    EXPECT_EQ(p.lower_bound, real.lower_bound) << data_type;
    EXPECT_EQ(p.range, real.range) << data_type;
  }
}

}  // namespace
}  // namespace tv
