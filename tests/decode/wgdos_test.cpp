// WGDOS decoding: IBM floats, the worked rows of real model output as
// literal words, round trips through the test encoder in every row form and
// width, the short-row anomaly, the refusals, and the real sample file.
#include "decode/wgdos.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "tests/support/wgdos_encoder.h"

namespace tv {
namespace {

namespace fx = tv::fixture;

constexpr float kMissing = -1073741824.0f;

struct Decoded {
  WgdosDecode result;
  std::vector<float> values;
};

// Decodes from an exactly sized heap copy, so that the sanitizer build
// catches any read past the words given.
Decoded decode(const std::vector<std::uint32_t>& words, std::size_t points) {
  const std::vector<std::uint32_t> exact(words.begin(), words.end());
  Decoded d;
  d.values.assign(points, 12345.0f);
  d.result = decode_wgdos(exact.data(), exact.size(), kMissing, d.values.data());
  return d;
}

std::uint32_t field_word3(std::uint32_t columns, std::uint32_t rows) {
  return columns << 16 | rows;
}

TEST(IbmFloat, ValuesOfWords) {
  struct Case {
    const char* name;
    std::uint32_t word;
    double value;
  };
  const Case cases[] = {
      {"sample row 1 base", 0x42DAA000u, 218.625},
      {"soil field row 6 base", 0x42C86000u, 200.375},
      {"all-missing row base", 0xC1100000u, -1.0},
      {"zero", 0x00000000u, 0.0},
      {"zero fraction with sign and exponent", 0xC2000000u, 0.0},
      {"one sixteenth", 0x40100000u, 0.0625},
      {"unnormalised fraction", 0x42000001u, std::ldexp(1.0, -16)},
      {"smallest exponent", 0x00100000u, std::ldexp(1.0, -260)},
      {"largest", 0x7FFFFFFFu, std::ldexp(16777215.0, 228)},
      {"largest negative", 0xFFFFFFFFu, -std::ldexp(16777215.0, 228)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ibm_float_value(c.word), c.value) << c.name;
    EXPECT_FALSE(std::signbit(ibm_float_value(c.word)) && c.value == 0.0) << c.name;
  }
  // The encoder's words are exact for values the form holds.
  for (double v : {218.625, -1.0, 200.375, 1.0e-3, -3.0e7, 0.5, 1.0 / 3.0}) {
    const double back = ibm_float_value(fx::ibm_float_word(v));
    EXPECT_LE(std::fabs(back - v), std::fabs(v) * std::ldexp(1.0, -20)) << v;
  }
  EXPECT_EQ(fx::ibm_float_word(218.625), 0x42DAA000u);
  EXPECT_EQ(fx::ibm_float_word(-1.0), 0xC1100000u);
}

TEST(WgdosHeader, WordsOfTheSample) {
  const std::uint32_t words[] = {84865u, 0xFFFFFFFAu, 0x02580168u};
  WgdosHeader header;
  ASSERT_TRUE(read_wgdos_header(words, 3, header));
  EXPECT_EQ(header.length_words, 84865);
  EXPECT_EQ(header.accuracy, -6);
  EXPECT_EQ(header.columns, 600);
  EXPECT_EQ(header.rows, 360);
  EXPECT_FALSE(read_wgdos_header(words, 2, header));
}

// Row 1 of the sample's first field, cut to its first 4 columns: the 60
// bits of 4 values lie in the first two data words.
TEST(WgdosDecode, SampleRowOneAsWords) {
  const std::vector<std::uint32_t> words = {
      7u, 0xFFFFFFFAu, field_word3(4, 1), 0x42DAA000u, 0x000F0002u, 0x5514AAD9u, 0x4AE2A765u};
  const Decoded d = decode(words, 4);
  ASSERT_TRUE(d.result.ok) << d.result.problem;
  EXPECT_FALSE(d.result.short_rows);
  EXPECT_EQ(d.values, (std::vector<float>{388.78125f, 389.46875f, 384.0625f, 388.46875f}));
}

// Row 6 of a soil field: a missing-data bitmap over columns 81-88, then 88
// values of 9 bits in 25 words.
TEST(WgdosDecode, MissingBitmapRowAsWords) {
  std::vector<std::uint32_t> words = {0u,          0xFFFFFFFDu, field_word3(96, 1),
                                      0x42C86000u, 0x0029001Cu, 0x00000000u,
                                      0x00000000u, 0x0000FF00u, 0x431CCB84u};
  words.resize(words.size() + 24, 0u);
  words[0] = static_cast<std::uint32_t>(words.size());
  const Decoded d = decode(words, 96);
  ASSERT_TRUE(d.result.ok) << d.result.problem;
  EXPECT_FALSE(d.result.short_rows);
  EXPECT_EQ(d.values[0], 217.125f);            // 200.375 + 134/8
  EXPECT_EQ(d.values[1], 200.375f + 14.375f);  // the next 9 bits, 115
  for (int i = 80; i < 88; ++i) EXPECT_EQ(d.values[i], kMissing) << "column " << i + 1;
  for (int i = 88; i < 96; ++i) EXPECT_EQ(d.values[i], 200.375f) << "column " << i + 1;
}

// Row 321 of the sample's form: 600 columns, 497 non-zero values of 8 bits
// after a zero bitmap padded to 19 words, 144 words in all.
TEST(WgdosDecode, ZeroBitmapRowArithmetic) {
  std::vector<float> row(600, 0.0f);
  std::mt19937 random(321);
  std::vector<int> order(600);
  for (int i = 0; i < 600; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), random);
  for (int k = 0; k < 497; ++k) {
    row[order[k]] = static_cast<float>(1 + static_cast<int>(random() % 255)) / 64.0f;
  }
  row[order[0]] = 255.0f / 64.0f;
  const std::vector<std::uint32_t> words = fx::encode_wgdos(1, 600, row, -6, kMissing);
  ASSERT_EQ(words.size(), 3u + 2u + 144u);
  EXPECT_EQ(words[4], 0x00880090u);
  EXPECT_EQ(words[4 + 19] & 0xFFu, 0xFFu) << "bitmap padded with ones";
  const Decoded d = decode(words, 600);
  ASSERT_TRUE(d.result.ok) << d.result.problem;
  EXPECT_EQ(d.values, row);
}

struct RoundTripCase {
  const char* name;
  std::int32_t rows, columns, accuracy;
  std::vector<fx::WgdosRowForm> forms;  // empty: as the packer decides
};

// Values on the precision's grid, so that a round trip is exact: per row
// some missing, some zero, some at the row minimum, the rest spread.
std::vector<float> grid_values(std::int32_t rows, std::int32_t columns, std::int32_t accuracy,
                               unsigned seed) {
  std::mt19937 random(seed);
  std::vector<float> v(static_cast<std::size_t>(rows) * columns);
  const double p = std::ldexp(1.0, accuracy);
  for (std::int32_t r = 0; r < rows; ++r) {
    for (std::int32_t c = 0; c < columns; ++c) {
      float& x = v[static_cast<std::size_t>(r) * columns + c];
      switch (random() % 6) {
        case 0:
          x = kMissing;
          break;
        case 1:
          x = 0.0f;
          break;
        case 2:
          x = static_cast<float>(p * (100 + r));
          break;
        default:
          x = static_cast<float>(p * (100 + r + static_cast<int>(random() % 5000)));
      }
    }
  }
  return v;
}

std::vector<fx::WgdosRowForm> every_bitmap_combination() {
  std::vector<fx::WgdosRowForm> forms;
  for (int m = 0; m < 8; ++m) {
    fx::WgdosRowForm f;
    f.missing_bitmap = (m & 1) != 0;
    f.minimum_bitmap = (m & 2) != 0;
    f.zero_bitmap = (m & 4) != 0;
    forms.push_back(f);
  }
  return forms;
}

TEST(WgdosDecode, RoundTripsThroughTheEncoder) {
  const RoundTripCase cases[] = {
      {"packer's choice, odd columns", 5, 37, -6, {}},
      {"one column", 4, 1, -2, {}},
      {"every bitmap combination", 8, 45, -3, every_bitmap_combination()},
      {"every bitmap combination, wide rows", 8, 601, -10, every_bitmap_combination()},
      {"coarse precision", 3, 33, 4, {}},
  };
  for (const RoundTripCase& c : cases) {
    const std::vector<float> values = grid_values(c.rows, c.columns, c.accuracy, c.columns);
    fx::WgdosOptions options;
    options.rows = c.forms;
    const std::vector<std::uint32_t> words =
        fx::encode_wgdos(c.rows, c.columns, values, c.accuracy, kMissing, options);
    ASSERT_FALSE(words.empty()) << c.name;
    const Decoded d = decode(words, values.size());
    ASSERT_TRUE(d.result.ok) << c.name << ": " << d.result.problem;
    EXPECT_FALSE(d.result.short_rows) << c.name;
    EXPECT_EQ(d.values, values) << c.name;
  }
}

TEST(WgdosDecode, RoundTripsOfConstantAndMissingRows) {
  struct Case {
    const char* name;
    std::vector<float> row;  // 7 columns
    fx::WgdosRowForm form;
    std::uint32_t word_b;  // row word B the encoder writes
  };
  const float M = kMissing;
  const Case cases[] = {
      {"constant: no bits, no words", {2.0f, 2.0f, 2.0f, 2.0f, 2.0f, 2.0f, 2.0f}, {}, 0x00000000u},
      {"constant with missing", {2.0f, M, 2.0f, 2.0f, M, 2.0f, 2.0f}, {}, 0x00200001u},
      {"all missing", {M, M, M, M, M, M, M}, {}, 0x00200001u},
      {"zeros and a constant",
       {0.0f, 3.0f, 0.0f, 3.0f, 0.0f, 0.0f, 3.0f},
       {false, false, true, 0},
       0x00800001u},
      {"minimum bitmap, no bits",
       {1.0f, 1.0f, M, 1.0f, 0.0f, 1.0f, 1.0f},
       {true, true, true, 0},
       0x00E00001u},
      {"31 bits forced on small values",
       {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f},
       {false, false, false, 31},
       0x001F0007u},
      {"31 bits needed",
       {8.0f, 2147483520.0f, 1024.0f, 8.0f, 7.0f, 1.0f, 2147483520.0f},
       {},
       0x001F0007u},
  };
  for (const Case& c : cases) {
    fx::WgdosOptions options;
    options.rows = {c.form, c.form};
    std::vector<float> values = c.row;
    values.insert(values.end(), c.row.begin(), c.row.end());
    const std::vector<std::uint32_t> words = fx::encode_wgdos(2, 7, values, 0, kMissing, options);
    ASSERT_FALSE(words.empty()) << c.name;
    EXPECT_EQ(words[4], c.word_b) << c.name;
    const Decoded d = decode(words, values.size());
    ASSERT_TRUE(d.result.ok) << c.name << ": " << d.result.problem;
    EXPECT_EQ(d.values, values) << c.name;
  }
  // An all-missing row as the model writes it.
  const std::vector<float> all_missing(40, kMissing);
  const std::vector<std::uint32_t> words = fx::encode_wgdos(1, 40, all_missing, -6, kMissing);
  EXPECT_EQ(words, (std::vector<std::uint32_t>{7u, 0xFFFFFFFAu, field_word3(40, 1), 0xC1100000u,
                                               0x00200002u, 0xFFFFFFFFu, 0xFFFFFFFFu}));
}

// Every width, at column counts around the 32-value groups the decoder
// unpacks, with codes that fill all of each width's bits.
TEST(WgdosDecode, EveryWidthAtEveryGroupBoundary) {
  std::mt19937 random(31);
  for (int bits = 1; bits <= 31; ++bits) {
    for (std::int32_t columns : {1, 5, 31, 32, 33, 64, 97, 600}) {
      const std::int32_t rows = 3;
      std::vector<float> values(static_cast<std::size_t>(rows) * columns);
      // Codes below 2^bits whose values a float holds exactly, above a
      // power of two (an exact IBM base, and no zero bitmap to move it);
      // each row spans the width from code 0 to the largest.
      const int step_bits = bits > 24 ? bits - 24 : 0;
      const double least = std::ldexp(1.0, step_bits);
      for (float& x : values) {
        const std::uint32_t code = static_cast<std::uint32_t>(random()) >> (32 - bits);
        x = static_cast<float>(least + (code >> step_bits << step_bits));
      }
      for (std::int32_t r = 0; r < rows; ++r) {
        values[static_cast<std::size_t>(r) * columns] = static_cast<float>(least);
        if (columns > 1) {
          values[static_cast<std::size_t>(r) * columns + 1] =
              static_cast<float>(std::ldexp(1.0, bits));  // code 2^bits - least
        }
      }
      fx::WgdosOptions options;
      options.rows.assign(rows, fx::WgdosRowForm{false, false, false, bits});
      const std::vector<std::uint32_t> words =
          fx::encode_wgdos(rows, columns, values, 0, kMissing, options);
      ASSERT_FALSE(words.empty()) << bits << " bits, " << columns << " columns";
      const Decoded d = decode(words, values.size());
      ASSERT_TRUE(d.result.ok) << bits << " bits, " << columns << " columns";
      EXPECT_EQ(d.values, values) << bits << " bits, " << columns << " columns";
    }
  }
}

// Values off the grid come back within half a step, rounded as the packer
// rounds them.
TEST(WgdosDecode, ValuesOffTheGridWithinHalfAStep) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> spread(-40.0f, 310.0f);
  std::vector<float> values(6 * 50);
  for (float& x : values) x = spread(random);
  const std::vector<std::uint32_t> words = fx::encode_wgdos(6, 50, values, -7, kMissing);
  const Decoded d = decode(words, values.size());
  ASSERT_TRUE(d.result.ok);
  for (std::size_t i = 0; i < values.size(); ++i) {
    EXPECT_LE(std::fabs(d.values[i] - values[i]), 0.5 / 128 + 1e-5) << i;
  }
}

// A row whose words run out before its values: the values it lacks are
// missing, the next row is read from where the row's length says.
TEST(WgdosDecode, ShortRowsFillWithMissing) {
  const std::int32_t rows = 3, columns = 50;
  std::vector<float> values(rows * columns);
  // Every row from 1 to 128: 7 bits a value, 11 words a row.
  for (std::size_t i = 0; i < values.size(); ++i) {
    values[i] = static_cast<float>(i % columns == 0   ? 1
                                   : i % columns == 1 ? 128
                                                      : i * 37 % 126 + 2);
  }
  const std::vector<std::uint32_t> packed = fx::encode_wgdos(rows, columns, values, 0, kMissing);
  const std::vector<std::size_t> starts = fx::wgdos_row_starts(packed);
  ASSERT_EQ(starts.size(), 3u);
  ASSERT_EQ(packed[starts[1] + 1], 0x00070000u | 11u);  // 50 values of 7 bits: 11 words

  struct Case {
    const char* name;
    std::size_t row;
    bool cut_field;  // shorten word 1 (the last row runs past it) instead of nw
    std::size_t values_left;
  };
  const Case cases[] = {
      {"middle row one word short", 1, false, 10 * 32 / 7},
      {"last row runs past word 1", 2, true, 10 * 32 / 7},
  };
  for (const Case& c : cases) {
    std::vector<std::uint32_t> words = packed;
    const std::size_t last_word = starts[c.row] + 1 + 11;
    if (c.cut_field) {
      words[0] -= 1;
    } else {
      words[starts[c.row] + 1] -= 1;
      words.erase(words.begin() + static_cast<std::ptrdiff_t>(last_word));
      words[0] -= 1;
    }
    words.resize(words[0]);
    const Decoded d = decode(words, values.size());
    ASSERT_TRUE(d.result.ok) << c.name << ": " << d.result.problem;
    EXPECT_TRUE(d.result.short_rows) << c.name;
    for (std::size_t i = 0; i < values.size(); ++i) {
      const std::size_t r = i / columns, col = i % columns;
      const bool lost = r == c.row && col >= c.values_left;
      EXPECT_EQ(d.values[i], lost ? kMissing : values[i]) << c.name << ", point " << i;
    }
  }
}

// Bitmaps that do not fit in the row's words leave the whole row missing.
TEST(WgdosDecode, RowWithBitmapsPastItsWords) {
  const std::vector<std::uint32_t> words = {
      6u, 0u, field_word3(40, 1), 0x41100000u, 0x00A00001u | (1u << 16), 0u};
  const Decoded d = decode(words, 40);
  ASSERT_TRUE(d.result.ok);
  EXPECT_TRUE(d.result.short_rows);
  EXPECT_EQ(d.values, std::vector<float>(40, kMissing));
}

TEST(WgdosDecode, Refusals) {
  std::vector<float> values(4 * 9);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i);
  const std::vector<std::uint32_t> good = fx::encode_wgdos(4, 9, values, 0, kMissing);
  const std::vector<std::size_t> starts = fx::wgdos_row_starts(good);
  ASSERT_EQ(starts.size(), 4u);
  struct Case {
    const char* name;
    std::vector<std::uint32_t> words;
  };
  auto with = [&](std::size_t at, std::uint32_t word) {
    std::vector<std::uint32_t> w = good;
    w[at] = word;
    return w;
  };
  auto cut = [&](std::size_t size) {
    std::vector<std::uint32_t> w = good;
    w.resize(size);
    return w;
  };
  std::vector<std::uint32_t> last_header_cut = cut(starts[3] + 1);
  last_header_cut[0] = static_cast<std::uint32_t>(last_header_cut.size());
  const Case cases[] = {
      {"fewer words than the header", {9u, 0u}},
      {"word 1 below 3", with(0, 2u)},
      {"word 1 zero", with(0, 0u)},
      {"word 1 past the words given", cut(good.size() - 1)},
      {"word 1 far past the words given", with(0, 0xFFFFFFFFu)},
      {"no rows", with(2, field_word3(9, 0))},
      {"no columns", with(2, field_word3(0, 4))},
      {"one row more than the words hold", with(2, field_word3(9, 5))},
      {"more rows than word 1 has room for headers", with(2, field_word3(9, 0xFFFF))},
      {"a row length past word 1", with(starts[1] + 1, good[starts[1] + 1] | 0xFFFFu)},
      {"the last row's header cut by word 1", last_header_cut},
  };
  for (const Case& c : cases) {
    WgdosHeader header;
    std::size_t points = 0;
    if (read_wgdos_header(c.words.data(), c.words.size(), header)) {
      points = static_cast<std::size_t>(header.rows) * static_cast<std::size_t>(header.columns);
    }
    const Decoded d = decode(c.words, points);
    EXPECT_FALSE(d.result.ok) << c.name;
    EXPECT_NE(d.result.problem, nullptr) << c.name;
  }
}

// The sample: a 32-bit big-endian PP file of four WGDOS fields. Each field
// is a 64-word header record and a data record, each between markers.
struct PpField {
  std::vector<std::uint32_t> header;
  std::vector<std::uint32_t> data;
};

std::uint32_t big_endian_word(const unsigned char* b) {
  return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
}

std::vector<PpField> read_big_endian_pp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  std::vector<PpField> fields;
  std::size_t at = 0;
  auto record = [&](std::vector<std::uint32_t>& words) {
    if (at + 4 > bytes.size()) return false;
    const std::uint32_t length = big_endian_word(b + at);
    if (length % 4 != 0 || at + 8 + length > bytes.size()) return false;
    if (big_endian_word(b + at + 4 + length) != length) return false;
    for (std::size_t i = 0; i < length; i += 4) words.push_back(big_endian_word(b + at + 4 + i));
    at += 8 + length;
    return true;
  };
  while (at < bytes.size()) {
    PpField f;
    if (!record(f.header) || f.header.size() != 64 || !record(f.data)) return {};
    fields.push_back(f);
  }
  return fields;
}

float real_word(const PpField& f, int n) {
  float value;
  std::memcpy(&value, &f.header[n - 1], sizeof(value));
  return value;
}

TEST(WgdosDecode, RealSampleFile) {
  const std::string path = std::string(TALVERN_SHARED_SAMPLES) + "/wgdos_sample.pp";
  if (!std::ifstream(path)) GTEST_SKIP() << "no sample file";
  const std::vector<PpField> fields = read_big_endian_pp(path);
  ASSERT_EQ(fields.size(), 4u);
  for (std::size_t k = 0; k < fields.size(); ++k) {
    const PpField& f = fields[k];
    const std::int32_t lbrow = static_cast<std::int32_t>(f.header[17]);
    const std::int32_t lbnpt = static_cast<std::int32_t>(f.header[18]);
    WgdosHeader header;
    ASSERT_TRUE(read_wgdos_header(f.data.data(), f.data.size(), header));
    EXPECT_EQ(header.rows, lbrow);
    EXPECT_EQ(header.columns, lbnpt);
    EXPECT_EQ(header.accuracy, -6);
    std::vector<float> values(static_cast<std::size_t>(lbrow) * lbnpt);
    const WgdosDecode result =
        decode_wgdos(f.data.data(), f.data.size(), real_word(f, 63), values.data());
    ASSERT_TRUE(result.ok) << "field " << k + 1 << ": " << result.problem;
    EXPECT_FALSE(result.short_rows) << "field " << k + 1;
    if (k != 0) continue;
    EXPECT_EQ(header.length_words, 84865);
    EXPECT_EQ(f.data.size(), 84866u);
    EXPECT_EQ(values[0], 388.78125f);
    EXPECT_EQ(values[1], 389.46875f);
    EXPECT_EQ(values[2], 384.0625f);
    EXPECT_EQ(values[3], 388.46875f);
    double sum = 0;
    for (float v : values) sum += v;
    EXPECT_NEAR(sum / static_cast<double>(values.size()), 130.847, 5e-4);
    // Row 321: base 0.0, a zero bitmap of 19 words with 497 ones, 8 bits;
    // every point the bitmap marks is 0.
    const std::vector<std::size_t> starts = fx::wgdos_row_starts(f.data);
    ASSERT_EQ(starts.size(), 360u);
    const std::uint32_t* row = f.data.data() + starts[320];
    EXPECT_EQ(row[0], 0x00000000u);
    EXPECT_EQ(row[1], 0x00880090u);
    int ones = 0;
    for (int c = 0; c < 600; ++c) {
      const bool non_zero = (row[2 + c / 32] >> (31 - c % 32) & 1u) != 0;
      ones += non_zero;
      if (!non_zero) {
        EXPECT_EQ(values[320 * 600 + c], 0.0f) << "column " << c + 1;
      }
    }
    EXPECT_EQ(ones, 497);
    EXPECT_EQ(row[2 + 18] & 0xFFu, 0xFFu);
  }
}

}  // namespace
}  // namespace tv
