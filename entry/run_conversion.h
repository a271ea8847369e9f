// The run: reads the input and the side files, has the output written, and
// releases everything it acquired on every path.
#pragma once

#include <string>

#include "common/packing_mode.h"
#include "ncwriter/writer_options.h"

namespace tv {

// 0 on success, 1 on failure (with at most the lines of the failure on
// standard error). The default options give the default output.
int run_conversion(const std::string& input_path, const std::string& output_path,
                   const std::string& xml_path, const std::string& global_attributes_path,
                   PackingMode mode, const WriterOptions& options = WriterOptions{});

}  // namespace tv
