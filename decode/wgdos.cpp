// WGDOS decoding: the field header, the IBM-float row bases, the bitmaps and
// the bit-packed values of each row.
#include "decode/wgdos.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

namespace tv {

namespace {

constexpr std::size_t kFieldHeaderWords = 3;
constexpr std::size_t kRowHeaderWords = 2;

// Row word B: bits per value, which bitmaps lead the row, and how many words
// follow the two row header words.
constexpr int kBitsShift = 16;
constexpr std::uint32_t kBitsMask = 0x1Fu;  // five bits: at most 31 per value
constexpr std::uint32_t kMissingBitmap = 0x00200000u;
constexpr std::uint32_t kMinimumBitmap = 0x00400000u;
constexpr std::uint32_t kZeroBitmap = 0x00800000u;
constexpr std::uint32_t kRowWordsMask = 0xFFFFu;

// IBM hexadecimal float: sign, excess-64 base-16 exponent, 24-bit fraction.
constexpr std::uint32_t kIbmSign = 0x80000000u;
constexpr int kIbmExponentShift = 24;
constexpr std::uint32_t kIbmExponentMask = 0x7Fu;
constexpr std::uint32_t kIbmFractionMask = 0x00FFFFFFu;
constexpr int kIbmExponentBias = 70;  // 64, and 6 hex digits of fraction

// Values are unpacked 32 at a time: 32 values of NB bits fill exactly NB
// words, so every group starts on a word boundary and the shifts within a
// group are constants the compiler folds.
constexpr std::size_t kGroup = 32;

// The 32 NB-bit values, MSB first, in words[0 .. NB]; the word after the
// group is read (for the pairs that straddle a word) but not used.
template <int NB>
inline __attribute__((always_inline)) void unpack_group(const std::uint32_t* words,
                                                        std::int32_t* n) {
  constexpr std::uint64_t mask = (std::uint64_t{1} << NB) - 1;
#pragma GCC unroll 32
  for (int j = 0; j < static_cast<int>(kGroup); ++j) {
    const int offset = j * NB;
    const int k = offset >> 5;
    const int shift = offset & 31;
    const std::uint64_t pair = (std::uint64_t{words[k]} << 32) | words[k + 1];
    n[j] = static_cast<std::int32_t>((pair >> (64 - shift - NB)) & mask);
  }
}

// The group that ends the available words, from a copy padded with zeros,
// so that no word past available_words is read.
template <int NB>
inline __attribute__((always_inline)) void unpack_last_group(const std::uint32_t* words,
                                                             std::size_t available_words,
                                                             std::int32_t* n) {
  std::uint32_t padded[NB + 1] = {};
  std::memcpy(padded, words, std::min<std::size_t>(available_words, NB + 1) * sizeof(*words));
  unpack_group<NB>(padded, n);
}

// The first count NB-bit values of words, which has available_words words
// and at least count x NB bits. Calls take(first, n, length) per group of
// raw values.
template <int NB, typename Take>
inline __attribute__((always_inline)) void unpack_values(const std::uint32_t* words,
                                                         std::size_t available_words,
                                                         std::size_t count, Take&& take) {
  std::int32_t n[kGroup];
  std::size_t first = 0;
  // A group can be read in place while its following word is inside the row.
  for (; first + kGroup <= count && (first / kGroup + 1) * NB + 1 <= available_words;
       first += kGroup) {
    unpack_group<NB>(words + first / kGroup * NB, n);
    take(first, n, kGroup);
  }
  // What is left fits in one group (count x NB bits lie in the words).
  if (first < count) {
    const std::size_t word = first / kGroup * NB;
    unpack_last_group<NB>(words + word, available_words - word, n);
    take(first, n, count - first);
  }
}

// Value = base + n x 2^accuracy, in double, then rounded to float.
inline __attribute__((always_inline)) void convert(const std::int32_t* n, std::size_t length,
                                                   double base, double scale, float* out) {
  for (std::size_t j = 0; j < length; ++j) {
    out[j] = static_cast<float>(base + static_cast<double>(n[j]) * scale);
  }
}

template <int NB>
inline __attribute__((always_inline)) void decode_values_body(const std::uint32_t* words,
                                                              std::size_t available_words,
                                                              std::size_t count, double base,
                                                              double scale, float* out) {
  unpack_values<NB>(words, available_words, count,
                    [&](std::size_t first, const std::int32_t* n, std::size_t length) {
                      convert(n, length, base, scale, out + first);
                    });
}

template <int NB>
inline __attribute__((always_inline)) void raw_values_body(const std::uint32_t* words,
                                                           std::size_t available_words,
                                                           std::size_t count, std::int32_t* out) {
  unpack_values<NB>(words, available_words, count,
                    [&](std::size_t first, const std::int32_t* n, std::size_t length) {
                      std::memcpy(out + first, n, length * sizeof(*n));
                    });
}

using DecodeValues = void (*)(const std::uint32_t*, std::size_t, std::size_t, double, double,
                              float*);
using RawValues = void (*)(const std::uint32_t*, std::size_t, std::size_t, std::int32_t*);

template <int NB>
void decode_values_plain(const std::uint32_t* w, std::size_t a, std::size_t c, double b, double s,
                         float* o) {
  decode_values_body<NB>(w, a, c, b, s, o);
}
template <int NB>
void raw_values_plain(const std::uint32_t* w, std::size_t a, std::size_t c, std::int32_t* o) {
  raw_values_body<NB>(w, a, c, o);
}

#if defined(__x86_64__) || defined(__i386__)
// Where each of 8 values lies, for the 4 blocks of 8 in a group of 32: the
// word of its first bit counted from the block's first word, and that bit's
// place in the word.
struct BlockLanes {
  std::int32_t first_word[4];
  std::int32_t word[4][8];
  std::int32_t shift[4][8];
};

template <int NB>
constexpr BlockLanes block_lanes() {
  BlockLanes lanes{};
  for (int q = 0; q < 4; ++q) {
    lanes.first_word[q] = q * 8 * NB / 32;
    for (int i = 0; i < 8; ++i) {
      const int bit = (q * 8 + i) * NB;
      lanes.word[q][i] = bit / 32 - lanes.first_word[q];
      lanes.shift[q][i] = bit % 32;
    }
  }
  return lanes;
}

// The values 8 at a time in AVX2 lanes: each lane takes its word and the
// next from two loads of 8 words by a permutation, and shifts them into
// place; then the conversion to double, the multiply and the add, element
// by element as the scalar loop does them, so the values are the same. The
// groups whose loads would pass the available words go to the scalar loop.
template <int NB>
__attribute__((target("avx2"))) void decode_values_avx2(const std::uint32_t* w, std::size_t a,
                                                        std::size_t c, double b, double s,
                                                        float* o) {
  static constexpr BlockLanes lanes = block_lanes<NB>();
  // The last block's two loads end 9 words after its first word.
  constexpr std::size_t reach = static_cast<std::size_t>(3 * 8 * NB / 32) + 9;
  const __m256d base = _mm256_set1_pd(b);
  const __m256d scale = _mm256_set1_pd(s);
  const __m256i thirty_two = _mm256_set1_epi32(32);
  std::size_t first = 0;
  for (; first + kGroup <= c && first / kGroup * NB + reach <= a; first += kGroup) {
    const std::uint32_t* group = w + first / kGroup * NB;
    for (int q = 0; q < 4; ++q) {
      const std::uint32_t* block = group + lanes.first_word[q];
      const __m256i index = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes.word[q]));
      const __m256i shift = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes.shift[q]));
      const __m256i high = _mm256_permutevar8x32_epi32(
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block)), index);
      const __m256i low = _mm256_permutevar8x32_epi32(
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 1)), index);
      // A shift of 32 (a value starting on a word boundary) gives 0.
      const __m256i joined =
          _mm256_or_si256(_mm256_sllv_epi32(high, shift),
                          _mm256_srlv_epi32(low, _mm256_sub_epi32(thirty_two, shift)));
      const __m256i n = _mm256_srli_epi32(joined, 32 - NB);
      const __m256d n_low = _mm256_cvtepi32_pd(_mm256_castsi256_si128(n));
      const __m256d n_high = _mm256_cvtepi32_pd(_mm256_extracti128_si256(n, 1));
      const __m128 x_low = _mm256_cvtpd_ps(_mm256_add_pd(base, _mm256_mul_pd(n_low, scale)));
      const __m128 x_high = _mm256_cvtpd_ps(_mm256_add_pd(base, _mm256_mul_pd(n_high, scale)));
      _mm_storeu_ps(o + first + 8 * q, x_low);
      _mm_storeu_ps(o + first + 8 * q + 4, x_high);
    }
  }
  const std::size_t word = first / kGroup * NB;
  decode_values_body<NB>(w + word, a - word, c - first, b, s, o + first);
}
template <int NB>
__attribute__((target("avx2"))) void raw_values_avx2(const std::uint32_t* w, std::size_t a,
                                                     std::size_t c, std::int32_t* o) {
  raw_values_body<NB>(w, a, c, o);
}
#endif

// One kernel per width 1..31 (index 0 unused: zero bits read nothing).
struct Kernels {
  DecodeValues decode[32] = {};
  RawValues raw[32] = {};
};

template <int... NB>
Kernels plain_kernels(std::integer_sequence<int, NB...>) {
  Kernels k;
  ((k.decode[NB + 1] = &decode_values_plain<NB + 1>), ...);
  ((k.raw[NB + 1] = &raw_values_plain<NB + 1>), ...);
  return k;
}

#if defined(__x86_64__) || defined(__i386__)
template <int... NB>
Kernels avx2_kernels(std::integer_sequence<int, NB...>) {
  Kernels k;
  ((k.decode[NB + 1] = &decode_values_avx2<NB + 1>), ...);
  ((k.raw[NB + 1] = &raw_values_avx2<NB + 1>), ...);
  return k;
}
#endif

// Chosen once, for the processor the program runs on.
const Kernels& kernels() {
  static const Kernels chosen = [] {
#if defined(__x86_64__) || defined(__i386__)
    if (__builtin_cpu_supports("avx2")) return avx2_kernels(std::make_integer_sequence<int, 31>());
#endif
    return plain_kernels(std::make_integer_sequence<int, 31>());
  }();
  return chosen;
}

struct Row {
  const std::uint32_t* words;   // after the two header words
  std::size_t available_words;  // nw, or fewer where the field ends first
  std::uint32_t flags;
  int bits;
  double base;
};

// Decodes one row of columns points into out; false when its words ran out
// before its values did (those points are missing). packed has room for
// columns values.
bool decode_row(const Row& row, std::size_t columns, double scale, float missing,
                std::int32_t* packed, float* out) {
  const int maps = ((row.flags & kMissingBitmap) != 0) + ((row.flags & kMinimumBitmap) != 0) +
                   ((row.flags & kZeroBitmap) != 0);
  const auto base = static_cast<float>(row.base);
  if (maps == 0) {
    if (row.bits == 0) {
      std::fill(out, out + columns, base);
      return true;
    }
    const std::size_t fit = row.available_words * 32 / static_cast<std::size_t>(row.bits);
    const std::size_t count = std::min(columns, fit);
    kernels().decode[row.bits](row.words, row.available_words, count, row.base, scale, out);
    std::fill(out + count, out + columns, missing);
    return count == columns;
  }

  const std::size_t map_words = (static_cast<std::size_t>(maps) * columns + 31) / 32;
  if (map_words > row.available_words) {
    // The bitmaps themselves are cut off: nothing in the row can be placed.
    std::fill(out, out + columns, missing);
    return false;
  }
  // Bitmaps in their fixed order, each columns bits, one after another,
  // read 32 points at a time; a bitmap the row lacks reads as no point
  // (missing, minimum) or every point (non-zero).
  const std::size_t map_bits = map_words * 32;
  auto map_chunk = [&](std::size_t start) {
    const std::size_t k = start >> 5;
    const unsigned shift = start & 31;
    const std::uint32_t high = row.words[k];
    if (shift == 0) return high;
    const std::uint32_t low = (k + 1) * 32 < map_bits ? row.words[k + 1] : 0u;
    return high << shift | low >> (32 - shift);
  };
  std::size_t next_map = 0;
  auto map_start = [&](std::uint32_t flag) {
    if ((row.flags & flag) == 0) return map_bits;  // marks an absent bitmap
    const std::size_t start = next_map;
    next_map += columns;
    return start;
  };
  const std::size_t missing_at = map_start(kMissingBitmap);
  const std::size_t minimum_at = map_start(kMinimumBitmap);
  const std::size_t zero_at = map_start(kZeroBitmap);
  struct Chunk {
    std::uint32_t missing, minimum, packed;  // bit 31 is the chunk's first point
  };
  // Each point is missing, the base, zero, or the next packed value, in
  // that order of precedence.
  auto chunk_at = [&](std::size_t first) {
    const std::size_t length = std::min<std::size_t>(32, columns - first);
    const std::uint32_t in_row = length == 32 ? ~0u : ~(~0u >> length);
    Chunk c;
    c.missing = missing_at == map_bits ? 0u : map_chunk(missing_at + first) & in_row;
    c.minimum = minimum_at == map_bits ? 0u : map_chunk(minimum_at + first) & in_row & ~c.missing;
    const std::uint32_t non_zero = zero_at == map_bits ? ~0u : map_chunk(zero_at + first);
    c.packed = non_zero & in_row & ~c.missing & ~c.minimum;
    return c;
  };
  std::size_t wanted = 0;
  for (std::size_t first = 0; first < columns; first += 32) {
    wanted += static_cast<std::size_t>(__builtin_popcount(chunk_at(first).packed));
  }

  const std::uint32_t* values = row.words + map_words;
  const std::size_t value_words = row.available_words - map_words;
  const std::size_t count =
      row.bits == 0 ? wanted
                    : std::min(wanted, value_words * 32 / static_cast<std::size_t>(row.bits));
  if (row.bits > 0 && count > 0) kernels().raw[row.bits](values, value_words, count, packed);
  std::size_t next = 0;
  for (std::size_t first = 0; first < columns; first += 32) {
    const Chunk c = chunk_at(first);
    const std::size_t length = std::min<std::size_t>(32, columns - first);
    if (c.packed == ~0u && row.bits > 0 && next + 32 <= count) {
      convert(packed + next, 32, row.base, scale, out + first);
      next += 32;
      continue;
    }
    for (std::size_t j = 0; j < length; ++j) {
      const std::uint32_t bit = 0x80000000u >> j;
      float& x = out[first + j];
      if ((c.packed & bit) != 0) {
        if (next >= count) {
          x = missing;
        } else if (row.bits == 0) {
          x = base;
        } else {
          x = static_cast<float>(row.base + static_cast<double>(packed[next]) * scale);
        }
        ++next;
      } else {
        x = (c.missing & bit) != 0 ? missing : (c.minimum & bit) != 0 ? base : 0.0f;
      }
    }
  }
  return count == wanted;
}

// A field that cannot be decoded: nothing else about it is reported.
WgdosDecode refused(const char* problem) {
  WgdosDecode result;
  result.problem = problem;
  return result;
}

}  // namespace

bool read_wgdos_header(const std::uint32_t* words, std::size_t word_count, WgdosHeader& header) {
  if (word_count < kFieldHeaderWords) return false;
  header.length_words = words[0];
  header.accuracy = static_cast<std::int32_t>(words[1]);
  header.columns = static_cast<std::int32_t>(words[2] >> 16);
  header.rows = static_cast<std::int32_t>(words[2] & 0xFFFFu);
  return true;
}

double ibm_float_value(std::uint32_t word) {
  const std::uint32_t fraction = word & kIbmFractionMask;
  if (fraction == 0) return 0.0;
  const int exponent = static_cast<int>((word >> kIbmExponentShift) & kIbmExponentMask);
  // 16^(E - 70) = 2^(4E - 280): exact in a double for every E.
  const double magnitude =
      std::ldexp(static_cast<double>(fraction), 4 * (exponent - kIbmExponentBias));
  return (word & kIbmSign) != 0 ? -magnitude : magnitude;
}

WgdosDecode decode_wgdos(const std::uint32_t* words, std::size_t word_count, float missing,
                         float* out) {
  WgdosDecode result;
  WgdosHeader header;
  if (!read_wgdos_header(words, word_count, header)) {
    return refused("it is shorter than its 3 header words");
  }
  if (header.length_words < static_cast<std::int64_t>(kFieldHeaderWords)) {
    return refused("its length (word 1) is below 3");
  }
  if (header.length_words > static_cast<std::int64_t>(word_count)) {
    return refused("its length (word 1) runs past the bytes available");
  }
  if (header.rows == 0 || header.columns == 0) {
    return refused("it has no rows or no columns");
  }
  const auto end = static_cast<std::size_t>(header.length_words);
  const auto rows = static_cast<std::size_t>(header.rows);
  const auto columns = static_cast<std::size_t>(header.columns);
  if (rows * kRowHeaderWords > end - kFieldHeaderWords) {
    return refused("a row starts at or past the end that word 1 gives");
  }
  // Precisions beyond a double's range are not meaningful; clamping keeps
  // ldexp exact inside it and away from overflow outside.
  const double scale = std::ldexp(1.0, std::clamp(header.accuracy, -1100, 1100));

  std::vector<std::int32_t> packed(columns);
  std::size_t at = kFieldHeaderWords;
  for (std::size_t r = 0; r < rows; ++r) {
    if (at + kRowHeaderWords > end) {
      return refused("a row starts at or past the end that word 1 gives");
    }
    const std::uint32_t word_b = words[at + 1];
    const std::size_t row_words = word_b & kRowWordsMask;
    const std::size_t data = at + kRowHeaderWords;
    Row row;
    row.words = words + data;
    row.available_words = std::min(row_words, end - data);
    row.flags = word_b;
    row.bits = static_cast<int>((word_b >> kBitsShift) & kBitsMask);
    row.base = ibm_float_value(words[at]);
    if (!decode_row(row, columns, scale, missing, packed.data(), out + r * columns)) {
      result.short_rows = true;
    }
    at = data + row_words;
  }
  result.ok = true;
  return result;
}

}  // namespace tv
