// The system's reason for a failure the library reported about a path: the
// program adds it as a line of its own after the library's line, which stays
// as it is.
#pragma once

#include <optional>
#include <string>

namespace tv::cli {

// For one line of the library's standard error: "talvern: PATH: reason"
// when the line reports an input or side file that could not be read and
// the system tells why; nothing otherwise.
std::optional<std::string> failure_cause(const std::string& library_line);

}  // namespace tv::cli
