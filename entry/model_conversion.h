// The run for an input in any form the model writes: detected, read as its
// rewritten narrow form, judged by the library's own checks, and written with
// each field's values decoded as the writer asks for them.
#pragma once

#include <string>

#include "common/packing_mode.h"
#include "talvern.h"
#include "writer/writer_options.h"

namespace tv {

// 0 on success, 1 on failure (with the failure's line on standard error).
// options gives the land-sea mask file, writer_options what the writer adds.
int run_model_conversion(const std::string& input_path, const std::string& output_path,
                         const std::string& xml_path, const std::string& global_attributes_path,
                         PackingMode mode, const talvern_options& options,
                         const WriterOptions& writer_options);

}  // namespace tv
