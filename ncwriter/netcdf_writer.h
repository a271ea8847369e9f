// The netCDF writer's entry: creates the output and fills it in a fixed order.
#pragma once

#include <string>

#include "common/packing_mode.h"
#include "config/global_attributes.h"
#include "config/variable_metadata.h"
#include "grouping/field_list.h"
#include "ncwriter/writer_options.h"
#include "umfile/model_date.h"

namespace tv {

// 0 on success; 1 with one line on standard error when the output cannot be
// created or written (an incomplete output is removed). The default options
// give the default output.
int write_netcdf_file(const std::string& output_path, FieldList& field_list,
                      const ModelDate& reference_date, const VariableMetadata& metadata,
                      const GlobalAttributeSet& global_attributes, PackingMode mode,
                      const WriterOptions& options = WriterOptions{});

}  // namespace tv
