// The output's file format, and the chunks and compression of the data
// variables in the netCDF-4 formats.
#include "writer/output_format.h"

#include <fcntl.h>
#include <netcdf.h>
#include <netcdf_filter.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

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

namespace {

// Why the legacy interface could not create a classic file at path, whose
// name was free: its constructor restores the library's last status before
// it returns, so the system is asked again, the way the library creates a
// file. An empty file of ours left under the name is one the library made
// and could not write its header into; name_taken tells whether another
// process's file stands there instead.
int creation_failure(const std::string& path, bool& name_taken) {
  struct stat left;
  if (lstat(path.c_str(), &left) == 0) {
    name_taken = !S_ISREG(left.st_mode) || left.st_size != 0 || left.st_uid != geteuid() ||
                 left.st_nlink != 1;
    if (name_taken) return EEXIST;
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno;
    const char magic[4] = {'C', 'D', 'F', 1};
    const ssize_t written = ::write(fd, magic, sizeof magic);
    const int error = written < 0 ? errno : written < 4 ? ENOSPC : 0;
    ::close(fd);
    return error;
  }
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    name_taken = errno == EEXIST;
    return errno;
  }
  ::close(fd);
  std::remove(path.c_str());
  return 0;
}

}  // namespace

std::unique_ptr<NcFile> create_output(const std::string& path, NcFile::FileFormat format,
                                      std::size_t buffer_bytes, NcError& errors, bool& name_taken,
                                      ScratchFile& scratch, int& status) {
  name_taken = false;
  status = 0;
  std::unique_ptr<NcFile> file;
  if (is_netcdf4(format)) {
    int mode = NC_NETCDF4 | NC_NOCLOBBER;
    if (format == NcFile::Netcdf4Classic) mode |= NC_CLASSIC_MODEL;
    int id = -1;
    status = nc_create(path.c_str(), mode, &id);
    if (status != NC_NOERR) {
      name_taken = status == NC_EEXIST;
      return nullptr;
    }
    // A store named by a URL is a directory of the library's making, with
    // no one file to hold.
    const bool one_file = path.find("://") == std::string::npos;
    const bool held = !one_file || hold_created_file(path, scratch);
    if (!held) status = errno;
    const int closed = nc_close(id);
    if (closed != NC_NOERR || !held) {
      if (held) status = closed;
      std::remove(path.c_str());
      return nullptr;
    }
    // The legacy interface only opens by name. The name of the held
    // descriptor in /proc always leads to the held file, whatever stands
    // under the scratch name by now; without /proc the name is checked
    // against the held file once the file is open.
    const std::string held_name = one_file ? held_file_name(scratch, path) : path;
    const bool by_descriptor = held_name != path;
    file =
        std::make_unique<NcFile>(by_descriptor ? held_name.c_str() : path.c_str(), NcFile::Write);
    if (!file->is_valid() || (one_file && !by_descriptor && !still_named(scratch, path))) {
      status = file->is_valid() ? EEXIST : errors.get_err();
      file.reset();
      std::remove(path.c_str());
    }
    return file;
  }
  file = std::make_unique<NcFile>(path.c_str(), NcFile::New, &buffer_bytes, 0, format);
  if (!file->is_valid()) {
    file.reset();
    status = creation_failure(path, name_taken);
    return file;
  }
  if (!hold_created_file(path, scratch)) {
    status = errno;
    file.reset();
    std::remove(path.c_str());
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
