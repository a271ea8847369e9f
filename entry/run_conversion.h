// The run of every entry point: opens the input, reads the side files, has
// the output written, and releases everything it acquired on every path.
#pragma once

#include <string>

#include "common/packing_mode.h"
#include "source/open_input.h"
#include "writer/writer_options.h"

namespace tv {

// 0 on success, 1 on failure (with at most the lines of the failure on
// standard error). mode is the caller's: above 2 it writes floats. The
// default options give the default output.
int run_conversion(const InputRequest& request, const std::string& output_path,
                   const std::string& xml_path, const std::string& global_attributes_path, int mode,
                   const WriterOptions& options = WriterOptions{});

}  // namespace tv
