// The packing parameters of a group and the codes of its values.
#include "writer/packing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "tests/writer/scratch_output.h"

namespace tv {
namespace {

using testing_support::integer_words;
using testing_support::make_group;
using testing_support::make_record;

// Checks how a group's values become 16-bit codes. compute_packing scans the values that are not
// missing, widens their bounds a little and derives a scale and an offset; pack_value then turns a
// value into a code, with -32768 kept for missing ones. The last tests compare
// compute_packing_in_place, which handles all groups in a single pass over the lookup entries,
// with compute_packing run on each group, down to the bits.
constexpr float kMissing = -1.0e9f;

// Makes a group of one record with a single row. The record only points at the words, so they must
// live until compute_packing returns; a temporary passed as the argument does.
PackingParameters packing_of(const std::vector<float>& words, std::int32_t data_type = 1) {
  FieldRecord record = make_record(words, 1, static_cast<std::int32_t>(words.size()));
  record.data_type = data_type;
  return compute_packing(make_group({record}));
}

// Reverses the packing as a reader of the file would, in double until the final rounding to float.
float unpack(std::int16_t code, const PackingParameters& p) {
  return static_cast<float>(code * static_cast<double>(p.scale_factor) + p.add_offset);
}

// The bounds 0 and 100 widen to -1.01 and 101, a range of 102.01. One step is 102.01 / 65536,
// about 0.001557, and the offset is about 49.995, so 50 lies 0.005 / 0.001557 = 3.2 steps above it
// and gets code 3. The extremes land near -32119 and 32125, clear of the fill code.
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
  for (float v : {0.0f, 100.0f}) {
    const std::int16_t code = pack_value(v, p);
    EXPECT_GE(code, -32767) << v;
    EXPECT_LE(code, 32767) << v;
    EXPECT_NEAR(unpack(code, p), v, p.scale_factor) << v;
  }
}

// The missing value must stay out of the bounds, or the range would not be 0. With a scale of 0,
// the code has to come out as 0 without relying on a division by it.
TEST(Packing, AllEqualValuesPackToZero) {
  const PackingParameters p = packing_of({5, kMissing, 5, 5});
  EXPECT_EQ(p.range, 0.0);
  EXPECT_EQ(p.scale_factor, 0.0f);
  EXPECT_EQ(p.add_offset, 5.0f);
  EXPECT_EQ(pack_value(5.0f, p), 0);
  EXPECT_EQ(pack_value(kMissing, p), -32768);
}

// With no value to move them, the lower starting bound stays above the upper one, which makes the
// scale negative. Missing values still get the fill code, whatever the parameters are.
TEST(Packing, NoValueLeavesTheStartingBoundsCrossed) {
  const PackingParameters p = packing_of({kMissing, -2.0e7f});
  EXPECT_LT(p.scale_factor, 0.0f);
  EXPECT_NEAR(p.add_offset, 1.0e6, 1.0e4);
  EXPECT_EQ(pack_value(kMissing, p), -32768);
  EXPECT_EQ(pack_value(-2.0e7f, p), -32768);
}

// Floats near ten million are 1 apart, so below is -10000001. The threshold itself counts as a
// value and pulls the lower bound down; its neighbour leaves the bounds as they are without it.
TEST(Packing, MissingMeansStrictlyBelowMinusTenMillion) {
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
  const float high = std::nextafter(low, 2.0e6f);
  const PackingParameters p = packing_of({low, high});
  // Floats near 1.0e6 are 0.0625 apart, so widening by about a hundredth of that is lost. The two
  // values then lie half a range, 32768 steps, either side of the middle: one code would overflow
  // 16 bits and the other would be the fill code, so both are held at 32767 steps.
  EXPECT_EQ(pack_value(high, p), 32767);
  EXPECT_EQ(pack_value(low, p), -32767);
}

// The words hold integer bit patterns: read as floats, 100 would be a tiny subnormal and -32768 a
// NaN. Converted properly, with -32768 as the missing word, they must give the same bounds as the
// real field.
TEST(Packing, IntegerWordsCountAsIntegersWithMissingWord) {
  const PackingParameters real = packing_of({kMissing, 0, 100, 50});
  for (std::int32_t data_type : {2, -2, 3, -3}) {
    const std::vector<float> words = integer_words({-32768, 0, 100, 50});
    const PackingParameters p = packing_of(words, data_type);
    EXPECT_EQ(p.lower_bound, real.lower_bound) << data_type;
    EXPECT_EQ(p.range, real.range) << data_type;
  }
}

// Comparing bits tells -0 from 0 and lets a NaN match itself, neither of which == does.
std::uint32_t bits_of(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// One field of a group: its words, its lookup entry and its data type.
struct EntryField {
  std::vector<float> words;
  std::int32_t entry;
};

struct InPlaceCase {
  const char* name;
  std::vector<std::vector<EntryField>> groups;
  std::int32_t data_type;
};

const float kNaN = std::numeric_limits<float>::quiet_NaN();

// The one pass over all groups in lookup order gives every group exactly the
// parameters of its own pass, the sign of a zero extreme included, which only
// the group's order of records settles.
TEST(Packing, OnePassInLookupOrderGivesEachGroupsOwnParameters) {
  // In the first case lookup order alternates between the groups, so the bounds of both must be
  // kept going at once. In the second, entry 0 brings 0 before entry 3 brings -0, the reverse of
  // the group's own order. In the third, the entries start at 2 and the second group is visited
  // first.
  const InPlaceCase kCases[] = {
      {"interleaved groups",
       {{{{1, 2, 3}, 0}, {{4, 5, 6}, 2}}, {{{-7, 8, 9}, 1}, {{10, kMissing, 12}, 3}}},
       1},
      {"a zero extreme met as 0 first in lookup order, as -0 first in the group",
       {{{{-0.0f, 5}, 3}, {{0.0f, 9}, 0}}, {{{0.0f, -4}, 1}, {{-0.0f, -9}, 2}}},
       1},
      {"entries in falling order, NaN and missing values",
       {{{{kNaN, 2, -3}, 5}, {{kMissing, kNaN, 30}, 4}}, {{{kMissing}, 3}, {{1, 1, 1}, 2}}},
       1},
      {"integer words",
       {{{integer_words({-32768, 0, 7}), 1}, {integer_words({3, 100, -5}), 0}}},
       2},
  };
  for (const InPlaceCase& c : kCases) {
    FieldList list;
    for (const std::vector<EntryField>& fields : c.groups) {
      std::vector<FieldRecord> records;
      for (const EntryField& field : fields) {
        FieldRecord record =
            make_record(field.words, 1, static_cast<std::int32_t>(field.words.size()));
        record.entry_index = field.entry;
        record.data_type = c.data_type;
        records.push_back(record);
      }
      list.push_back(make_group(records));
    }
    const std::optional<std::vector<PackingParameters>> in_place = compute_packing_in_place(list);
    ASSERT_TRUE(in_place) << c.name;
    ASSERT_EQ(in_place->size(), list.size()) << c.name;
    std::size_t g = 0;
    for (const FieldGroup& group : list) {
      const PackingParameters own = compute_packing(group);
      // The results follow the order of the groups in the list, not of the entries. The index has
      // already moved on when the messages below print it, so they count groups from 1.
      const PackingParameters& found = (*in_place)[g++];
      EXPECT_EQ(bits_of(found.lower_bound), bits_of(own.lower_bound)) << c.name << ", group " << g;
      EXPECT_EQ(std::memcmp(&found.range, &own.range, sizeof own.range), 0) << c.name;
      EXPECT_EQ(bits_of(found.scale_factor), bits_of(own.scale_factor)) << c.name;
      EXPECT_EQ(bits_of(found.add_offset), bits_of(own.add_offset)) << c.name;
    }
  }
}

// Records that their entries do not number one each are left to the pass
// group by group.
TEST(Packing, OnePassNeedsOneEntryPerRecord) {
  const std::vector<float> words = {1, 2};
  struct Case {
    const char* name;
    std::int32_t first, second;
  };
  const Case kCases[] = {{"no entry", -1, 0}, {"one entry twice", 3, 3}};
  for (const Case& c : kCases) {
    FieldRecord a = make_record(words, 1, 2);
    FieldRecord b = make_record(words, 1, 2, 2);
    a.entry_index = c.first;
    b.entry_index = c.second;
    const FieldList list{make_group({a, b})};
    EXPECT_FALSE(compute_packing_in_place(list)) << c.name;
  }
}

}  // namespace
}  // namespace tv
