// The netCDF writer's entry: creates the output and fills it in a fixed order.
#pragma once

#include <string>

#include "common/packing_mode.h"
#include "config/global_attributes.h"
#include "config/variable_metadata.h"
#include "form/model_date.h"
#include "grouping/field_list.h"
#include "writer/field_values.h"
#include "writer/writer_options.h"

namespace tv {

// 0 on success; 1 with one line on standard error when the output cannot be
// created or written, or when a record's values cannot be delivered by
// source (then the line is the delivery's). An incomplete output is removed
// and an old one survives. Each record's values are asked of source when
// they are needed, one record at a time: once for the data, and in the
// packed modes once more, before, for the packing. The default options give
// the default output. Under the CF option the groups' records are put in the
// CF order in place (a copy would cost a record's worth of memory for each
// field); without it the list is left as it is.
int write_netcdf_file(const std::string& output_path, FieldList& field_list,
                      const ModelDate& reference_date, const VariableMetadata& metadata,
                      const GlobalAttributeSet& global_attributes, PackingMode mode,
                      const FieldValueSource& source = FieldValueSource(),
                      const WriterOptions& options = WriterOptions{});

}  // namespace tv
