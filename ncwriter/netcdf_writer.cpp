// The netCDF writer's entry: creates the output, defines every axis, grid and
// data variable, then writes all values and closes the file.
//
// The output is written under a temporary name in its own directory and
// put in place only when it is complete, so an old output survives any
// failure and no half-written file ever stands under the output name.
#include "ncwriter/netcdf_writer.h"

#include <fcntl.h>
#include <netcdfcpp.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ncwriter/axis_collection.h"
#include "ncwriter/data_variables.h"
#include "ncwriter/direct_data.h"
#include "ncwriter/field_data.h"
#include "ncwriter/horizontal_axes.h"
#include "ncwriter/nc_checked.h"
#include "ncwriter/time_axes.h"
#include "ncwriter/z_axes.h"

namespace tv {

namespace {

// The size of the library's blocks of file I/O. Its default, the file
// system's block of a few KiB, costs a read and a write call, with seeks,
// every few KiB of data; much larger blocks fall out of the processor's
// caches between the library's conversion and the write.
constexpr std::size_t kIoBlockBytes = 64 * 1024;

// undelivered: a record's values could not be delivered, and problem says why.
enum class Outcome { written, too_large_for_format, failed, undelivered };

// The axes, grids and per-group state that the writer makes of the field
// list.
struct CollectedAxes {
  std::vector<TimeAxis> time_axes;
  std::vector<OutputGrid> grids;
  std::vector<ZAxis> z_axes;
  GroupOutputs outputs;
};

bool write_data(NcFile& file, const FieldList& field_list, const GroupOutputs& outputs,
                PackingMode mode, const std::vector<PackingParameters>& packing,
                const FieldValueSource& source, std::string& problem) {
  if (mode == 1) return write_packed_data(file, field_list, outputs, packing, source, &problem);
  if (mode == 2) {
    return write_block_packed_data(file, field_list, outputs, packing, source, &problem);
  }
  return write_float_data(file, field_list, outputs, source, &problem);
}

// A failure with the line of a failed delivery is that delivery's.
Outcome failure(const std::string& problem) {
  return problem.empty() ? Outcome::failed : Outcome::undelivered;
}

// Everything is defined before define mode is left once. Then the values go
// out front to back: each coordinate variable outside the record section in
// one put, the data, and last the record time axis. On the direct path the
// data are left out, to be written once the library has closed the file;
// then packing and variable_ids keep what that needs.
Outcome fill_output(NcFile& file, NcError& errors, const FieldList& field_list, CollectedAxes& axes,
                    const ModelDate& reference_date, const VariableMetadata& metadata,
                    const GlobalAttributeSet& global_attributes, PackingMode mode,
                    const FieldValueSource& source, std::string& problem, DataPath data_path,
                    std::vector<PackingParameters>& packing, std::vector<int>& variable_ids) {
  // Every cell is written explicitly, so prefilling would write the data twice.
  if (!file.set_fill(NcFile::NoFill)) return Outcome::failed;

  PendingValues pending;
  if (!write_global_attributes(file, global_attributes) ||
      !write_time_axes(file, axes.time_axes, reference_date, pending) ||
      !write_z_axes(file, axes.z_axes, metadata, pending) ||
      !write_horizontal_axes(file, axes.grids, mode, pending) ||
      !define_data_variables(file, field_list, axes.outputs, metadata, mode, packing, source,
                             &problem)) {
    return failure(problem);
  }
  // Leaving define mode lays the variables out; the format's size limits
  // are checked there, before any value is written.
  if (!file.data_mode()) {
    return errors.get_err() == NC_EVARSIZE ? Outcome::too_large_for_format : Outcome::failed;
  }
  if (data_path == DataPath::direct) {
    variable_ids.clear();
    for (const GroupOutput& output : axes.outputs) {
      if (output.nc_variable == nullptr) return Outcome::failed;
      variable_ids.push_back(output.nc_variable->id());
    }
    return put_fixed_values(pending) && put_record_values(pending) ? Outcome::written
                                                                   : Outcome::failed;
  }
  if (!put_fixed_values(pending) ||
      !write_data(file, field_list, axes.outputs, mode, packing, source, problem) ||
      !put_record_values(pending)) {
    return failure(problem);
  }
  return Outcome::written;
}

// A not-yet-existing name beside the output, for the output being written.
std::string temporary_name(const std::string& output_path) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::random_device entropy;
  std::uint64_t bits = (static_cast<std::uint64_t>(entropy()) << 32) ^ entropy();
  std::string suffix;
  for (int i = 0; i < 12; ++i, bits >>= 4) suffix += kDigits[bits & 0xf];
  return output_path + ".part-" + suffix;
}

// The file under its temporary name; removed unless it was renamed into place.
struct TemporaryOutput {
  std::string path;
  bool kept = false;
  ~TemporaryOutput() {
    if (!kept && !path.empty()) std::remove(path.c_str());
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

void report_cannot_open(const std::string& output_path) {
  std::fprintf(stderr, "Error: Output file: %s already exists or could not be opened.\n",
               output_path.c_str());
}

void report_cannot_write(const std::string& output_path) {
  std::fprintf(stderr, "Error: Output file: %s could not be written.\n", output_path.c_str());
}

}  // namespace

int write_netcdf_file(const std::string& output_path, const FieldList& field_list,
                      const ModelDate& reference_date, const VariableMetadata& metadata,
                      const GlobalAttributeSet& global_attributes, PackingMode mode,
                      const FieldValueSource& source, const WriterChoices& choices) {
  const DataPath data_path = choices.data_path;
  // The interface's default ends the process on an error; every result is
  // checked here instead. Restored on every return.
  NcError errors(NcError::silent_nonfatal);

  if (is_directory(output_path)) {
    report_cannot_open(output_path);
    return 1;
  }

  CollectedAxes axes;
  bool collected = false;
  std::string problem;
  std::vector<PackingParameters> packing;
  std::vector<int> variable_ids;

  // The classic format unless the output exceeds its limits; then the
  // 64-bit-offset variant, which every current netCDF reader understands.
  for (NcFile::FileFormat format : {NcFile::Classic, NcFile::Offset64Bits}) {
    if (format == NcFile::Classic && !choices.classic_first) continue;
    TemporaryOutput temporary;
    Outcome outcome = Outcome::failed;
    {
      std::unique_ptr<NcFile> file;
      for (int attempt = 0; attempt < 8 && file == nullptr; ++attempt) {
        temporary.path = temporary_name(output_path);
        std::size_t buffer_bytes = kIoBlockBytes;
        file =
            std::make_unique<NcFile>(temporary.path.c_str(), NcFile::New, &buffer_bytes, 0, format);
        if (!file->is_valid()) {
          const bool name_taken = errors.get_err() == NC_EEXIST;
          file.reset();
          if (!name_taken) break;
        }
      }
      if (file == nullptr) {
        temporary.path.clear();  // nothing was created under it
        report_cannot_open(output_path);
        return 1;
      }
      // Collected once the output exists, and kept for a second attempt.
      if (!collected) {
        axes.time_axes = collect_time_axes(field_list, axes.outputs);
        axes.grids = collect_grids(field_list, axes.outputs);
        axes.z_axes = collect_z_axes(field_list, axes.outputs);
        collected = true;
      }
      outcome =
          fill_output(*file, errors, field_list, axes, reference_date, metadata, global_attributes,
                      mode, source, problem, data_path, packing, variable_ids);
      // Closing writes the library's last buffered block but ignores a
      // failure of that write, so the block is written here first, where a
      // failure (a full disk, say) is reported.
      if (outcome == Outcome::written && !file->sync()) outcome = Outcome::failed;
      if (!file->close() && outcome == Outcome::written) outcome = Outcome::failed;
    }
    if (outcome == Outcome::written && data_path == DataPath::direct) {
      // The library has written the header and the coordinates and sized
      // the file; only the data variables' values are missing.
      DirectOutput output;
      if (!output.open(temporary.path) ||
          !write_data_directly(output, field_list, variable_ids, mode, packing, source, &problem)) {
        outcome = failure(problem);
      }
      if (!output.finish() && outcome == Outcome::written) outcome = Outcome::failed;
    }
    if (outcome == Outcome::too_large_for_format && format == NcFile::Classic) continue;
    if (outcome == Outcome::undelivered) {
      std::fprintf(stderr, "%s\n", problem.c_str());
      return 1;
    }
    if (outcome != Outcome::written) {
      report_cannot_write(output_path);
      return 1;
    }
    if (!put_in_place(temporary.path, output_path)) {
      report_cannot_open(output_path);
      return 1;
    }
    temporary.kept = true;
    return 0;
  }
  report_cannot_write(output_path);
  return 1;
}

}  // namespace tv
