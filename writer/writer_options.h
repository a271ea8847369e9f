// What a caller can ask of the writer beyond the default output: the CF
// additions and the file format. The defaults give the default output.
#pragma once

#include <string>

#include "grouping/field_selection.h"
#include "writer/cf_names.h"
#include "writer/field_values.h"

namespace tv {

// zarr: a Zarr store, a directory, written through the netCDF library's
// NCZarr support.
enum class OutputFormat { classic, offset64, netcdf4, netcdf4_classic, zarr };

// How the data variables' values reach the file. The library's own put
// calls are the reference. In a classic or 64-bit-offset file the direct
// path writes the same bytes itself at the offsets the library chose,
// without the library's value-by-value conversion and its copies; in a
// netCDF-4 file it compresses the chunks on a pool of threads and writes
// them already compressed, the values, chunks and filters those the
// library's path gives.
enum class DataPath { direct, library };

struct WriterOptions {
  // CF attributes, bounds and coordinates added to the output.
  bool cf = false;
  // classic: the classic format, or its 64-bit-offset variant when the
  // output exceeds the classic limits.
  OutputFormat format = OutputFormat::classic;
  // Deflate level 0..9 of the netCDF-4 formats; below 0: level 1.
  int deflate = -1;
  // Threads that compress the netCDF-4 formats' chunks; 0: as
  // compression_threads decides (the environment, else every processor).
  int threads = 0;
  // With cf: the command recorded in "history" after the conversion's time;
  // empty: the library's own call is named.
  std::string history;
  // With cf: how the data variables are named.
  VariableNaming naming = VariableNaming::field;
  // talvern_convert's runs: a failure's line names its cause where the
  // classic line of talvern would only say that a file failed.
  bool precise_messages = false;
  // The fields converted and how their values are changed.
  FieldChoices choices;
  // Not empty: a variable with a field that holds 64-bit reals is written
  // as doubles, from these values (mode 0 only).
  DoubleValueSource doubles;
  // Only the tests choose the library's path, to compare the two.
  DataPath data_path = DataPath::direct;
};

}  // namespace tv
