// Run-length encoding of missing values.
#include "tests/support/run_length_encoder.h"

#include <cstddef>

namespace tv::fixture {

std::vector<double> encode_run_length(const std::vector<float>& values, double missing) {
  std::vector<double> stream;
  for (std::size_t i = 0; i < values.size();) {
    if (static_cast<double>(values[i]) != missing) {
      stream.push_back(values[i++]);
      continue;
    }
    std::size_t run = 0;
    while (i < values.size() && static_cast<double>(values[i]) == missing) {
      ++run;
      ++i;
    }
    stream.push_back(missing);
    stream.push_back(static_cast<double>(run));
  }
  return stream;
}

}  // namespace tv::fixture
