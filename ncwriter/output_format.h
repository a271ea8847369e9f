// The output's file format: the formats a conversion tries, and the
// compression and chunking of the data variables in the netCDF-4 formats.
#pragma once

#include <netcdfcpp.h>

#include <vector>

#include "ncwriter/writer_options.h"
#include "umfile/field_list.h"

namespace tv {

// The formats to try in order: classic falls back to 64-bit offsets when the
// output exceeds the classic limits; every other format stands alone.
std::vector<NcFile::FileFormat> formats_to_try(OutputFormat format);

bool is_netcdf4(NcFile::FileFormat format);

// The deflate level of options, clamped to 0..9, 1 when not given.
int deflate_level(const WriterOptions& options);

// In a netCDF-4 file: each group's variable in chunks of one field (one
// time, one level, the whole grid), shuffled and deflated at level (no
// deflation at level 0). Nothing in the other formats. False when a netCDF
// call fails.
bool define_data_chunking(NcFile& file, NcFile::FileFormat format, const FieldList& field_list,
                          int level);

}  // namespace tv
