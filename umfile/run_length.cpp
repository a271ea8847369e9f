// Run-length decoding.
#include "umfile/run_length.h"

namespace tv {

// Reports decoding as unavailable through the result's problem text, leaving the output buffer
// untouched.
RunLengthDecode decode_run_length(const double*, std::size_t, double, std::size_t, float*) {
  RunLengthDecode result;
  result.problem = "run-length decoding is not available";
  return result;
}

}  // namespace tv
