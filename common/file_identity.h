// Whether an output would be written over one of the files a run reads.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tv {

// The first of inputs that is the file at output (same device and inode,
// whatever the names), or nothing; nothing too when output does not exist.
// Empty paths are passed over.
std::optional<std::string> input_at_output(const std::string& output,
                                           const std::vector<std::string>& inputs);

}  // namespace tv
