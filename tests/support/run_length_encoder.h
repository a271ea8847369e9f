// Run-length encoding for building test inputs, as the model writes it.
#pragma once

#include <vector>

namespace tv::fixture {

// Each run of missing values becomes missing followed by the run's length
// (even a run of one); every other value is stored as it is.
std::vector<double> encode_run_length(const std::vector<float>& values, double missing);

}  // namespace tv::fixture
