// Run-length encoded fields (LBPACK n1 = 4): runs of the missing-data value
// stored as the value and a count.
#pragma once

#include <cstddef>

namespace tv {

struct RunLengthDecode {
  bool ok = false;
  // Why not, when not ok: a static phrase that follows "cannot be
  // decoded: " in a line (lower case, no full stop).
  const char* problem = nullptr;
};

// Expands the n stored reals at stream (the file's reals, exactly as doubles)
// into exactly point_count floats at out: a value other than missing is
// output as it is (rounded to 32 bits); missing is followed by a count
// (rounded to the nearest integer) of missing values. Fails when the stream
// expands to more or fewer points, a count is negative, or missing ends the
// stream without a count.
RunLengthDecode decode_run_length(const double* stream, std::size_t n, double missing,
                                  std::size_t point_count, float* out);

}  // namespace tv
