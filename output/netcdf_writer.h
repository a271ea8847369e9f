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
// the default output. Under the CF option the groups' records are to have
// their CF levels and sections already (apply_cf_levels, apply_cf_sections)
// and to stand in the CF order (order_records_for_cf), from which the axes
// are taken.
int write_netcdf_file(const std::string& output_path, const FieldList& field_list,
                      const ModelDate& reference_date, const VariableMetadata& metadata,
                      const GlobalAttributeSet& global_attributes, PackingMode mode,
                      const FieldSource& source = FieldSource(),
                      const WriterOptions& options = WriterOptions{});

}  // namespace tv
