// The netCDF writer's entry: creates the output, defines every axis, grid and
// data variable, then writes all values and closes the file.
#include "ncwriter/netcdf_writer.h"

#include <netcdfcpp.h>

#include <cstdio>
#include <vector>

#include "ncwriter/axis_collection.h"
#include "ncwriter/data_variables.h"
#include "ncwriter/field_data.h"
#include "ncwriter/horizontal_axes.h"
#include "ncwriter/nc_checked.h"
#include "ncwriter/time_axes.h"
#include "ncwriter/z_axes.h"

namespace tv {

namespace {

bool write_data(NcFile& file, const FieldList& field_list, PackingMode mode,
                const std::vector<PackingParameters>& packing) {
  if (mode == 1) return write_packed_data(file, field_list, packing);
  if (mode == 2) return write_block_packed_data(file, field_list, packing);
  return write_float_data(file, field_list);
}

// Everything is defined before define mode is left once; then each
// coordinate variable gets its values in one put, and the data follow.
bool fill_output(NcFile& file, FieldList& field_list, const ModelDate& reference_date,
                 const VariableMetadata& metadata, const GlobalAttributeSet& global_attributes,
                 PackingMode mode) {
  // Every cell is written explicitly, so prefilling would write the data twice.
  if (!file.set_fill(NcFile::NoFill)) return false;

  const std::vector<TimeAxis> time_axes = collect_time_axes(field_list);
  std::vector<GridSpec> grids = collect_grids(field_list);
  const std::vector<ZAxis> z_axes = collect_z_axes(field_list);

  PendingValues pending;
  std::vector<PackingParameters> packing;
  if (!write_global_attributes(file, global_attributes) ||
      !write_time_axes(file, time_axes, reference_date, pending) ||
      !write_z_axes(file, z_axes, metadata, pending) ||
      !write_horizontal_axes(file, grids, mode, pending) ||
      !define_data_variables(file, field_list, metadata, mode, packing)) {
    return false;
  }
  if (!file.data_mode() || !put_pending_values(pending)) return false;
  return write_data(file, field_list, mode, packing);
}

}  // namespace

int write_netcdf_file(const std::string& output_path, FieldList& field_list,
                      const ModelDate& reference_date, const VariableMetadata& metadata,
                      const GlobalAttributeSet& global_attributes, PackingMode mode) {
  // The interface's default ends the process on an error; every result is
  // checked here instead. Restored on every return.
  NcError silent(NcError::silent_nonfatal);

  std::remove(output_path.c_str());  // a missing old output is normal
  bool written = false;
  try {
    NcFile file(output_path.c_str(), NcFile::New, nullptr, 0, NcFile::Classic);
    if (!file.is_valid()) {
      std::fprintf(stderr, "Error: Output file: %s already exists or could not be opened.\n",
                   output_path.c_str());
      return 1;
    }
    written = fill_output(file, field_list, reference_date, metadata, global_attributes, mode);
    written = file.close() && written;
  } catch (...) {
    // The file is closed by now; an incomplete output is not left behind.
    std::remove(output_path.c_str());
    throw;
  }
  if (!written) {
    std::fprintf(stderr, "Error: Output file: %s could not be written.\n", output_path.c_str());
    std::remove(output_path.c_str());
    return 1;
  }
  return 0;
}

}  // namespace tv
