// The vector loops give, bit for bit, the words of the value-by-value ones:
// reals that round, overflow, underflow to subnormals and zero, NaNs and
// infinities included, at lengths that leave a tail outside whole lanes.
#include "decode/value_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace tv {
namespace {

// Gives n reals as 8 bytes each in the byte order asked for. The generator's seed is fixed, so a
// failure can be repeated. The special values come first, which means that short lengths hold just
// the first few of them and 1003 holds them all.
std::vector<unsigned char> stored_reals(std::size_t n, bool big_endian) {
  const double specials[] = {0.0,
                             -0.0,
                             1.0 / 3.0,
                             1e300,
                             -1e300,
                             1e-300,
                             std::numeric_limits<double>::denorm_min(),
                             1.1754942e-38 / 3,
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN(),
                             -1073741824.0,
                             3.4028235677973366e38};
  std::mt19937_64 random(7);
  std::vector<unsigned char> bytes(n * 8);
  for (std::size_t i = 0; i < n; ++i) {
    std::uint64_t bits;
    if (i < std::size(specials)) {
      std::memcpy(&bits, &specials[i], sizeof bits);
    } else if (i % 3 == 0) {
      bits = random();  // any pattern, NaN payloads too
    } else {
      // A whole number from -500000 to 499999 scaled by a power of two from -40 to 39, so these
      // values fit a float without rounding.
      const double value = std::ldexp(static_cast<double>(random() % 1000000) - 5e5,
                                      static_cast<int>(random() % 80) - 40);
      std::memcpy(&bits, &value, sizeof bits);
    }
    // The swap gives big-endian bytes on a little-endian host, which this helper takes for
    // granted.
    if (big_endian) bits = __builtin_bswap64(bits);
    std::memcpy(bytes.data() + i * 8, &bits, sizeof bits);
  }
  return bytes;
}

TEST(ValueKernels, EveryLaneKindGivesTheWordsOfTheValueByValueLoop) {
  for (ValueLanes lanes : {ValueLanes::avx2, ValueLanes::none}) {
    // A kind that is not available is skipped, so a pass there says nothing about it.
    if (!value_lanes_available(lanes)) continue;
    // 0 is the empty input, 5 is less than eight values, 8 is a full eight, and 1003 leaves 3 over
    // after 125 eights.
    for (std::size_t n : {0u, 5u, 8u, 1003u}) {
      for (bool big_endian : {true, false}) {
        const std::vector<unsigned char> bytes = stored_reals(n, big_endian);
        std::vector<float> fast(n), plain(n);
        reals64_to_floats_with(lanes, bytes.data(), n, big_endian, fast.data());
        reals64_to_floats_with(ValueLanes::none, bytes.data(), n, big_endian, plain.data());
        // Bytes are compared because == would fail on equal NaNs and would let -0.0 pass for 0.0.
        // The check for 0 avoids giving memcmp the null pointers an empty vector may return.
        EXPECT_TRUE(n == 0 || std::memcmp(fast.data(), plain.data(), n * sizeof(float)) == 0)
            << "reals, n " << n << (big_endian ? " big-endian" : " little-endian");
      }
      // Used here as plain bytes: n words of 4 bytes read the first half of the 8n bytes.
      const std::vector<unsigned char> bytes = stored_reals(n, false);
      std::vector<std::uint32_t> fast(n), plain(n);
      words32_from_big_endian_with(lanes, bytes.data(), n, fast.data());
      words32_from_big_endian_with(ValueLanes::none, bytes.data(), n, plain.data());
      EXPECT_EQ(fast, plain) << "words, n " << n;
    }
  }
  // The value-by-value loop itself: a big-endian 1/3 rounds to the nearest float.
  const unsigned char third[] = {0x3F, 0xD5, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55};
  float value = 0;
  reals64_to_floats_with(ValueLanes::none, third, 1, true, &value);
  EXPECT_EQ(value, static_cast<float>(1.0 / 3.0));
  // The bytes in file order spell the word from its highest byte down, whatever the host's own
  // order.
  const unsigned char word[] = {0x42, 0xDA, 0xA0, 0x00};
  std::uint32_t host = 0;
  words32_from_big_endian_with(ValueLanes::none, word, 1, &host);
  EXPECT_EQ(host, 0x42DAA000u);
}

}  // namespace
}  // namespace tv
