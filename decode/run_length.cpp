// Run-length decoding: the missing-data value followed by a count stands
// for that many missing points; every other value is stored as it is.
#include "decode/run_length.h"

#include <algorithm>
#include <cmath>

namespace tv {

RunLengthDecode decode_run_length(const double* stream, std::size_t n, double missing,
                                  std::size_t point_count, float* out) {
  RunLengthDecode result;
  std::size_t made = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (stream[i] != missing) {
      if (made == point_count) {
        result.problem = "it expands to more points than the field has";
        return result;
      }
      out[made++] = static_cast<float>(stream[i]);
      continue;
    }
    if (i + 1 == n) {
      result.problem = "it ends with the missing-data value and no count";
      return result;
    }
    const double count = std::round(stream[++i]);
    if (count < 0) {
      result.problem = "it has a negative count";
      return result;
    }
    // Compared as a double first, so that a huge or NaN count never
    // reaches an integer conversion.
    if (!(count <= static_cast<double>(point_count - made))) {
      result.problem = "it expands to more points than the field has";
      return result;
    }
    const auto run = static_cast<std::size_t>(count);
    std::fill(out + made, out + made + run, static_cast<float>(missing));
    made += run;
  }
  if (made != point_count) {
    result.problem = "it expands to fewer points than the field has";
    return result;
  }
  result.ok = true;
  return result;
}

}  // namespace tv
