// The output's file format, and the chunks and compression of the data
// variables in the netCDF-4 formats.
#include "writer/output_format.h"

#include <netcdf.h>
#include <netcdf_filter.h>

#include <algorithm>
#include <cstdio>

namespace tv {

std::vector<NcFile::FileFormat> formats_to_try(OutputFormat format) {
  switch (format) {
    case OutputFormat::offset64:
      return {NcFile::Offset64Bits};
    case OutputFormat::netcdf4:
      return {NcFile::Netcdf4};
    case OutputFormat::netcdf4_classic:
      return {NcFile::Netcdf4Classic};
    case OutputFormat::zarr:
      // A Zarr store holds the netCDF-4 data model.
      return {NcFile::Netcdf4};
    case OutputFormat::classic:
      break;
  }
  return {NcFile::Classic, NcFile::Offset64Bits};
}

bool is_netcdf4(NcFile::FileFormat format) {
  return format == NcFile::Netcdf4 || format == NcFile::Netcdf4Classic;
}

std::unique_ptr<NcFile> create_output(const std::string& path, NcFile::FileFormat format,
                                      std::size_t buffer_bytes, NcError& errors, bool& name_taken) {
  name_taken = false;
  std::unique_ptr<NcFile> file;
  if (is_netcdf4(format)) {
    int mode = NC_NETCDF4 | NC_NOCLOBBER;
    if (format == NcFile::Netcdf4Classic) mode |= NC_CLASSIC_MODEL;
    int id = -1;
    const int status = nc_create(path.c_str(), mode, &id);
    if (status != NC_NOERR) {
      name_taken = status == NC_EEXIST;
      return nullptr;
    }
    if (nc_close(id) != NC_NOERR) {
      std::remove(path.c_str());
      return nullptr;
    }
    file = std::make_unique<NcFile>(path.c_str(), NcFile::Write);
    if (!file->is_valid()) {
      file.reset();
      std::remove(path.c_str());
    }
    return file;
  }
  file = std::make_unique<NcFile>(path.c_str(), NcFile::New, &buffer_bytes, 0, format);
  if (!file->is_valid()) {
    name_taken = errors.get_err() == NC_EEXIST;
    file.reset();
  }
  return file;
}

bool deflate_available(NcFile& file) {
  return nc_inq_filter_avail(file.id(), H5Z_FILTER_DEFLATE) == NC_NOERR &&
         nc_inq_filter_avail(file.id(), H5Z_FILTER_SHUFFLE) == NC_NOERR;
}

int deflate_level(const WriterOptions& options) {
  if (options.deflate < 0) return 1;
  return std::min(options.deflate, 9);
}

bool define_data_chunking(NcFile& file, NcFile::FileFormat format, const GroupOutputs& outputs,
                          int level) {
  if (!is_netcdf4(format)) return true;
  for (const GroupOutput& output : outputs) {
    NcVar* variable = output.nc_variable;
    if (variable == nullptr || variable->num_dims() != 4) return false;
    // One chunk per field: a field is written, and usually read, whole.
    size_t chunk[4] = {1, 1, 1, 1};
    for (int d = 2; d < 4; ++d) {
      const long length = variable->get_dim(d)->size();
      chunk[d] = static_cast<size_t>(std::max(1L, length));
    }
    if (nc_def_var_chunking(file.id(), variable->id(), NC_CHUNKED, chunk) != NC_NOERR) {
      return false;
    }
    if (level > 0 && deflate_available(file) &&
        nc_def_var_deflate(file.id(), variable->id(), 1, 1, level) != NC_NOERR) {
      return false;
    }
  }
  return true;
}

bool define_variable_compression(int file_id, NcFile::FileFormat format, std::size_t record_count,
                                 int level) {
  if (!is_netcdf4(format) || level <= 0) return true;
  // A Zarr store without the netCDF library's filters is not compressed.
  if (nc_inq_filter_avail(file_id, H5Z_FILTER_DEFLATE) != NC_NOERR) return true;
  // Smaller variables gain less from compression than their filters cost.
  constexpr std::size_t kSmallest = 1000;
  int variable_count = 0;
  int unlimited = -1;
  if (nc_inq_nvars(file_id, &variable_count) != NC_NOERR ||
      nc_inq_unlimdim(file_id, &unlimited) != NC_NOERR) {
    return false;
  }
  for (int v = 0; v < variable_count; ++v) {
    int shuffled = 0;
    int deflated = 0;
    int current = 0;
    int rank = 0;
    int dimensions[NC_MAX_VAR_DIMS];
    if (nc_inq_var_deflate(file_id, v, &shuffled, &deflated, &current) != NC_NOERR ||
        nc_inq_varndims(file_id, v, &rank) != NC_NOERR || rank > NC_MAX_VAR_DIMS ||
        nc_inq_vardimid(file_id, v, dimensions) != NC_NOERR) {
      return false;
    }
    if (deflated != 0 || rank == 0) continue;
    std::size_t values = 1;
    for (int d = 0; d < rank; ++d) {
      std::size_t length = 0;
      if (nc_inq_dimlen(file_id, dimensions[d], &length) != NC_NOERR) return false;
      values *= dimensions[d] == unlimited ? record_count : length;
    }
    if (values < kSmallest) continue;
    if (nc_def_var_deflate(file_id, v, 1, 1, level) != NC_NOERR) return false;
  }
  return true;
}

}  // namespace tv
