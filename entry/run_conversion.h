// The run: reads the input and the side files, has the output written, and
// releases everything it acquired on every path.
#pragma once

#include <string>

#include "common/packing_mode.h"
#include "form/model_date.h"
#include "grouping/field_list.h"
#include "writer/field_values.h"
#include "writer/writer_options.h"

namespace tv {

// 0 on success, 1 on failure (with at most the lines of the failure on
// standard error). The default options give the default output.
int run_conversion(const std::string& input_path, const std::string& output_path,
                   const std::string& xml_path, const std::string& global_attributes_path,
                   PackingMode mode, const WriterOptions& options = WriterOptions{});

// The steps of every run once its input's field list is built: the
// metadata file, the global-attributes file, the grid check and the output,
// each failure with its line. values gives the writer each record's values
// (a null deliver: the records point at their words). Under the CF option
// the groups' records are left in the CF order.
int convert_field_list(const std::string& input_path, const std::string& output_path,
                       const std::string& xml_path, const std::string& global_attributes_path,
                       PackingMode mode, FieldList& field_list, const ModelDate& reference_date,
                       const FieldValueSource& values, const WriterOptions& options);

}  // namespace tv
