// Fuzz target: run-length decoding. The input is a point count (4 bytes)
// and a stream of 32-bit reals, as a PP file stores them; a decoded field
// must have every point written, and must encode back to a stream that
// decodes to the same field.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "decode/run_length.h"
#include "tests/support/run_length_encoder.h"

namespace {

constexpr std::uint32_t kUnwritten = 0x7FA00001u;  // a signalling NaN
constexpr double kMissing = -1073741824.0;
constexpr std::uint32_t kMostPoints = 1u << 16;

bool same_bits(const float* a, const float* b, std::size_t n) {
  return n == 0 || std::memcmp(a, b, n * sizeof(float)) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  std::uint32_t points;
  std::memcpy(&points, data, 4);
  points %= kMostPoints;
  const std::size_t n = (size - 4) / 4;
  std::unique_ptr<double[]> stream(new double[n]);
  for (std::size_t i = 0; i < n; ++i) {
    float value;
    std::memcpy(&value, data + 4 + 4 * i, 4);
    stream[i] = value;
  }
  std::unique_ptr<float[]> out(new float[points]);
  for (std::size_t i = 0; i < points; ++i) std::memcpy(&out[i], &kUnwritten, 4);

  const tv::RunLengthDecode result =
      tv::decode_run_length(stream.get(), n, kMissing, points, out.get());
  if (!result.ok) {
    if (result.problem == nullptr) std::abort();
    return 0;
  }
  for (std::size_t i = 0; i < points; ++i) {
    std::uint32_t bits;
    std::memcpy(&bits, &out[i], 4);
    if (bits == kUnwritten) std::abort();
  }
  const std::vector<float> field(out.get(), out.get() + points);
  const std::vector<double> again = tv::fixture::encode_run_length(field, kMissing);
  std::vector<float> back(points);
  const tv::RunLengthDecode second =
      tv::decode_run_length(again.data(), again.size(), kMissing, points, back.data());
  if (!second.ok || !same_bits(back.data(), field.data(), points)) std::abort();
  return 0;
}
