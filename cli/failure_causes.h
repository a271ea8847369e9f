// The system's reason for a failure the library reported about a path: the
// program adds it as a line of its own after the library's line, which stays
// as it is.
#pragma once

#include <optional>
#include <string>

namespace tv::cli {

// For one line of the library's standard error: "talvern: PATH: reason"
// when the line reports an input, side file or output that could not be
// read or written and the system tells why; nothing otherwise.
std::optional<std::string> failure_cause(const std::string& library_line);

// The directory an output path is written in, as given: "." for a bare name.
std::string directory_of(const std::string& path);

}  // namespace tv::cli
