// Fuzz target: WGDOS decoding of arbitrary words. The words and the output
// are exactly sized heap buffers, so the sanitizer reports any access past
// them; a decoded field must have every point written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "decode/wgdos.h"

namespace {

// A signalling NaN: no decoded value (arithmetic, the base, zero or the
// missing value below) can have these bits.
constexpr std::uint32_t kUnwritten = 0x7FA00001u;
constexpr float kMissing = -1073741824.0f;
constexpr std::size_t kMostPoints = std::size_t{1} << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::size_t count = size / 4;
  std::unique_ptr<std::uint32_t[]> words(new std::uint32_t[count]);
  if (count > 0) std::memcpy(words.get(), data, count * 4);

  tv::WgdosHeader header;
  std::size_t points = 0;
  if (tv::read_wgdos_header(words.get(), count, header)) {
    points = static_cast<std::size_t>(header.rows) * static_cast<std::size_t>(header.columns);
  }
  if (points > kMostPoints) return 0;
  std::unique_ptr<float[]> out(new float[points]);
  for (std::size_t i = 0; i < points; ++i) std::memcpy(&out[i], &kUnwritten, 4);

  const tv::WgdosDecode result = tv::decode_wgdos(words.get(), count, kMissing, out.get());
  if (!result.ok) {
    if (result.problem == nullptr || result.short_rows) std::abort();
    return 0;
  }
  for (std::size_t i = 0; i < points; ++i) {
    std::uint32_t bits;
    std::memcpy(&bits, &out[i], 4);
    if (bits == kUnwritten) std::abort();
  }
  return 0;
}
