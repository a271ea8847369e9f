// The output's file format: the formats a conversion tries, and the
// compression and chunking of the data variables in the netCDF-4 formats.
#pragma once

#include <netcdfcpp.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "writer/group_output.h"
#include "writer/scratch_file.h"
#include "writer/writer_options.h"

namespace tv {

// The formats to try in order: classic falls back to 64-bit offsets when the
// output exceeds the classic limits; every other format stands alone.
std::vector<NcFile::FileFormat> formats_to_try(OutputFormat format);

bool is_netcdf4(NcFile::FileFormat format);

// A new file at path in format, in define mode; nullptr when it cannot be
// created, with name_taken set when a file of that name exists. The legacy
// interface creates only the netCDF-3 formats (it ignores the netCDF-4 ones),
// so a netCDF-4 file is created through the C interface and then opened.
// The new file is held in scratch from its creation on (see scratch_file.h);
// a file that cannot be held is refused like one that cannot be created.
// On failure status holds the netCDF library's status: the system's error
// number when positive, the library's own below 0.
std::unique_ptr<NcFile> create_output(const std::string& path, NcFile::FileFormat format,
                                      std::size_t buffer_bytes, NcError& errors, bool& name_taken,
                                      ScratchFile& scratch, int& status);

// Whether the file's format can deflate and shuffle: always for netCDF-4
// files, for Zarr stores only where the netCDF library has the filters.
bool deflate_available(NcFile& file);

// The deflate level of options, clamped to 0..9, 1 when not given.
int deflate_level(const WriterOptions& options);

// In a netCDF-4 file: each group's variable in chunks of one field (one
// time, one level, the whole grid), shuffled and deflated at level (no
// deflation at level 0, nor where deflate_available says no). Nothing in
// the other formats. False when a netCDF
// call fails.
bool define_data_chunking(NcFile& file, NcFile::FileFormat format, const GroupOutputs& outputs,
                          int level);

// In a netCDF-4 file at a level above 0: every variable not yet deflated
// that holds at least 1,000 values (coordinates and bounds; its records
// counted as record_count) shuffled and deflated at level, in the
// library's own chunks. Nothing in the other formats. False when a netCDF
// call fails.
bool define_variable_compression(int file_id, NcFile::FileFormat format, std::size_t record_count,
                                 int level);

}  // namespace tv
