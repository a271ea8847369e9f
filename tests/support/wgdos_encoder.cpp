// WGDOS packing of test fields, row by row, as the model's packer does it.
#include "tests/support/wgdos_encoder.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tv::fixture {

namespace {

constexpr std::uint32_t kMissingBitmap = 0x00200000u;
constexpr std::uint32_t kMinimumBitmap = 0x00400000u;
constexpr std::uint32_t kZeroBitmap = 0x00800000u;
constexpr int kMostBits = 31;
constexpr std::size_t kMostRowWords = 0xFFFF;
constexpr std::int32_t kMostExtent = 0xFFFF;
constexpr double kAllMissingBase = -1.0;

// Bits appended MSB first.
struct BitWriter {
  std::vector<std::uint32_t> words;
  std::uint64_t pending = 0;
  int pending_bits = 0;

  void put(std::uint32_t value, int bits) {
    if (bits == 0) return;
    pending = (pending << bits) | value;
    pending_bits += bits;
    if (pending_bits >= 32) {
      pending_bits -= 32;
      words.push_back(static_cast<std::uint32_t>(pending >> pending_bits));
      pending &= (std::uint64_t{1} << pending_bits) - 1;
    }
  }
  void pad(bool ones) {
    if (pending_bits == 0) return;
    const int left = 32 - pending_bits;
    put(ones ? static_cast<std::uint32_t>((std::uint64_t{1} << left) - 1) : 0u, left);
  }
};

int bits_for(double largest) {
  int bits = 0;
  while (bits <= kMostBits && std::ldexp(1.0, bits) <= largest) ++bits;
  return bits;
}

// Appends one row's words; false when it cannot be packed.
bool pack_row(const float* x, std::size_t columns, double p, float missing,
              const WgdosRowForm& form, std::vector<std::uint32_t>& out) {
  std::vector<bool> is_missing(columns);
  std::size_t missing_count = 0;
  for (std::size_t i = 0; i < columns; ++i) {
    is_missing[i] = x[i] == missing;
    missing_count += is_missing[i];
  }
  if (missing_count == columns) {
    BitWriter map;
    for (std::size_t i = 0; i < columns; ++i) map.put(1, 1);
    map.pad(true);
    out.push_back(ibm_float_word(kAllMissingBase));
    out.push_back(kMissingBitmap | static_cast<std::uint32_t>(map.words.size()));
    out.insert(out.end(), map.words.begin(), map.words.end());
    return true;
  }

  // The smallest and largest of the points that are to be packed.
  auto extremes = [&](bool skip_zeros, double& low, double& high) {
    low = std::numeric_limits<double>::infinity();
    high = -low;
    for (std::size_t i = 0; i < columns; ++i) {
      if (is_missing[i] || (skip_zeros && x[i] == 0.0f)) continue;
      low = std::min(low, static_cast<double>(x[i]));
      high = std::max(high, static_cast<double>(x[i]));
    }
    return low <= high;
  };
  double low, high;
  extremes(false, low, high);
  double base = std::round(low / p) * p;
  int bits = bits_for(std::round(high / p) - std::round(base / p));
  std::size_t zeros = 0;
  for (std::size_t i = 0; i < columns; ++i) zeros += !is_missing[i] && x[i] == 0.0f;
  const bool zero_map = form.zero_bitmap || (zeros > 0 && bits * zeros > columns);
  if (zero_map) {
    if (extremes(true, low, high)) {
      base = std::round(low / p) * p;
      bits = bits_for(std::round(high / p) - std::round(base / p));
    } else {
      base = 0.0;
      bits = 0;
    }
  }
  if (form.bits >= 0) {
    if (form.bits < bits) return false;
    bits = form.bits;
  }
  if (bits > kMostBits) return false;
  const bool missing_map = missing_count > 0 || form.missing_bitmap;
  const bool minimum_map = form.minimum_bitmap;

  const double base_code = std::round(base / p);
  std::vector<std::uint32_t> code(columns);
  enum class Kind { missing, minimum, zero, packed };
  std::vector<Kind> kind(columns, Kind::packed);
  for (std::size_t i = 0; i < columns; ++i) {
    if (is_missing[i]) {
      kind[i] = Kind::missing;
      continue;
    }
    if (zero_map && x[i] == 0.0f) {
      kind[i] = Kind::zero;
      continue;
    }
    code[i] = static_cast<std::uint32_t>(std::round(static_cast<double>(x[i]) / p) - base_code);
    if (minimum_map && code[i] == 0) kind[i] = Kind::minimum;
  }

  BitWriter row;
  if (missing_map) {
    for (std::size_t i = 0; i < columns; ++i) row.put(kind[i] == Kind::missing, 1);
  }
  if (minimum_map) {
    for (std::size_t i = 0; i < columns; ++i) row.put(kind[i] == Kind::minimum, 1);
  }
  if (zero_map) {
    for (std::size_t i = 0; i < columns; ++i) row.put(kind[i] != Kind::zero, 1);
  }
  row.pad(true);
  for (std::size_t i = 0; i < columns; ++i) {
    if (kind[i] == Kind::packed) row.put(code[i], bits);
  }
  row.pad(false);
  if (row.words.size() > kMostRowWords) return false;

  std::uint32_t flags = static_cast<std::uint32_t>(bits) << 16;
  if (missing_map) flags |= kMissingBitmap;
  if (minimum_map) flags |= kMinimumBitmap;
  if (zero_map) flags |= kZeroBitmap;
  out.push_back(ibm_float_word(base));
  out.push_back(flags | static_cast<std::uint32_t>(row.words.size()));
  out.insert(out.end(), row.words.begin(), row.words.end());
  return true;
}

}  // namespace

std::uint32_t ibm_float_word(double value) {
  if (value == 0.0 || !std::isfinite(value)) return 0;
  const std::uint32_t sign = value < 0 ? 0x80000000u : 0u;
  const double magnitude = std::fabs(value);
  int binary_exponent;
  std::frexp(magnitude, &binary_exponent);
  // magnitude = M x 16^(k - 6) with 2^20 <= M < 2^24.
  int k = (binary_exponent - 1 >= 0 ? (binary_exponent - 1) / 4 : -((4 - binary_exponent) / 4)) + 1;
  double fraction = std::round(std::ldexp(magnitude, 24 - 4 * k));
  if (fraction >= 16777216.0) {
    ++k;
    fraction = std::round(std::ldexp(magnitude, 24 - 4 * k));
  }
  const int exponent = k + 64;
  if (exponent < 0) return sign;
  if (exponent > 127) return sign | 0x7FFFFFFFu;
  return sign | static_cast<std::uint32_t>(exponent) << 24 | static_cast<std::uint32_t>(fraction);
}

std::vector<std::uint32_t> encode_wgdos(std::int32_t rows, std::int32_t columns,
                                        const std::vector<float>& values, std::int32_t accuracy,
                                        float missing, const WgdosOptions& options) {
  if (rows < 0 || rows > kMostExtent || columns < 0 || columns > kMostExtent) return {};
  const auto row_count = static_cast<std::size_t>(rows);
  const auto column_count = static_cast<std::size_t>(columns);
  if (values.size() != row_count * column_count) return {};
  if (!options.rows.empty() && options.rows.size() != row_count) return {};
  const double p = std::ldexp(1.0, accuracy);
  std::vector<std::uint32_t> words = {
      0, static_cast<std::uint32_t>(accuracy),
      static_cast<std::uint32_t>(columns) << 16 | static_cast<std::uint32_t>(rows)};
  for (std::size_t r = 0; r < row_count; ++r) {
    const WgdosRowForm form = options.rows.empty() ? WgdosRowForm{} : options.rows[r];
    if (!pack_row(values.data() + r * column_count, column_count, p, missing, form, words)) {
      return {};
    }
  }
  words[0] = static_cast<std::uint32_t>(words.size());
  return words;
}

std::vector<std::size_t> wgdos_row_starts(const std::vector<std::uint32_t>& words) {
  std::vector<std::size_t> starts;
  if (words.size() < 3) return starts;
  const std::size_t end = std::min<std::size_t>(words.size(), words[0]);
  const std::size_t rows = words[2] & 0xFFFFu;
  std::size_t at = 3;
  while (starts.size() < rows && at + 2 <= end) {
    starts.push_back(at);
    at += 2 + (words[at + 1] & 0xFFFFu);
  }
  return starts;
}

}  // namespace tv::fixture
