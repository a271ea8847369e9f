// A fields file or PP file in any form the model writes, read as its
// rewritten narrow form: the library's own 32-bit header words, and for each
// entry in use where and how its values are stored.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "form/input_bytes.h"
#include "form/input_form.h"

namespace tv {

// How a field's values are stored in the input.
enum class ValueEncoding : std::uint8_t {
  words32,     // 32-bit words, copied bit for bit
  reals64,     // 64-bit reals, rounded to float
  integers64,  // 64-bit integers, narrowed
  cray32,      // 32-bit big-endian reals two to a 64-bit word
  wgdos,       // WGDOS-packed stream of 32-bit big-endian words
  run_length,  // runs of the missing-data value, as file reals
};

// Where and how the values of one entry in use are stored. One is kept per
// field while the output is written, so the members go widest first (72
// bytes).
struct StoredField {
  std::uint64_t offset = 0;        // byte offset in the input
  std::uint64_t available = 0;     // bytes from offset that the field may use
  double missing = 0;              // BMDI as the file stores it
  std::int64_t stored_values = 0;  // run-length: stream length; land/sea: values stored
  std::int64_t record_words = 0;   // LBLREC as the file gives it
  std::int64_t extra_words = 0;    // LBEXT: extra data at the end of the record
  int word_bytes = 4;              // of the file
  float missing32 = 0;             // BMDI as the rewritten entry holds it
  int land_sea = 0;                // 1: values stored at land points only, 2: at sea points only
  std::int32_t rows = 0;           // the field's shape in the rewritten form (land/sea: the mask's)
  std::int32_t columns = 0;
  ValueEncoding encoding = ValueEncoding::words32;
  bool big_endian = false;
  bool integers = false;  // LBUSER1 says integer or logical
};

// Why a file or field cannot be read; the texts are in refusal_line.
enum class FormProblem {
  none,
  not_valid,             // cut short or inconsistent
  not_gzip,              // named or marked as gzip, but no whole gzip stream
  markers_disagree,      // a PP record's leading and trailing markers differ
  boundary_conditions,   // FIXHD(5) = 5
  header_out_of_range,   // a fixed-header or constant word outside 32 bits
  lookup_out_of_range,   // a lookup word outside 32 bits
  grib,                  // LBPACK n1 = 3
  field_index,           // LBPACK n2 = 1
  packing_code,          // other digits outside the table
  integer_packed,        // WGDOS, CRAY 32-bit or land/sea of integer or logical data
  land_sea_of_packed,    // land/sea compression of WGDOS or run-length data
  no_land_mask,          // land/sea-compressed, no mask in the file or the mask file
  values_short,          // unpacked data shorter than the grid
  short_of_mask,         // land/sea-compressed data shorter than the mask's points (detail)
  integer_out_of_range,  // integer data outside 32 bits
  wgdos_shape,           // packed rows x columns differ from LBROW x LBNPT
  wgdos_stream,          // an impossible WGDOS stream (detail says how)
  run_length_stream,     // a run-length stream that does not expand to the grid
  empty_grid,            // LBROW or LBNPT 0 or below: a grid without values
  field_too_large,       // more values than one field may be decoded into
  too_many_entries,      // FIXHD(152) beyond kMaxLookupEntries
  nothing_written,       // every entry in use is marked as not written (LBREL)
  // Inputs that are not UM output at all, or only its beginning:
  empty_file,   // no bytes
  netcdf_file,  // netCDF classic or 64-bit offset
  hdf5_file,    // HDF5, as netCDF-4
  grib_file,    // a GRIB message
  text_file,    // text
  cut_short,    // a UM file that ends early (detail says where)
};

// The most lookup entries a file may declare: the rewritten table of that
// many takes 256 MiB. Files of the model hold some thousands.
constexpr std::int64_t kMaxLookupEntries = std::int64_t{1} << 20;

// The most values of one field that is decoded, expanded or copied into
// memory: 256 MiB of 32-bit values. The largest grids the model runs on hold
// about a tenth of that; a few words of WGDOS or gzip data can declare far
// more, and each such field is refused before anything is allocated for it.
constexpr std::int64_t kMaxDecodedValues = std::int64_t{1} << 26;

struct Refusal {
  FormProblem problem = FormProblem::none;
  std::int32_t field = 0;  // 1-based entry index when one field is at fault
  std::string detail;      // the decoder's words, where it gives some
};

// The line, with its newline, that a run writes for the refusal of path.
std::string refusal_line(const Refusal& refusal, const std::string& path);

// The line, with its newline, for an input whose file status the system
// refuses with error (an errno value): the path and the system's reason.
std::string unreachable_input_line(const std::string& path, int error);

// The warning lines of the anomalies that convert.
std::string short_rows_warning(const std::string& path, std::int32_t field);
std::string transposed_header_warning(const std::string& path, std::int32_t field,
                                      std::int32_t header_rows, std::int32_t header_columns);

// An entry in use that its header marks as not written: LBREL, the header
// release, is neither 2 nor 3. Such a field is left out of the rewritten
// form.
struct SkippedField {
  std::int32_t field = 0;  // 1-based among the entries in use of the file
  std::int32_t release = 0;
};

std::string skipped_field_warning(const std::string& path, const SkippedField& skipped);

// The refusal of an input that no form's reading fits, saying what it is
// when its first bytes tell (empty, netCDF, HDF5, GRIB, text, a UM file cut
// short), else "not a valid UM file".
Refusal unreadable_input_refusal(InputBytes& input);

struct ModelFile {
  InputForm form;
  // The rewritten file's words before its data: fixed header, constant tables
  // and lookup table, with FIXHD(152) the declared number of entries.
  std::vector<std::int32_t> header_image;
  std::int64_t rewritten_words = 0;  // the whole rewritten file, data included
  // One per entry in use that is written, in lookup order; the rewritten
  // lookup table holds their entries alone, one after another.
  std::vector<StoredField> fields;
  std::vector<SkippedField> skipped;  // the entries in use left out, in lookup order
  // The land/sea-compressed fields still wait for their mask's shape; the
  // 0-based entry of the file's own mask, or -1.
  bool needs_mask = false;
  std::int32_t mask_entry = -1;
};

// Reads the headers of input in its detected form into its rewritten narrow
// form. A land/sea-compressed field takes the mask's shape: from mask, when
// given (a mask file's ModelFile and its entry), else the file's own mask.
// False with refusal set when the file cannot be read.
bool read_model_file(InputBytes& input, const InputForm& form, ModelFile& file, Refusal& refusal);

// Gives the land/sea-compressed fields of file the shape of the mask field
// (rows x columns) and lays the rewritten data out again. False, with the
// refusal of the first such field, when mask_found is false.
bool apply_land_mask(ModelFile& file, bool mask_found, std::int32_t rows, std::int32_t columns,
                     Refusal& refusal);

// The entry that is the land-sea mask of the file: the first in use with
// LBUSER4 = 30 and LBUSER7 = 1 that is not itself land/sea-compressed; -1.
std::int32_t find_land_mask(const ModelFile& file);

// The rewritten lookup entry of the 0-based entry k (64 words).
const std::int32_t* rewritten_entry(const ModelFile& file, std::int64_t k);

}  // namespace tv
