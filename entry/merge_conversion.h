// The run of a merge: many inputs, in any forms the model writes, read as one
// narrow file whose entries are the entries in use of every input in order,
// and written as one output.
#pragma once

#include <string>
#include <vector>

#include "common/packing_mode.h"
#include "talvern.h"
#include "writer/writer_options.h"

namespace tv {

// 0 on success, 1 on failure (with the failure's line on standard error).
// The merged form has the fixed header, constants and reference date of the
// first input that can be read; an input that cannot be read fails the merge,
// or with options.keep_going is skipped after a warning line.
int run_merge_conversion(const std::vector<std::string>& input_paths,
                         const std::string& output_path, const std::string& xml_path,
                         const std::string& global_attributes_path, PackingMode mode,
                         const talvern_options& options, const WriterOptions& writer_options);

}  // namespace tv
