// Warnings about records of the global-attributes file that a conversion
// passes over without a word.
#pragma once

#include <string>

namespace tv::cli {

// Writes "talvern: warning: ..." on standard error for every record of the
// file at path whose type is none that the conversion writes. A file that
// cannot be read, or is not a regular file, gets no warning here: each
// conversion reports what it cannot read.
void warn_about_unwritten_global_records(const std::string& path);

}  // namespace tv::cli
