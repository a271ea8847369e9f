// The netCDF writer's entry: creates the output, defines every axis, grid and
// data variable, then writes all values and closes the file.
//
// The output is written under a temporary name in its own directory and
// put in place only when it is complete, so an old output survives any
// failure and no half-written file ever stands under the output name.
#include "output/netcdf_writer.h"

#include <fcntl.h>
#include <netcdfcpp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cf/cf_attributes.h"
#include "cf/cf_forecast.h"
#include "cf/cf_grids.h"
#include "cf/cf_level_kinds.h"
#include "cf/cf_levels.h"
#include "cf/cf_sections.h"
#include "cf/cf_time.h"
#include "cf/cf_values.h"
#include "grouping/cf_order.h"
#include "output/scratch_directory.h"
#include "output/temporary_name.h"
#include "output/zarr_store.h"
#include "writer/axis_collection.h"
#include "writer/chunk_output.h"
#include "writer/data_variables.h"
#include "writer/direct_data.h"
#include "writer/field_data.h"
#include "writer/horizontal_axes.h"
#include "writer/nc_checked.h"
#include "writer/output_format.h"
#include "writer/scratch_file.h"
#include "writer/time_axes.h"
#include "writer/worker_threads.h"
#include "writer/z_axes.h"

namespace tv {

namespace {

// The size of the library's blocks of file I/O. Its default, the file
// system's block of a few KiB, costs a read and a write call, with seeks,
// every few KiB of data; much larger blocks fall out of the processor's
// caches between the library's conversion and the write.
constexpr std::size_t kIoBlockBytes = 64 * 1024;

// undelivered: a record's values could not be delivered, and problem says why.
// not_created: the output could not be created.
enum class Outcome { written, too_large_for_format, failed, undelivered, not_created };

// The axes, grids and per-group state that the writer makes of the field
// list.
struct CollectedAxes {
  std::vector<TimeAxis> time_axes;
  std::vector<OutputGrid> grids;
  std::vector<ZAxis> z_axes;
  GroupOutputs outputs;
  // With the CF option:
  std::vector<CfTimeKind> time_kinds;
  std::vector<CfGridAxes> cf_grids;
};

// What an output is made of: its name, the groups in the order their records
// are written, and what the caller gives for them.
struct OutputContent {
  const std::string& output_path;
  const FieldList& groups;
  const ModelDate& reference_date;
  const VariableMetadata& metadata;
  const GlobalAttributeSet& global_attributes;
  PackingMode mode;
  const FieldSource& source;
  const WriterOptions& options;
};

// What writing the data variables' values needs once they are defined:
// their packing, and on the direct paths what the values are written into
// once the library has closed the file.
struct DirectValues {
  std::vector<PackingParameters> packing;
  std::vector<int> variable_ids;
  std::vector<RecordCoordinate> record_coordinates;
  std::vector<ChunkedVariable> chunked;
};

// One try of an output format: the file, its format, the library's error
// state and the path the data take.
struct Attempt {
  NcFile& file;
  NcFile::FileFormat format;
  NcError& errors;
  DataPath data_path;
};

bool write_data(NcFile& file, const FieldList& field_list, const GroupOutputs& outputs,
                PackingMode mode, const std::vector<PackingParameters>& packing,
                const FieldSource& source, const DoubleValueSource* doubles, std::string& problem) {
  if (mode == 1) return write_packed_data(file, field_list, outputs, packing, source, &problem);
  if (mode == 2) {
    return write_block_packed_data(file, field_list, outputs, packing, source, &problem);
  }
  return write_float_data(file, field_list, outputs, source, &problem, doubles);
}

// The 64-bit values the options ask for; null when they ask for none.
const DoubleValueSource* doubles_of(const WriterOptions& options) {
  return options.doubles.deliver != nullptr ? &options.doubles : nullptr;
}

// A failure with the line of a failed delivery is that delivery's.
Outcome failure(const std::string& problem) {
  return problem.empty() ? Outcome::failed : Outcome::undelivered;
}

// The record variables' pending values on the direct path: the record
// coordinates are kept to go out with the records' data, where the library
// would write a block for every record; any other record variable is put
// through the library.
bool take_record_values(const PendingValues& pending,
                        std::vector<RecordCoordinate>& record_coordinates) {
  record_coordinates.clear();
  for (const VariableValues& values : pending.coordinates) {
    if (values.variable == nullptr) return false;
    NcVar& variable = *values.variable;
    const NcDim* first = variable.num_dims() >= 1 ? variable.get_dim(0) : nullptr;
    if (first == nullptr || !first->is_unlimited()) continue;  // put with the fixed values
    const std::vector<float>& data = values.data();
    if (variable.num_dims() == 1 && static_cast<int>(variable.type()) == NC_FLOAT &&
        values.counts.size() == 1 && values.counts[0] == static_cast<long>(data.size())) {
      record_coordinates.push_back({variable.id(), data});
      continue;
    }
    if (!put_values(values)) return false;
  }
  return true;
}

// The line of a global attribute the library refused, with the library's
// reason when it gave one.
std::string refused_attribute_problem(const std::string& unwritable, const std::string& name,
                                      int status) {
  return unwritable + "the netCDF library refused the global attribute '" + name + "'" +
         (status != NC_NOERR ? std::string(" (") + nc_strerror(status) + ")" : "") + ".";
}

// The line of an output with more variables or dimensions than the legacy
// interface holds in a file (NC_MAX_VARS and NC_MAX_DIMS).
std::string too_many_variables_problem(const std::string& unwritable, std::size_t variables) {
  return unwritable + "its " + std::to_string(variables) +
         " variables and their axes need more than the " + std::to_string(NC_MAX_VARS) +
         " variables or " + std::to_string(NC_MAX_DIMS) +
         " dimensions that a netCDF file can hold here.";
}

// Everything is defined before define mode is left once. Then the values go
// out front to back: each coordinate variable outside the record section in
// one put, the data, and last the record time axis. On the direct path the
// data and the record time axis are left out, to be written once the
// library has closed the file; then direct keeps what that needs.
Outcome fill_output(const Attempt& attempt, const OutputContent& content, CollectedAxes& axes,
                    std::string& problem, DirectValues& direct) {
  NcFile& file = attempt.file;
  const FieldList& field_list = content.groups;
  const ModelDate& reference_date = content.reference_date;
  const VariableMetadata& metadata = content.metadata;
  const PackingMode mode = content.mode;
  const FieldSource& source = content.source;
  const WriterOptions& options = content.options;
  std::vector<PackingParameters>& packing = direct.packing;
  // Every cell is written explicitly, so prefilling would write the data twice.
  if (!file.set_fill(NcFile::NoFill)) return Outcome::failed;

  PendingValues pending;
  CfPending cf_pending;
  std::vector<CfRename> renames;
  std::vector<CfSectionCoordinates> section_coordinates;
  const CfDefinition cf_definition{options.naming};
  const CfDefinition* cf = options.cf ? &cf_definition : nullptr;
  const bool time_axes_written =
      options.cf
          ? write_cf_time_axes(file, axes.time_axes, axes.time_kinds, reference_date, cf_pending)
          : write_time_axes(file, axes.time_axes, reference_date, pending);
  const std::string unwritable =
      "Error: Output file: " + content.output_path + " could not be written: ";
  std::string refused_record;
  if (!write_global_attributes(file, content.global_attributes, refused_record)) {
    if (options.precise_messages && !refused_record.empty()) {
      problem = refused_attribute_problem(unwritable, refused_record, attempt.errors.get_err());
    }
    return failure(problem);
  }
  if (!time_axes_written ||
      !write_z_axes(file, axes.z_axes, metadata, pending, options.cf ? &kCfNoLevel : nullptr) ||
      !write_horizontal_axes(
          file, axes.grids, mode, pending, options.cf ? is_cf_section : nullptr,
          options.cf ? TrueCoordinateArrays::left_out : TrueCoordinateArrays::written) ||
      (options.cf && !write_cf_section_axes(file, axes.grids, field_list, axes.outputs, source,
                                            mode, cf_pending, renames, section_coordinates)) ||
      !define_data_variables(file, field_list, axes.outputs, metadata, mode, packing, source,
                             &problem, cf, doubles_of(options))) {
    if (problem.empty() && options.precise_messages &&
        (file.num_vars() >= NC_MAX_VARS || file.num_dims() >= NC_MAX_DIMS)) {
      problem = too_many_variables_problem(unwritable, field_list.size());
    }
    return failure(problem);
  }
  if (!define_data_chunking(file, attempt.format, axes.outputs, deflate_level(options))) {
    return Outcome::failed;
  }
  if (options.cf &&
      (!add_cf_global_attributes(file, options) ||
       !add_cf_variable_attributes(file, field_list, axes.outputs, axes.time_kinds, source) ||
       !add_cf_level_attributes(file, axes.z_axes) ||
       !define_forecast_coordinates(file, axes.time_axes, axes.time_kinds, reference_date,
                                    field_list, axes.outputs, source, cf_pending) ||
       !define_hybrid_terms(file, axes.z_axes, field_list, axes.outputs, source, cf_pending) ||
       !define_grid_bounds(file, axes.grids, axes.cf_grids, mode, cf_pending) ||
       !name_section_coordinates(file, axes.outputs, section_coordinates) ||
       !rename_cf_dimensions(file, renames))) {
    return Outcome::failed;
  }
  std::size_t record_count = 0;
  for (const TimeAxis& axis : axes.time_axes)
    record_count = std::max(record_count, axis.times.size());
  if (!define_variable_compression(file.id(), attempt.format, record_count,
                                   deflate_level(options))) {
    return Outcome::failed;
  }
  // Leaving define mode lays the variables out; the format's size limits
  // are checked there, before any value is written.
  if (!file.data_mode()) {
    return attempt.errors.get_err() == NC_EVARSIZE ? Outcome::too_large_for_format
                                                   : Outcome::failed;
  }
  if (attempt.data_path == DataPath::direct && is_netcdf4(attempt.format)) {
    // Everything but the data variables' values goes through the library.
    return put_fixed_values(pending) && put_record_values(pending) &&
                   put_cf_values(file, cf_pending) &&
                   chunked_variables(file, field_list, axes.outputs, direct.chunked)
               ? Outcome::written
               : Outcome::failed;
  }
  if (attempt.data_path == DataPath::direct) {
    direct.variable_ids.clear();
    for (const GroupOutput& output : axes.outputs) {
      if (output.nc_variable == nullptr) return Outcome::failed;
      direct.variable_ids.push_back(output.nc_variable->id());
    }
    return put_fixed_values(pending) && take_record_values(pending, direct.record_coordinates) &&
                   put_cf_values(file, cf_pending)
               ? Outcome::written
               : Outcome::failed;
  }
  if (!put_fixed_values(pending) ||
      !write_data(file, field_list, axes.outputs, mode, packing, source, doubles_of(options),
                  problem) ||
      !put_record_values(pending) || !put_cf_values(file, cf_pending)) {
    return failure(problem);
  }
  return Outcome::written;
}

// The file (or Zarr store) under its temporary name; removed unless it was
// renamed into place.
struct TemporaryOutput {
  std::string path;
  bool store = false;
  bool kept = false;
  ~TemporaryOutput() {
    if (kept || path.empty()) return;
    if (store) {
      remove_zarr_store(path);
    } else {
      std::remove(path.c_str());
    }
  }
};

bool is_directory(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Puts the complete output under its name in one step. An old output is
// exchanged with it and then removed: renaming over an existing file makes
// some file systems (ext4's safeguard for replaced files) write the new
// file's data back at once, which costs about as long as writing it, while
// an exchange of two names does not. Where the exchange is refused (no old
// output, or a file system or kernel without it) a rename does the same.
bool put_in_place(const std::string& temporary_path, const std::string& output_path) {
  if (renameat2(AT_FDCWD, temporary_path.c_str(), AT_FDCWD, output_path.c_str(), RENAME_EXCHANGE) ==
      0) {
    // The old output now stands under the temporary name. A directory
    // that took the output's name since it was checked is given it back,
    // as a rename would have refused to replace it.
    struct stat old_output;
    if (lstat(temporary_path.c_str(), &old_output) == 0 && S_ISDIR(old_output.st_mode)) {
      renameat2(AT_FDCWD, temporary_path.c_str(), AT_FDCWD, output_path.c_str(), RENAME_EXCHANGE);
      return false;
    }
    std::remove(temporary_path.c_str());
    return true;
  }
  return std::rename(temporary_path.c_str(), output_path.c_str()) == 0;
}

// A complete Zarr store put under its name: an old store there is exchanged
// with it and then removed; anything else there is left alone.
bool put_store_in_place(const std::string& temporary_path, const std::string& output_path) {
  struct stat old_output;
  if (lstat(output_path.c_str(), &old_output) != 0) {
    return std::rename(temporary_path.c_str(), output_path.c_str()) == 0;
  }
  if (!is_zarr_store(output_path)) return false;
  if (renameat2(AT_FDCWD, temporary_path.c_str(), AT_FDCWD, output_path.c_str(), RENAME_EXCHANGE) !=
      0) {
    return false;
  }
  remove_zarr_store(temporary_path);
  return true;
}

// After the line of a failure of talvern_convert, the reason the system or
// the netCDF library gave, as a line of its own: status is the netCDF
// library's (a system error number when positive), 0 when none is known.
void report_cause(const std::string& output_path, int status, const WriterOptions& options) {
  if (!options.precise_messages || status == 0) return;
  const char* reason = status > 0 ? std::strerror(status) : nc_strerror(status);
  std::fprintf(stderr, "talvern: %s: %s\n", output_path.c_str(), reason);
}

void report_cannot_open(const std::string& output_path, const WriterOptions& options,
                        int status = 0) {
  std::fprintf(stderr, "Error: Output file: %s already exists or could not be opened.\n",
               output_path.c_str());
  report_cause(output_path, status, options);
}

void report_cannot_write(const std::string& output_path, const WriterOptions& options,
                         int status = 0) {
  std::fprintf(stderr, "Error: Output file: %s could not be written.\n", output_path.c_str());
  report_cause(output_path, status, options);
}

// The axes, grids and per-group state of the groups, made once the first
// output exists and kept for a second attempt.
CollectedAxes collect_axes(const OutputContent& content) {
  const FieldList& groups = content.groups;
  CollectedAxes axes;
  axes.time_axes = collect_time_axes(groups, axes.outputs);
  axes.grids = collect_grids(groups, axes.outputs);
  axes.z_axes = collect_z_axes(groups, axes.outputs);
  if (content.options.cf) {
    axes.time_kinds = cf_time_kinds(axes.time_axes, groups, axes.outputs);
    axes.cf_grids = cf_grid_axes(axes.grids, groups, axes.outputs, content.source);
  }
  return axes;
}

// What the tries of the formats share: the library's error state, the axes
// collected once, the line of a failed delivery and the values kept for the
// direct paths.
struct Writing {
  // The interface's default ends the process on an error; every result is
  // checked here instead. Restored when the writing ends.
  NcError errors{NcError::silent_nonfatal};
  std::optional<CollectedAxes> axes;
  std::string problem;
  DirectValues direct;
  std::vector<ExactAttribute> exact_attributes;  // of a Zarr store
};

// One format's output under its temporary name; removed unless it is put in
// place. failure_status: the cause of a failure, when known.
struct FormatTry {
  NcFile::FileFormat format;
  DataPath data_path = DataPath::library;
  ScratchDirectory directory;  // of a Zarr store; removed after the store
  TemporaryOutput temporary;
  ScratchFile scratch;
  int failure_status = 0;
};

// Creates the output under its temporary name and fills it through the
// library, then closes it. not_created when it could not be created, with
// failure_status the cause.
Outcome write_through_library(const OutputContent& content, Writing& writing, FormatTry& attempt) {
  const bool store = content.options.format == OutputFormat::zarr;
  // A file already under the name was left by an earlier process that had
  // this process's id.
  attempt.temporary.path = temporary_output_name(content.output_path, getpid());
  attempt.temporary.store = store;
  if (store) {
    // The store is written inside a directory nobody else can write in,
    // reached through its descriptor.
    if (!make_scratch_directory(attempt.temporary.path, kStoreInScratch, attempt.directory)) {
      attempt.temporary.path.clear();
      attempt.failure_status = errno;
      return Outcome::not_created;
    }
    attempt.temporary.path = held_store_name(attempt.directory);
  } else {
    std::remove(attempt.temporary.path.c_str());
  }
  bool name_taken = false;
  int status = 0;
  const std::string created = store ? zarr_url(attempt.temporary.path) : attempt.temporary.path;
  std::unique_ptr<NcFile> file =
      created.empty() ? nullptr
                      : create_output(created, attempt.format, kIoBlockBytes, writing.errors,
                                      name_taken, attempt.scratch, status);
  if (file == nullptr) {
    // A creation that fails on a full disk leaves the empty file it made; a
    // name another process took in the meantime is not ours.
    if (name_taken) attempt.temporary.path.clear();
    attempt.failure_status = status;
    return Outcome::not_created;
  }
  // A level asked for that the store cannot have is said once.
  if (store && content.options.deflate > 0 && !deflate_available(*file)) {
    std::fputs(
        "talvern: warning: the netCDF library has no deflate filter for Zarr stores; the "
        "store is written uncompressed\n",
        stderr);
  }
  // Collected once the output exists, and kept for a second attempt.
  if (!writing.axes) writing.axes = collect_axes(content);
  Outcome outcome = fill_output({*file, attempt.format, writing.errors, attempt.data_path}, content,
                                *writing.axes, writing.problem, writing.direct);
  // Closing writes the library's last buffered block but ignores a failure
  // of that write, so the block is written here first, where a failure (a
  // full disk, say) is reported.
  if (outcome == Outcome::written && !file->sync()) outcome = Outcome::failed;
  if (outcome == Outcome::written && store) {
    writing.exact_attributes = exact_real_attributes(file->id());
  }
  if (!file->close() && outcome == Outcome::written) outcome = Outcome::failed;
  if (outcome == Outcome::failed) attempt.failure_status = writing.errors.get_err();
  return outcome;
}

// On the direct paths, the data variables' values written into the file
// the library has closed.
Outcome write_direct_data(const OutputContent& content, Writing& writing, FormatTry& attempt) {
  DirectValues& direct = writing.direct;
  Outcome outcome = Outcome::written;
  if (is_netcdf4(attempt.format)) {
    // The library has defined and filled the file but for the data
    // variables' chunks.
    ChunkOutput output;
    // Opened by the held file's name, never by the scratch name.
    if (!output.open(held_file_name(attempt.scratch, attempt.temporary.path), direct.chunked,
                     deflate_level(content.options), worker_threads(content.options.threads)) ||
        !write_data_in_chunks(output, content.groups, direct.chunked, content.mode, direct.packing,
                              content.source, &writing.problem)) {
      outcome = failure(writing.problem);
    }
    if (!output.finish() && outcome == Outcome::written) outcome = Outcome::failed;
    return outcome;
  }
  // The library has written the header and the coordinates and sized the
  // file; only the data variables' values are missing.
  DirectOutput output;
  if (!output.open(attempt.scratch.fd) ||
      !write_data_directly(output, content.groups, direct.variable_ids, content.mode,
                           direct.packing, content.source, &writing.problem,
                           direct.record_coordinates)) {
    outcome = failure(writing.problem);
  }
  if (!output.finish() && outcome == Outcome::written) outcome = Outcome::failed;
  if (outcome == Outcome::failed) attempt.failure_status = output.error_number();
  return outcome;
}

// One format's output written whole under its temporary name.
Outcome write_in_format(const OutputContent& content, Writing& writing, FormatTry& attempt) {
  Outcome outcome = write_through_library(content, writing, attempt);
  if (outcome == Outcome::written && attempt.data_path == DataPath::direct) {
    outcome = write_direct_data(content, writing, attempt);
  }
  if (outcome == Outcome::written && attempt.temporary.store &&
      (!mark_scalar_arrays(attempt.temporary.path) ||
       !write_exact_attributes(attempt.temporary.path, writing.exact_attributes))) {
    outcome = Outcome::failed;
  }
  return outcome;
}

// The complete output put under its name; 0, or 1 after its line.
int put_output_in_place(const OutputContent& content, FormatTry& attempt) {
  const std::string& output_path = content.output_path;
  // Another file put under the scratch name since it was created is neither
  // filled nor put in place.
  keep_mode_of_replaced(attempt.scratch, output_path);
  const bool store = attempt.temporary.store;
  if (store ? !store_still_held(attempt.directory)
            : !still_named(attempt.scratch, attempt.temporary.path)) {
    report_cannot_write(output_path, content.options, EEXIST);
    return 1;
  }
  if (store ? !put_store_in_place(attempt.temporary.path, output_path)
            : !put_in_place(attempt.temporary.path, output_path)) {
    report_cannot_open(output_path, content.options, errno);
    return 1;
  }
  attempt.temporary.kept = true;
  return 0;
}

// write_netcdf_file for groups whose records stand in the order of the
// options: under the CF option the CF order, from which the axes are taken.
int write_ordered_groups(const OutputContent& content) {
  const std::string& output_path = content.output_path;
  const WriterOptions& options = content.options;
  Writing writing;

  const bool store = options.format == OutputFormat::zarr;
  if (store ? is_directory(output_path) && !is_zarr_store(output_path)
            : is_directory(output_path)) {
    report_cannot_open(output_path, options, EISDIR);
    return 1;
  }

  // By default the classic format unless the output exceeds its limits; then
  // the 64-bit-offset variant, which every current netCDF reader understands.
  const std::vector<NcFile::FileFormat> formats = formats_to_try(options.format);
  for (NcFile::FileFormat format : formats) {
    FormatTry attempt;
    attempt.format = format;
    // Zarr stores and doubles are written only through the library.
    attempt.data_path =
        store || doubles_of(options) != nullptr ? DataPath::library : options.data_path;
    const Outcome outcome = write_in_format(content, writing, attempt);
    if (outcome == Outcome::not_created) {
      report_cannot_open(output_path, options, attempt.failure_status);
      return 1;
    }
    if (outcome == Outcome::too_large_for_format && format != formats.back()) continue;
    if (outcome == Outcome::undelivered) {
      std::fprintf(stderr, "%s\n", writing.problem.c_str());
      return 1;
    }
    if (outcome != Outcome::written) {
      report_cannot_write(output_path, options, attempt.failure_status);
      return 1;
    }
    return put_output_in_place(content, attempt);
  }
  report_cannot_write(output_path, options);
  return 1;
}

}  // namespace

int write_netcdf_file(const std::string& output_path, const FieldList& field_list,
                      const ModelDate& reference_date, const VariableMetadata& metadata,
                      const GlobalAttributeSet& global_attributes, PackingMode mode,
                      const FieldSource& source, const WriterOptions& options) {
  return write_ordered_groups({output_path, field_list, reference_date, metadata, global_attributes,
                               mode, source, options});
}

}  // namespace tv
