// The netCDF writer's entry: creates the output and fills it in a fixed order.
#pragma once

#include <string>

#include "common/packing_mode.h"
#include "config/global_attributes.h"
#include "config/variable_metadata.h"
#include "grouping/field_list.h"
#include "ncwriter/writer_options.h"
#include "umfile/field_values.h"
#include "umfile/model_date.h"

namespace tv {

// 0 on success; 1 with one line on standard error when the output cannot be
// created or written, or when a record's values cannot be delivered by
// source (then the line is the delivery's). An incomplete output is removed
// and an old one survives. Each record's values are asked of source when
// they are needed, one record at a time: once for the data, and in the
// packed modes once more, before, for the packing. The default options give
// the default output.
int write_netcdf_file(const std::string& output_path, const FieldList& field_list,
                      const ModelDate& reference_date, const VariableMetadata& metadata,
                      const GlobalAttributeSet& global_attributes, PackingMode mode,
                      const FieldValueSource& source = FieldValueSource(),
                      const WriterOptions& options = WriterOptions{});

// The same output, for a list that the caller has no more use for: under the
// CF option its groups' records are put in the CF order in place, where
// write_netcdf_file sorts a copy, a record's worth of memory for each field.
int write_netcdf_file_in_place(const std::string& output_path, FieldList& field_list,
                               const ModelDate& reference_date, const VariableMetadata& metadata,
                               const GlobalAttributeSet& global_attributes, PackingMode mode,
                               const FieldValueSource& source, const WriterOptions& options);

}  // namespace tv
