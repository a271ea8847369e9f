// WGDOS decoding.
#include "umfile/wgdos.h"

namespace tv {

// Unpacks a three-word header whose third word holds columns in its high half and rows in its low
// half: 0x00600049 gives 96 and 73. With fewer words, header stays unchanged. decode_wgdos returns
// only a problem text.
bool read_wgdos_header(const std::uint32_t* words, std::size_t word_count, WgdosHeader& header) {
  if (word_count < 3) return false;
  header.length_words = words[0];
  header.accuracy = static_cast<std::int32_t>(words[1]);
  header.columns = static_cast<std::int32_t>(words[2] >> 16);
  header.rows = static_cast<std::int32_t>(words[2] & 0xFFFFu);
  return true;
}

double ibm_float_value(std::uint32_t) {
  return 0;
}

WgdosDecode decode_wgdos(const std::uint32_t*, std::size_t, float, float*) {
  WgdosDecode result;
  result.problem = "WGDOS decoding is not available";
  return result;
}

}  // namespace tv
