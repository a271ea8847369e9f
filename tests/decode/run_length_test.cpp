// Run-length decoding: the ocean-field example, round trips through the
// test encoder, and every way a stream fails to give exactly its points.
#include "decode/run_length.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/run_length_encoder.h"

namespace tv {
namespace {

// A power of two, so float holds it exactly and M equals the double marker in the stream.
constexpr double kMissing = -1073741824.0;  // -2^30
constexpr float M = static_cast<float>(kMissing);

// In a stream the missing marker is followed by a count of missing points, and other values stand
// for themselves: marker, 1, 7, marker, 3 gives M, 7, M, M, M.
struct Case {
  const char* name;
  std::vector<double> stream;
  std::size_t points;
  std::vector<float> expected;  // empty: refused
};

TEST(RunLength, ExpandsOrRefuses) {
  const Case cases[] = {
      {"plain values, rounded to float", {1.5, 0.1, -3.0}, 3, {1.5f, 0.1f, -3.0f}},
      {"runs of one and many", {kMissing, 1, 7, kMissing, 3}, 5, {M, 7, M, M, M}},
      {"count rounded to nearest", {kMissing, 1.6, 4, kMissing, 0.4}, 3, {M, M, 4}},
      {"count 0 is nothing", {kMissing, 0, 2}, 1, {2}},
      {"empty stream, no points", {}, 0, {}},
      {"too short", {1, 2}, 3, {}},
      {"run too short", {kMissing, 2}, 3, {}},
      {"left over", {1, 2, 3}, 2, {}},
      {"run past the points", {1, kMissing, 3}, 3, {}},
      {"huge count", {kMissing, 1e300}, 3, {}},
      {"negative count", {kMissing, -2, 1, 2, 3}, 3, {}},
      {"missing with no count", {1, 2, kMissing}, 3, {}},
      {"NaN count", {kMissing, 0.0 / 0.0, 1}, 1, {}},
  };
  for (const Case& c : cases) {
    // The extra element keeps out.data() a real pointer when a case has 0 points; the resize below
    // drops it before the comparison.
    std::vector<float> out(c.points + 1, 99.0f);
    const RunLengthDecode d =
        decode_run_length(c.stream.data(), c.stream.size(), kMissing, c.points, out.data());
    // An empty expected list means refusal, except with 0 points, where nothing is the right
    // result.
    const bool accept = !c.expected.empty() || c.points == 0;
    EXPECT_EQ(d.ok, accept) << c.name;
    if (!accept) {
      EXPECT_NE(d.problem, nullptr) << c.name;
      continue;
    }
    out.resize(c.points);
    EXPECT_EQ(out, c.expected) << c.name;
  }
}

// The ocean field's stream opens with 4485 missing points.
TEST(RunLength, OceanFieldOpening) {
  std::vector<float> field(216 * 360, 271.35f);
  for (int i = 0; i < 4485; ++i) field[i] = M;
  for (int i = 5000; i < 5010; ++i) field[i] = M;
  // A lone missing point still costs a marker and a count.
  field.back() = M;
  const std::vector<double> stream = fixture::encode_run_length(field, kMissing);
  ASSERT_GE(stream.size(), 2u);
  EXPECT_EQ(stream[0], kMissing);
  EXPECT_EQ(stream[1], 4485.0);
  // In order: the opening run, the 515 values from 4485 to 4999, the run of 10, the 72749 values
  // up to the last point, and the closing run, 73270 in all.
  EXPECT_EQ(stream.size(), 2u + 515u + 2u + (field.size() - 5010 - 1) + 2u);
  std::vector<float> out(field.size());
  const RunLengthDecode d =
      decode_run_length(stream.data(), stream.size(), kMissing, field.size(), out.data());
  ASSERT_TRUE(d.ok) << d.problem;
  EXPECT_EQ(out, field);
}

}  // namespace
}  // namespace tv
