// Reading the headers of a fields file or PP file of any word size and byte
// order into the library's own form: every header word narrowed to 32 bits,
// the layout words describing the rewritten layout, and for each entry in
// use where its values are stored and how they are decoded.
#include "form/model_form.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "form/lookup_words.h"

namespace tv {

// ---------------------------------------------------------------------------
// Messages

std::string refusal_line(const Refusal& refusal, const std::string& path) {
  const char* file = path.c_str();
  const int field = static_cast<int>(refusal.field);
  // Borrowed from the refusal, so it is valid only while that object lives; the returned string is
  // a copy of the finished line.
  const char* detail = refusal.detail.c_str();
  // snprintf stops at the buffer's size, so a line longer than 1023 characters is cut there and
  // does not overrun it.
  char line[1024];
  // There is no default case and line is filled nowhere else, so a new problem needs its own case
  // here; without one the function would return uninitialised characters.
  switch (refusal.problem) {
    case FormProblem::none:
      return {};
    case FormProblem::not_valid:
      std::snprintf(line, sizeof line, "Error: Input file: %s is not a valid UM file.\n", file);
      break;
    case FormProblem::not_gzip:
      std::snprintf(line, sizeof line,
                    "Error: Input file: %s is not a whole gzip stream and cannot be read.\n", file);
      break;
    case FormProblem::markers_disagree:
      std::snprintf(line, sizeof line,
                    "Error: Input file: %s field %d has PP record markers that disagree.\n", file,
                    field);
      break;
    case FormProblem::boundary_conditions:
      std::snprintf(line, sizeof line,
                    "Error: Input file: %s is a boundary-condition file, which cannot be read.\n",
                    file);
      break;
    case FormProblem::header_out_of_range:
      std::snprintf(line, sizeof line,
                    "Error: Input file: %s has a header word outside the 32-bit range.\n", file);
      break;
    case FormProblem::lookup_out_of_range:
      std::snprintf(line, sizeof line,
                    "Error: Input file: %s field %d has a lookup word outside the 32-bit range.\n",
                    file, field);
      break;
    case FormProblem::grib:
      std::snprintf(line, sizeof line,
                    "Error: Input file: %s field %d is GRIB-packed, which cannot be read.\n", file,
                    field);
      break;
    case FormProblem::field_index:
      std::snprintf(line, sizeof line,
                    "Error: Input file: %s field %d has field-index compression, which cannot be "
                    "read.\n",
                    file, field);
      break;
    case FormProblem::packing_code:
      std::snprintf(line, sizeof line,
                    "Error: Input file: %s field %d has packing code %s, which cannot be read.\n",
                    file, field, detail);
      break;
    case FormProblem::integer_packed:
      std::snprintf(line, sizeof line,
                    "Error: Input file: %s field %d is an integer or logical field stored packed "
                    "or compressed, which cannot be read.\n",
                    file, field);
      break;
    case FormProblem::land_sea_of_packed:
      std::snprintf(line, sizeof line,
                    "Error: Input file: %s field %d is land/sea-compressed WGDOS or run-length "
                    "data, which cannot be read.\n",
                    file, field);
      break;
    case FormProblem::no_land_mask:
      std::snprintf(line, sizeof line,
                    "Error: Input file: %s field %d is land/sea-compressed and there is no "
                    "land-sea mask to expand it.\n",
                    file, field);
      break;
    case FormProblem::values_short:
      std::snprintf(line, sizeof line,
                    "Error: Input file: %s field %d holds fewer values than its grid.\n", file,
                    field);
      break;
    // Here the detail is the whole end of the sentence, not a single value, so whoever raises this
    // problem must word it to follow "holds".
    case FormProblem::short_of_mask:
      std::snprintf(line, sizeof line, "Error: Input file: %s field %d holds %s.\n", file, field,
                    detail);
      break;
    case FormProblem::integer_out_of_range:
      std::snprintf(line, sizeof line,
                    "Error: Input file: %s field %d has an integer value outside the 32-bit "
                    "range.\n",
                    file, field);
      break;
    case FormProblem::wgdos_shape:
      std::snprintf(line, sizeof line,
                    "Error: Input file: %s field %d has a WGDOS grid that differs from its "
                    "lookup entry (%s).\n",
                    file, field, detail);
      break;
    case FormProblem::wgdos_stream:
      std::snprintf(line, sizeof line,
                    "Error: Input file: %s field %d has a WGDOS stream that cannot be decoded: "
                    "%s.\n",
                    file, field, detail);
      break;
    case FormProblem::empty_grid:
      std::snprintf(line, sizeof line,
                    "Error: Input file: %s field %d has a grid of %s, which holds no values.\n",
                    file, field, detail);
      break;
    case FormProblem::field_too_large:
      std::snprintf(line, sizeof line,
                    "Error: Input file: %s field %d has a grid of %s, more values than the "
                    "%lld that one field may hold.\n",
                    file, field, detail, static_cast<long long>(kMaxDecodedValues));
      break;
    case FormProblem::too_many_entries:
      std::snprintf(line, sizeof line,
                    "Error: Input file: %s declares %s lookup entries, more than the %lld that "
                    "can be read.\n",
                    file, detail, static_cast<long long>(kMaxLookupEntries));
      break;
    case FormProblem::run_length_stream:
      std::snprintf(line, sizeof line,
                    "Error: Input file: %s field %d has a run-length stream that cannot be "
                    "decoded: %s.\n",
                    file, field, detail);
      break;
    case FormProblem::empty_file:
      std::snprintf(line, sizeof line, "Error: Input file: %s is empty, not a UM file.\n", file);
      break;
    case FormProblem::netcdf_file:
      std::snprintf(line, sizeof line, "Error: Input file: %s is a netCDF file, not a UM file.\n",
                    file);
      break;
    case FormProblem::hdf5_file:
      std::snprintf(line, sizeof line,
                    "Error: Input file: %s is an HDF5 (netCDF-4) file, not a UM file.\n", file);
      break;
    case FormProblem::grib_file:
      std::snprintf(line, sizeof line, "Error: Input file: %s is a GRIB file, not a UM file.\n",
                    file);
      break;
    case FormProblem::text_file:
      std::snprintf(line, sizeof line, "Error: Input file: %s is a text file, not a UM file.\n",
                    file);
      break;
    // The detail starts with the kind of file and carries the byte counts, as cut_short_detail
    // words it; this case adds only the path and the full stop.
    case FormProblem::cut_short:
      std::snprintf(line, sizeof line, "Error: Input file: %s is a UM %s.\n", file, detail);
      break;
    case FormProblem::nothing_written:
      std::snprintf(line, sizeof line,
                    "Error: Input file: %s has no field that is written: every field's header "
                    "marks it as not written (LBREL neither 2 nor 3).\n",
                    file);
      break;
  }
  return line;
}

// Takes an errno value, which strerror turns into the system's own wording. The line is joined as
// strings, so a long path is not cut as it would be in a fixed buffer.
std::string unreachable_input_line(const std::string& path, int error) {
  return "Error: Input file: " + path + " cannot be read: " + std::strerror(error) + ".\n";
}

namespace {

// "fields file cut short: it ends after 1000 bytes, where its lookup table
// needs 2048".
std::string cut_short_detail(InputKind kind, std::uint64_t size, std::uint64_t needed,
                             const char* part) {
  return std::string(kind == InputKind::pp_file ? "PP file" : "fields file") +
         " cut short: it ends after " + std::to_string(size) + " bytes, where its " + part +
         " needs " + std::to_string(needed);
}

}  // namespace

// Used when detection found no reading: it turns what the first bytes show into the refusal that
// names it. The field number is 0 throughout because these problems belong to the file as a whole,
// and their lines print no field.
Refusal unreadable_input_refusal(InputBytes& input) {
  const OtherInputFacts facts = identify_other_input(input);
  switch (facts.kind) {
    case OtherInput::empty:
      return {FormProblem::empty_file, 0, {}};
    case OtherInput::netcdf:
      return {FormProblem::netcdf_file, 0, {}};
    case OtherInput::hdf5:
      return {FormProblem::hdf5_file, 0, {}};
    case OtherInput::grib:
      return {FormProblem::grib_file, 0, {}};
    case OtherInput::text:
      return {FormProblem::text_file, 0, {}};
    case OtherInput::cut_short:
      return {FormProblem::cut_short, 0,
              cut_short_detail(facts.as, input.size(), facts.needed_bytes, facts.part)};
    // Nothing was recognised, so control leaves the switch for the general refusal below. With the
    // case spelled out and no default, a compiler that checks enum switches can point out a kind
    // added later.
    case OtherInput::unknown:
      break;
  }
  return {FormProblem::not_valid, 0, {}};
}

// Only builds the text; showing it is left to the caller. The field number is the 1-based place in
// the input's lookup table, as the readers store it, and not a place among the fields that are
// kept.
std::string skipped_field_warning(const std::string& path, const SkippedField& skipped) {
  char line[1024];
  std::snprintf(line, sizeof line,
                "talvern: warning: %s field %d is marked as not written (LBREL %d) and is "
                "skipped.\n",
                path.c_str(), static_cast<int>(skipped.field), static_cast<int>(skipped.release));
  return line;
}

std::string short_rows_warning(const std::string& path, std::int32_t field) {
  char line[1024];
  std::snprintf(line, sizeof line,
                "talvern: warning: %s field %d has WGDOS rows shorter than their values; the "
                "missing values are set missing.\n",
                path.c_str(), static_cast<int>(field));
  return line;
}

// The two shapes come from different places: the arguments are the rows and columns of the packed
// stream's own header, while the values follow the lookup entry. The line shows the header's shape
// so that the difference can be seen.
std::string transposed_header_warning(const std::string& path, std::int32_t field,
                                      std::int32_t header_rows, std::int32_t header_columns) {
  char line[1024];
  std::snprintf(line, sizeof line,
                "talvern: warning: %s field %d has a WGDOS header of %d rows x %d columns; the "
                "values are laid out as its lookup entry says.\n",
                path.c_str(), static_cast<int>(field), static_cast<int>(header_rows),
                static_cast<int>(header_columns));
  return line;
}

// ---------------------------------------------------------------------------
// Words of the input

namespace {

// Marks a header word that has no value. As a start word it is below 1, which is how
// copy_constants tells that a table is absent.
constexpr std::int32_t kAbsent = -32768;

// Must hold before a 64-bit word is cast to 32 bits, as the cast would otherwise change the value
// without a sign. Both ends are included: -2147483648 and 2147483647 fit, 2147483648 does not.
bool fits_32(std::int64_t value) {
  return value >= std::numeric_limits<std::int32_t>::min() &&
         value <= std::numeric_limits<std::int32_t>::max();
}

// Copies the bits and does not convert the value, so that a real can be kept in the integer header
// image: 1.0f becomes 0x3F800000. real_word in lookup_words.h is the reverse. memcpy is used
// because reading a float through an integer pointer is undefined in C++.
std::int32_t float_bits(float value) {
  std::int32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// Words of one form read from the input.
struct WordReader {
  // A reference, so the input must outlive the reader.
  InputBytes& input;
  int word_bytes;
  bool big_endian;

  // count words at byte offset, as raw 64-bit patterns (a 32-bit word in the
  // low half); false when they do not lie in the input.
  bool read(std::uint64_t offset, std::size_t count, std::vector<std::uint64_t>& words) const {
    // The run is fetched with a single read, so it succeeds or fails as a whole; on failure words
    // keeps what it held before.
    std::vector<unsigned char> bytes(count * static_cast<std::size_t>(word_bytes));
    if (!input.read(offset, bytes.size(), bytes.data())) return false;
    words.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
      // input_integer extends the sign, so a negative 32-bit word also fills the high half:
      // 0x80000000 arrives as 0xFFFFFFFF80000000. The accessors below therefore cast to 32 bits
      // first when words are 4 bytes long.
      words[i] = static_cast<std::uint64_t>(input_integer(
          bytes.data() + i * static_cast<std::size_t>(word_bytes), word_bytes, big_endian));
    }
    return true;
  }

  // For 4-byte words the low half is taken and read as signed, so 0xFFFFFFFF gives -1 and not
  // 4294967295. For 8-byte words the value can lie outside 32 bits, which the callers test with
  // fits_32.
  std::int64_t integer(std::uint64_t raw) const {
    return word_bytes == 4 ? static_cast<std::int32_t>(static_cast<std::uint32_t>(raw))
                           : static_cast<std::int64_t>(raw);
  }

  // A real word as the rewritten form holds it: the bits of a 32-bit real,
  // or a 64-bit real rounded to the nearest float.
  std::int32_t real32(std::uint64_t raw) const {
    // A 32-bit real passes through bit for bit, with no arithmetic that could change it.
    if (word_bytes == 4) return static_cast<std::int32_t>(static_cast<std::uint32_t>(raw));
    double value;
    std::memcpy(&value, &raw, sizeof value);
    return float_bits(static_cast<float>(value));
  }

  // A real word at full precision. Widening a float to double is exact, so nothing is lost for
  // either word size, unlike real32, which rounds 64-bit reals.
  double real64(std::uint64_t raw) const {
    if (word_bytes == 4) {
      const auto bits = static_cast<std::uint32_t>(raw);
      float value;
      std::memcpy(&value, &bits, sizeof value);
      return value;
    }
    double value;
    std::memcpy(&value, &raw, sizeof value);
    return value;
  }
};

// The words 1-based n of a 256-word fixed header.
std::int32_t& word_of(std::vector<std::int32_t>& fixed_header, int n) {
  // Gives a reference so that callers can assign to the word. It points into the vector, so it
  // must not be kept while the image grows.
  return fixed_header[static_cast<std::size_t>(n - 1)];
}

// The decimal digits of LBPACK, n1 being the units and n4 the thousands. For 120 they are n1 0, n2
// 2, n3 1 and n4 0.
struct PackingDigits {
  std::int32_t n1 = 0, n2 = 0, n3 = 0, n4 = 0;
};

// The refusal of a packing code, or none, with the digits.
FormProblem judge_packing(std::int32_t packing, bool integers, PackingDigits& d) {
  // Rules out codes the four digits cannot describe: a negative code would give negative digits,
  // and from 10000 on n4 would be more than one digit.
  if (packing < 0 || packing >= 10000) return FormProblem::packing_code;
  d.n1 = packing % 10;
  d.n2 = packing / 10 % 10;
  d.n3 = packing / 100 % 10;
  d.n4 = packing / 1000;
  // These two come before the general digit checks so that they get messages of their own. Their
  // order also matters: code 13 has both n1 3 and n2 1 and is reported as GRIB.
  if (d.n1 == 3) return FormProblem::grib;
  if (d.n2 == 1) return FormProblem::field_index;
  if (d.n1 > 4 || (d.n2 != 0 && d.n2 != 2)) return FormProblem::packing_code;
  // n3 has a meaning only beside n2 2, where it must be 1 or 2. So 120 and 220 pass, while 20, 320
  // and 100 are refused.
  if (d.n2 == 2 ? (d.n3 != 1 && d.n3 != 2) : d.n3 != 0) return FormProblem::packing_code;
  if (d.n4 != 0 && d.n4 != 2 && d.n4 != 3) return FormProblem::packing_code;
  // By now the code itself is known to be valid; this and the next test refuse valid codes whose
  // combination is not decoded. For an integer field that is n1 1 or 2, or land/sea compression.
  if (integers && (d.n1 == 1 || d.n1 == 2 || d.n2 == 2)) return FormProblem::integer_packed;
  // Land/sea compression is accepted over plain values and over n1 2, so 120 and 122 pass for real
  // fields, but 121 and 124 stop here.
  if (d.n2 == 2 && (d.n1 == 1 || d.n1 == 4)) return FormProblem::land_sea_of_packed;
  return FormProblem::none;
}

// The sign of the data type makes no difference here; 2 and 3 stand for integer or logical values
// either way.
bool holds_integers(std::int32_t data_type) {
  return data_type == 2 || data_type == -2 || data_type == 3 || data_type == -3;
}

// Expects digits that judge_packing has accepted; n1 3 or 5 to 9 would otherwise fall into the
// default case and be taken for unpacked values.
ValueEncoding encoding_of(const PackingDigits& d, int word_bytes, bool integers) {
  switch (d.n1) {
    case 1:
      return ValueEncoding::wgdos;
    // Packing to 32 bits changes something only in a file of 64-bit words. With 4-byte words the
    // values are already 32 bits wide and are read like unpacked ones.
    case 2:
      return word_bytes == 8 ? ValueEncoding::cray32 : ValueEncoding::words32;
    case 4:
      return ValueEncoding::run_length;
    default:
      // Integers and reals share one encoding at 32 bits, so the caller needs stored.integers to
      // tell them apart; at 64 bits each has its own.
      if (word_bytes == 4) return ValueEncoding::words32;
      return integers ? ValueEncoding::integers64 : ValueEncoding::reals64;
  }
}

// One lookup entry of the input: its first 64 words, narrowed into entry.
// False when an integer word lies outside 32 bits.
bool narrow_entry(const WordReader& reader, const std::vector<std::uint64_t>& raw,
                  std::int32_t* entry) {
  for (int w = 1; w <= kLookupEntryWords; ++w) {
    const std::uint64_t word = raw[static_cast<std::size_t>(w - 1)];
    // Words 1 to 45 are integers and must fit 32 bits; from BULEV, word 46, on they are reals,
    // which are rounded and cannot be refused here.
    if (w < BULEV) {
      const std::int64_t value = reader.integer(word);
      // The words before the bad one are already written, so after a false return the entry is
      // only partly filled and must not be used.
      if (!fits_32(value)) return false;
      entry[w - 1] = static_cast<std::int32_t>(value);
    } else {
      entry[w - 1] = reader.real32(word);
    }
  }
  return true;
}

// Fills stored's encoding and packing facts from the raw and narrowed entry.
// The refusal, or none.
FormProblem describe_stored(const WordReader& reader, std::uint64_t raw_missing,
                            const std::int32_t* entry, StoredField& stored) {
  // The data type comes first because judge_packing needs it: the same code can be accepted for
  // reals and refused for integers.
  stored.integers = holds_integers(int_word(entry, LBUSER1));
  PackingDigits digits;
  const FormProblem problem = judge_packing(int_word(entry, LBPACK), stored.integers, digits);
  if (problem != FormProblem::none) return problem;
  stored.word_bytes = reader.word_bytes;
  stored.big_endian = reader.big_endian;
  stored.encoding = encoding_of(digits, reader.word_bytes, stored.integers);
  // Kept twice: missing at the precision of the input, missing32 as narrowed. For 64-bit words
  // they can differ, since -1.0e30 as a double is not the same number as its nearest float.
  stored.missing = reader.real64(raw_missing);
  stored.missing32 = real_word(entry, BMDI);
  // 0 means not compressed; otherwise n3, which judge_packing has limited to 1 or 2.
  stored.land_sea = digits.n2 == 2 ? digits.n3 : 0;
  stored.rows = int_word(entry, LBROW);
  stored.columns = int_word(entry, LBNPT);
  // A land/sea-compressed field takes its grid from the land-sea mask.
  if (stored.land_sea == 0 && (stored.rows <= 0 || stored.columns <= 0)) {
    return FormProblem::empty_grid;
  }
  // One factor is widened first, so the product is formed in 64 bits; two counts near 2147483647
  // would overflow 32. Compressed fields are tested too, with whatever grid their entry states.
  if (std::int64_t{stored.rows} * stored.columns > kMaxDecodedValues) {
    return FormProblem::field_too_large;
  }
  // A negative length counts as none, so that the sizes below cannot be negative.
  const std::int64_t record = std::max<std::int64_t>(int_word(entry, LBLREC), 0);
  const std::int64_t extra = std::max<std::int64_t>(int_word(entry, LBEXT), 0);
  // The record length includes the extra data, which is taken off to leave the grid's values:
  // LBLREC 120 with LBEXT 20 leaves 100, and an LBEXT above LBLREC leaves 0. A land/sea-compressed
  // field keeps the whole 120.
  stored.stored_values = stored.land_sea != 0 ? record : std::max<std::int64_t>(record - extra, 0);
  stored.record_words = record;
  stored.extra_words = extra;
  return FormProblem::none;
}

// What the refusal's line says beyond the field's number.
std::string refusal_detail(FormProblem problem, const std::int32_t* entry) {
  // Reads the narrowed entry, so it can be called only after narrow_entry has succeeded. Problems
  // that reach the default have lines that need no detail.
  switch (problem) {
    case FormProblem::packing_code:
      return std::to_string(int_word(entry, LBPACK));
    case FormProblem::empty_grid:
    case FormProblem::field_too_large:
      return std::to_string(int_word(entry, LBROW)) + " rows x " +
             std::to_string(int_word(entry, LBNPT)) + " columns";
    default:
      return {};
  }
}

// The header counts words from 1 and the image is indexed from 0: a start word of 257 gives index
// 256, the first word after the fixed header. The start word must already be rewritten for the
// image's own layout.
std::int32_t lookup_first_word(const ModelFile& file) {
  return file.header_image[FIXHD_LOOKUP_START - 1] - 1;
}

// Gives the entries in use their places in the rewritten data, one after
// another in lookup order from FIXHD(160), and sets the rewritten length.
bool lay_out_rewritten_data(ModelFile& file) {
  // Relies on file.fields[k] belonging to entry k of the image, so skipped entries must have been
  // dropped first. Positions are worked out afresh from the image's size, which stays as it is, so
  // the function can run again after a grid has changed.
  std::vector<std::int32_t>& image = file.header_image;
  std::int64_t next = static_cast<std::int64_t>(image.size());
  // FIXHD(160) counts from 1 while LBEGIN below counts from 0. With a fixed header and two entries
  // the image is 256 + 128 = 384 words: FIXHD(160) is 385 and the first LBEGIN 384. If that field
  // is 3 x 4, the second LBEGIN is 396.
  word_of(image, FIXHD_DATA_START) = static_cast<std::int32_t>(next + 1);
  for (std::size_t k = 0; k < file.fields.size(); ++k) {
    std::int32_t* entry = image.data() + lookup_first_word(file) + k * kLookupEntryWords;
    const StoredField& stored = file.fields[k];
    entry[LBROW - 1] = stored.rows;
    entry[LBNPT - 1] = stored.columns;
    std::int64_t points = 0;
    // Two negative counts would multiply to a positive number of points. A compressed field can
    // still carry such counts from its entry until the mask's grid replaces them.
    if (stored.rows >= 0 && stored.columns >= 0) {
      points = static_cast<std::int64_t>(stored.rows) * stored.columns;
    }
    // Tested before the casts below, since both numbers go into 32-bit header words. On failure
    // the earlier entries have already been rewritten, so the file must be given up.
    if (!fits_32(points) || !fits_32(next)) return false;
    entry[LBLREC - 1] = static_cast<std::int32_t>(points);
    entry[LBNREC - 1] = static_cast<std::int32_t>(points);
    // The rewritten values are unpacked and have no extra data, so the input's LBEXT and LBPACK
    // must not survive; how the input is stored lives on in StoredField.
    entry[LBEXT - 1] = 0;
    entry[LBPACK - 1] = 0;
    entry[LBEGIN - 1] = static_cast<std::int32_t>(next);
    next += points;
  }
  // The length of the data alone, without the header words, while rewritten_words below is the
  // length of the whole file.
  const std::int64_t data_words = next - static_cast<std::int64_t>(image.size());
  if (!fits_32(data_words)) return false;
  word_of(image, FIXHD_DATA_START + 1) = static_cast<std::int32_t>(data_words);
  file.rewritten_words = next;
  return true;
}

// Whether the header of an entry in use says its field is written: header
// releases 2 and 3 are the ones the format defines.
bool is_written(const std::int32_t* entry) {
  const std::int32_t release = int_word(entry, LBREL);
  return release == 2 || release == 3;
}

// Leaves the skipped entries out of the in_use entries at lookup: the written
// ones move up in order and the places they leave are marked not in use.
void drop_skipped_entries(std::int32_t* lookup, std::int64_t in_use) {
  std::int64_t kept = 0;
  for (std::int64_t k = 0; k < in_use; ++k) {
    std::int32_t* entry = lookup + k * kLookupEntryWords;
    if (!is_written(entry)) continue;
    // kept is never above k, so a move goes to an earlier 64-word slot and no entry still to be
    // examined is overwritten.
    if (kept != k) std::copy(entry, entry + kLookupEntryWords, lookup + kept * kLookupEntryWords);
    ++kept;
  }
  // Fills all words, LBFC included, with a negative number, so entries_in_use would stop at the
  // first freed slot. The declared count stays as it was, and the table keeps its size.
  std::fill(lookup + kept * kLookupEntryWords, lookup + in_use * kLookupEntryWords, -99);
}

// Entries in use: those before the first whose LBFC is negative.
std::int64_t entries_in_use(const std::int32_t* lookup, std::int64_t count) {
  // The first negative LBFC ends the table: entries after it are not in use, even if their LBFC is
  // 0 or more again.
  std::int64_t k = 0;
  while (k < count && int_word(lookup + k * kLookupEntryWords, LBFC) >= 0) ++k;
  return k;
}

// ---------------------------------------------------------------------------
// Fields files

// A constant table of the input appended to the image, its start word
// rewritten; absent tables keep their words. False when it does not lie in
// the input or holds an integer outside 32 bits.
bool copy_constants(const WordReader& reader, const std::vector<std::int64_t>& header, int start_n,
                    std::int64_t dim1, std::int64_t dim2, bool reals,
                    std::vector<std::int32_t>& image, FormProblem& problem) {
  const std::int64_t start = header[static_cast<std::size_t>(start_n - 1)];
  // A start or dimension below 1 means there is no table, which is no error. This also covers the
  // -32768 that marks an absent word.
  if (start < 1 || dim1 < 1 || dim2 < 1) return true;
  // Set in advance so that the plain false returns below report it; the success path clears it at
  // the end.
  problem = FormProblem::not_valid;
  const std::int64_t count = dim1 * dim2;  // both fit 32 bits: checked with the header
  const std::uint64_t offset = static_cast<std::uint64_t>(start - 1) * reader.word_bytes;
  if (static_cast<std::uint64_t>(count) * reader.word_bytes > reader.input.size()) return false;
  std::vector<std::uint64_t> raw;
  if (!reader.read(offset, static_cast<std::size_t>(count), raw)) return false;
  // Must come before the words are appended, because the table starts at the word after the
  // present end. The first table after the 256-word header gets 257.
  word_of(image, start_n) = static_cast<std::int32_t>(image.size() + 1);
  for (std::uint64_t word : raw) {
    if (reals) {
      image.push_back(reader.real32(word));
      continue;
    }
    const std::int64_t value = reader.integer(word);
    if (!fits_32(value)) {
      problem = FormProblem::header_out_of_range;
      return false;
    }
    image.push_back(static_cast<std::int32_t>(value));
  }
  problem = FormProblem::none;
  return true;
}

// Builds the image in file order: fixed header, constant tables, then lookup table, each start
// word set from the image's size when its part is added. Afterwards it records where every field
// in use is stored. On false, file may be partly filled.
bool read_fields_file(InputBytes& input, const InputForm& form, ModelFile& file, Refusal& refusal) {
  const WordReader reader{input, form.word_bytes, form.big_endian};
  const auto ws = static_cast<std::uint64_t>(form.word_bytes);
  // The default answer for each bare return false below; places that know more replace it, and the
  // last step clears it.
  refusal.problem = FormProblem::not_valid;

  std::vector<std::uint64_t> raw;
  // Needs 1024 bytes with 4-byte words and 2048 with 8-byte words.
  if (!reader.read(0, kFixedHeaderWords, raw)) {
    refusal = {FormProblem::cut_short, 0,
               cut_short_detail(InputKind::fields_file, input.size(), kFixedHeaderWords * ws,
                                "fixed header")};
    return false;
  }
  std::vector<std::int64_t> header(kFixedHeaderWords);
  std::vector<std::int32_t>& image = file.header_image;
  image.assign(kFixedHeaderWords, 0);
  for (int i = 0; i < kFixedHeaderWords; ++i) {
    // Two copies of the header are kept: this one holds the input's positions, which are needed
    // until the end, while the start words in the image are overwritten as parts move.
    header[static_cast<std::size_t>(i)] = reader.integer(raw[static_cast<std::size_t>(i)]);
    if (!fits_32(header[static_cast<std::size_t>(i)])) {
      refusal.problem = FormProblem::header_out_of_range;
      return false;
    }
    image[static_cast<std::size_t>(i)] =
        static_cast<std::int32_t>(header[static_cast<std::size_t>(i)]);
  }
  if (header[FIXHD_DATASET_TYPE - 1] == 5) {
    refusal.problem = FormProblem::boundary_conditions;
    return false;
  }
  word_of(image, FIXHD_DATA_SET_FORMAT) = kAbsent;

  // The constant tables, one after another after the fixed header.
  auto h = [&](int n) { return header[static_cast<std::size_t>(n - 1)]; };
  struct Table {
    int start, dim1, dim2;  // dim2 0: one-dimensional
    bool reals;
  };
  // The order here is the order of the tables in the rewritten file. The dimension words are
  // already in the image, copied with the fixed header, so only the start word has to change.
  constexpr Table kTables[] = {
      {FIXHD_INT_CONST_START, FIXHD_INT_CONST_LENGTH, 0, false},
      {FIXHD_REAL_CONST_START, FIXHD_REAL_CONST_LENGTH, 0, true},
      {FIXHD_LEVEL_CONST_START, FIXHD_LEVEL_CONST_START + 1, FIXHD_LEVEL_CONST_START + 2, true},
      {FIXHD_ROW_CONST_START, FIXHD_ROW_CONST_START + 1, FIXHD_ROW_CONST_START + 2, true},
      {FIXHD_COLUMN_CONST_START, FIXHD_COLUMN_CONST_START + 1, FIXHD_COLUMN_CONST_START + 2, true}};
  for (const Table& table : kTables) {
    FormProblem problem = FormProblem::none;
    if (!copy_constants(reader, header, table.start, h(table.dim1),
                        table.dim2 == 0 ? 1 : h(table.dim2), table.reals, image, problem)) {
      refusal.problem = problem;
      return false;
    }
  }
  // The fields of constants are no part of the rewritten file.
  word_of(image, FIXHD_FIELDS_CONST_START) = kAbsent;

  // The lookup table: every declared entry, its first 64 words.
  const std::int64_t lookup_start = h(FIXHD_LOOKUP_START);
  const std::int64_t entry_length = h(FIXHD_LOOKUP_ENTRY_LENGTH);
  const std::int64_t declared = h(FIXHD_LOOKUP_COUNT);
  // Entries longer than 64 words are accepted: entry_length is kept as the step from one entry to
  // the next, and the words beyond 64 are not carried over.
  if (lookup_start < 1 || entry_length < kLookupEntryWords || declared < 0) return false;
  // The sum needs more than 64 bits: declared and entry_length can each be near 2^31, which gives
  // 2^62, and 8-byte words bring it near 2^65.
  const unsigned __int128 lookup_end =
      (static_cast<unsigned __int128>(lookup_start - 1) +
       static_cast<unsigned __int128>(declared) * static_cast<std::uint64_t>(entry_length)) *
      ws;
  if (lookup_end > input.size()) {
    // The message holds the number of bytes needed as a 64-bit value. A larger end keeps the
    // general refusal.
    if (lookup_end < (static_cast<unsigned __int128>(1) << 64)) {
      refusal = {FormProblem::cut_short, 0,
                 cut_short_detail(InputKind::fields_file, input.size(),
                                  static_cast<std::uint64_t>(lookup_end), "lookup table")};
    }
    return false;
  }
  if (declared > kMaxLookupEntries) {
    refusal.problem = FormProblem::too_many_entries;
    refusal.detail = std::to_string(declared);
    return false;
  }
  // Every entry is checked where it lies before room is made for the
  // table: a header can declare millions of entries in a sparse file.
  {
    std::vector<std::uint64_t> words;
    std::int32_t entry[kLookupEntryWords];
    // Once an entry has a negative LBFC this stays false, which matches entries_in_use. Later
    // entries are still narrowed and checked for range, but not for packing or grid.
    bool in_use = true;
    for (std::int64_t k = 0; k < declared; ++k) {
      const std::uint64_t offset =
          static_cast<std::uint64_t>(lookup_start - 1 + k * entry_length) * ws;
      if (!reader.read(offset, kLookupEntryWords, words)) return false;
      if (!narrow_entry(reader, words, entry)) {
        refusal.problem = FormProblem::lookup_out_of_range;
        refusal.field = static_cast<std::int32_t>(k + 1);
        return false;
      }
      in_use = in_use && int_word(entry, LBFC) >= 0;
      if (!in_use || (!is_narrow_form(form) && !is_written(entry))) continue;
      StoredField probe;
      // The probe is thrown away; only the verdict counts. The loop that fills file.fields calls
      // describe_stored with the same facts, so the two must go on choosing the same entries.
      const FormProblem problem = describe_stored(reader, words[BMDI - 1], entry, probe);
      if (problem != FormProblem::none) {
        refusal = {problem, static_cast<std::int32_t>(k + 1), refusal_detail(problem, entry)};
        return false;
      }
    }
  }
  // Read from the image's size before the resize below, so that it names the first word of the
  // table about to be added.
  word_of(image, FIXHD_LOOKUP_START) = static_cast<std::int32_t>(image.size() + 1);
  word_of(image, FIXHD_LOOKUP_ENTRY_LENGTH) = kLookupEntryWords;
  const std::size_t lookup_first = image.size();
  image.resize(lookup_first + static_cast<std::size_t>(declared) * kLookupEntryWords);
  // Narrowing rounds a 64-bit BMDI to a float, so the original bits are kept beside the image for
  // describe_stored.
  std::vector<std::uint64_t> raw_missing;  // BMDI of each entry, as stored
  for (std::int64_t k = 0; k < declared; ++k) {
    const std::uint64_t offset =
        static_cast<std::uint64_t>(lookup_start - 1 + k * entry_length) * ws;
    std::vector<std::uint64_t> words;
    if (!reader.read(offset, kLookupEntryWords, words)) return false;
    std::int32_t* entry = image.data() + lookup_first + k * kLookupEntryWords;
    if (!narrow_entry(reader, words, entry)) {
      refusal.problem = FormProblem::lookup_out_of_range;
      refusal.field = static_cast<std::int32_t>(k + 1);
      return false;
    }
    raw_missing.push_back(words[BMDI - 1]);
  }

  // The lookup table's pages are not read again.
  const std::uint64_t lookup_bytes = static_cast<std::uint64_t>(declared) * entry_length * ws;
  release_input_pages(input.view(static_cast<std::uint64_t>(lookup_start - 1) * ws, lookup_bytes),
                      lookup_bytes);

  // Where each entry in use stores its values.
  const std::int64_t in_use = entries_in_use(image.data() + lookup_first, declared);
  // Where the next field starts if its entry gives no position. FIXHD(160) counts from 1: with
  // 8-byte words, 2049 gives byte 2048 x 8 = 16384. An absent or zero word gives 0.
  std::uint64_t running =
      static_cast<std::uint64_t>(std::max<std::int64_t>(h(FIXHD_DATA_START) - 1, 0)) * ws;
  for (std::int64_t k = 0; k < in_use; ++k) {
    const std::int32_t* entry = image.data() + lookup_first + k * kLookupEntryWords;
    // An entry not written has no data: where it says its record lies
    // moves nothing. The library's own form defines no header release, so
    // there, as in talvern, every entry in use is a field.
    if (!is_narrow_form(form) && !is_written(entry)) {
      file.skipped.push_back({static_cast<std::int32_t>(k + 1), int_word(entry, LBREL)});
      continue;
    }
    StoredField stored;
    const FormProblem problem =
        describe_stored(reader, raw_missing[static_cast<std::size_t>(k)], entry, stored);
    if (problem != FormProblem::none) {
      refusal.problem = problem;
      refusal.field = static_cast<std::int32_t>(k + 1);
      refusal.detail = refusal_detail(problem, entry);
      return false;
    }
    const std::int32_t begin = int_word(entry, LBEGIN);
    // LBEGIN counts words from the start of the file, from 0; 4096 with 8-byte words is byte
    // 32768. Zero or less means the field follows the one before it.
    stored.offset = begin > 0 ? static_cast<std::uint64_t>(begin) * ws : running;
    // All bytes up to the end of the input, not just this field's own. It is 0 when the field
    // starts at or past the end, which also keeps the subtraction from wrapping round.
    stored.available = stored.offset < input.size() ? input.size() - stored.offset : 0;
    // Moves on from this field's own place, so an entry without a position follows the last
    // written field even where that one gave an explicit LBEGIN.
    running = stored.offset + static_cast<std::uint64_t>(std::max(int_word(entry, LBLREC), 0)) * ws;
    file.fields.push_back(stored);
  }
  // Has to wait until the loop is done, because the loop reads entries by their original number;
  // afterwards entry k and file.fields[k] agree.
  if (!file.skipped.empty()) drop_skipped_entries(image.data() + lookup_first, in_use);
  refusal = Refusal{};
  return true;
}

// ---------------------------------------------------------------------------
// PP files

// The rewritten fixed header of a PP file: -32768 everywhere but the words
// that say what it is and its first field's date.
void synthesise_pp_header(std::vector<std::int32_t>& image, const std::int32_t* first_entry) {
  // Takes the date from an entry that has already been narrowed. The lookup words stay absent here
  // and are set by the caller, and the data words by lay_out_rewritten_data.
  image.assign(kFixedHeaderWords, kAbsent);
  word_of(image, FIXHD_SUB_MODEL) = 1;
  word_of(image, FIXHD_VERT_COORD_TYPE) = 1;
  word_of(image, FIXHD_HORIZ_GRID_TYPE) = 0;
  word_of(image, FIXHD_DATASET_TYPE) = 3;
  word_of(image, FIXHD_CALENDAR) = int_word(first_entry, LBTIM) % 10;
  word_of(image, FIXHD_REF_YEAR) = int_word(first_entry, LBYR);
  word_of(image, FIXHD_REF_MONTH) = int_word(first_entry, LBMON);
  word_of(image, FIXHD_REF_DAY) = int_word(first_entry, LBDAT);
  word_of(image, FIXHD_REF_HOUR) = int_word(first_entry, LBHR);
  word_of(image, FIXHD_REF_MINUTE) = int_word(first_entry, LBMIN);
  word_of(image, FIXHD_REF_DAY_NUMBER) = 0;
}

// A PP file has no table of its own, so one is gathered while walking the records: each field is a
// header record and then a data record, both framed by length markers. The fixed header is made up
// only after the walk, when the number of entries is known.
bool read_pp_file(InputBytes& input, const InputForm& form, ModelFile& file, Refusal& refusal) {
  const WordReader reader{input, form.word_bytes, form.big_endian};
  const auto mb = static_cast<std::uint64_t>(form.marker_bytes);
  const std::uint64_t header_bytes =
      kLookupEntryWords * static_cast<std::uint64_t>(form.word_bytes);
  const std::uint64_t size = input.size();
  refusal.problem = FormProblem::not_valid;

  // A record at offset: its length from the leading marker, checked against
  // the trailing one.
  // needed: the bytes a record whose end the file does not reach needs.
  std::uint64_t needed = 0;
  auto record_length = [&](std::uint64_t offset, std::uint64_t& length, bool& disagree) {
    unsigned char bytes[8];
    disagree = false;
    if (!input.read(offset, mb, bytes)) {
      needed = offset + mb;
      return false;
    }
    const std::int64_t leading = input_integer(bytes, form.marker_bytes, form.big_endian);
    // Limits the length before it is added to offset, so the position of the trailing marker
    // cannot wrap round. needed is left alone here, so this case ends in the general refusal.
    if (leading < 0 || static_cast<std::uint64_t>(leading) > size) return false;
    length = static_cast<std::uint64_t>(leading);
    // Reading the trailing marker also shows that the record's body lies within the input. With
    // 4-byte markers, a 256-byte record at offset 0 has its trailing marker at 260 and needs 264
    // bytes.
    if (!input.read(offset + mb + length, mb, bytes)) {
      needed = offset + 2 * mb + length;
      return false;
    }
    disagree = input_integer(bytes, form.marker_bytes, form.big_endian) != leading;
    // False covers both a record that cannot be read and markers that differ; disagree is what
    // lets the caller tell them apart.
    return !disagree;
  };

  std::vector<std::int32_t> lookup;
  std::vector<std::uint64_t> raw_missing;  // BMDI of each entry, as stored
  std::vector<std::uint64_t> data_offsets, data_lengths;
  std::uint64_t offset = 0;
  while (offset < size) {
    const std::uint64_t record_start = offset;
    // Counted from 1. raw_missing gains one item for each complete field, so its size is the
    // number of fields read so far.
    const auto field = static_cast<std::int32_t>(raw_missing.size() + 1);
    std::uint64_t length = 0;
    bool disagree = false;
    // A record the file ends in: the file is cut short there.
    auto failed = [&] {
      if (disagree) {
        refusal = {FormProblem::markers_disagree, field, {}};
      } else if (needed > size) {
        const std::string part = "field " + std::to_string(field);
        refusal = {FormProblem::cut_short, 0,
                   cut_short_detail(InputKind::pp_file, size, needed, part.c_str())};
      }
      return false;
    };
    // A header record must be exactly 64 words: 256 bytes with 4-byte words, 512 with 8-byte
    // words. Another length whose markers agree gets the general refusal, as failed then finds
    // nothing to add.
    if (!record_length(offset, length, disagree) || length != header_bytes) return failed();
    std::vector<std::uint64_t> words;
    if (!reader.read(offset + mb, kLookupEntryWords, words)) return false;
    // On to the data record, past the header and both its markers: 4 + 256 + 4 = 264 bytes in the
    // smallest form. The data's values then start one marker later, at 268.
    offset += 2 * mb + header_bytes;
    if (!record_length(offset, length, disagree)) return failed();
    lookup.resize(lookup.size() + kLookupEntryWords);
    if (!narrow_entry(reader, words, lookup.data() + lookup.size() - kLookupEntryWords)) {
      refusal = {FormProblem::lookup_out_of_range, field, {}};
      return false;
    }
    raw_missing.push_back(words[BMDI - 1]);
    data_offsets.push_back(offset + mb);
    data_lengths.push_back(length);
    offset += 2 * mb + length;
    // The markers and headers lie all through the file, and the system maps
    // the pages around each one read: hand back the field's whole span, as
    // its values are read again only when their turn comes.
    release_input_pages(input.view(record_start, offset - record_start), offset - record_start);
  }
  const auto declared = static_cast<std::int64_t>(raw_missing.size());
  // The limit, 33554431 entries, keeps the table's length in words within 32 bits. No fields at
  // all is refused as well.
  if (declared == 0 || declared > std::numeric_limits<std::int32_t>::max() / kLookupEntryWords) {
    return false;
  }

  // The header's date is the first written field's.
  const std::int64_t in_use = entries_in_use(lookup.data(), declared);
  std::int64_t first_written = 0;
  while (first_written < in_use && !is_written(lookup.data() + first_written * kLookupEntryWords)) {
    ++first_written;
  }
  // With no written field there is still a first entry, as declared is above 0, so the header can
  // be made. read_model_file refuses the file later if entries were skipped.
  if (first_written == in_use) first_written = 0;
  std::vector<std::int32_t>& image = file.header_image;
  synthesise_pp_header(image, lookup.data() + first_written * kLookupEntryWords);
  // The table follows the fixed header directly, because a PP file brings no constant tables; it
  // starts at word 257.
  word_of(image, FIXHD_LOOKUP_START) = kFixedHeaderWords + 1;
  word_of(image, FIXHD_LOOKUP_ENTRY_LENGTH) = kLookupEntryWords;
  word_of(image, FIXHD_LOOKUP_COUNT) = static_cast<std::int32_t>(declared);
  image.insert(image.end(), lookup.begin(), lookup.end());

  for (std::int64_t k = 0; k < in_use; ++k) {
    const std::int32_t* entry = lookup.data() + k * kLookupEntryWords;
    if (!is_written(entry)) {
      file.skipped.push_back({static_cast<std::int32_t>(k + 1), int_word(entry, LBREL)});
      continue;
    }
    StoredField stored;
    const FormProblem problem =
        describe_stored(reader, raw_missing[static_cast<std::size_t>(k)], entry, stored);
    if (problem != FormProblem::none) {
      refusal = {problem, static_cast<std::int32_t>(k + 1), refusal_detail(problem, entry)};
      return false;
    }
    // The place comes from the record markers, and LBEGIN is not consulted. available is the
    // length of this one record, so a field cannot reach into the next, unlike in a fields file,
    // where it runs to the end.
    stored.offset = data_offsets[static_cast<std::size_t>(k)];
    stored.available = data_lengths[static_cast<std::size_t>(k)];
    file.fields.push_back(stored);
  }
  if (!file.skipped.empty()) {
    // Works on the copy in the image; lookup keeps the original order, which the loop above needed
    // for its numbering.
    drop_skipped_entries(image.data() + kFixedHeaderWords, in_use);
  }
  refusal = Refusal{};
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// The rewritten form

const std::int32_t* rewritten_entry(const ModelFile& file, std::int64_t k) {
  // k counts from 0 among the kept fields, in step with file.fields. The pointer leads into
  // header_image and is no longer good once that is resized or replaced.
  return file.header_image.data() + lookup_first_word(file) + k * kLookupEntryWords;
}

// Returns the index of the first match in file.fields, or -1 when there is none. A candidate that
// is itself land/sea-compressed is passed over, since expanding it would need the very mask it
// holds.
std::int32_t find_land_mask(const ModelFile& file) {
  for (std::size_t k = 0; k < file.fields.size(); ++k) {
    const std::int32_t* entry = rewritten_entry(file, static_cast<std::int64_t>(k));
    if (int_word(entry, LBUSER4) == 30 && int_word(entry, LBUSER7) == 1 &&
        file.fields[k].land_sea == 0) {
      return static_cast<std::int32_t>(k);
    }
  }
  return -1;
}

bool read_model_file(InputBytes& input, const InputForm& form, ModelFile& file, Refusal& refusal) {
  // Clears what an earlier read left, as the readers append to fields and skipped.
  file = ModelFile{};
  file.form = form;
  const bool read = form.kind == InputKind::pp_file ? read_pp_file(input, form, file, refusal)
                                                    : read_fields_file(input, form, file, refusal);
  if (!read) return false;
  // Only when entries were skipped; a file whose table has no entries in use is accepted with an
  // empty field list.
  if (file.fields.empty() && !file.skipped.empty()) {
    refusal = {FormProblem::nothing_written, 0, {}};
    return false;
  }
  // Tells the caller that apply_land_mask has work to do: until then these fields have only the
  // grid of their own entries.
  for (const StoredField& stored : file.fields) {
    if (stored.land_sea != 0) file.needs_mask = true;
  }
  file.mask_entry = find_land_mask(file);
  // The reader has cleared the refusal on success, so a failure here must set the problem again.
  if (!lay_out_rewritten_data(file)) {
    refusal.problem = FormProblem::not_valid;
    return false;
  }
  return true;
}

// Call it after read_model_file, with the grid of the decoded mask. It gives that grid to each
// compressed field and then lays out the data again.
bool apply_land_mask(ModelFile& file, bool mask_found, std::int32_t rows, std::int32_t columns,
                     Refusal& refusal) {
  for (std::size_t k = 0; k < file.fields.size(); ++k) {
    StoredField& stored = file.fields[k];
    if (stored.land_sea == 0) continue;
    // A missing mask matters only once a compressed field turns up; without one the call succeeds
    // whatever mask_found says.
    if (!mask_found) {
      refusal = {FormProblem::no_land_mask, static_cast<std::int32_t>(k + 1), {}};
      return false;
    }
    stored.rows = rows;
    stored.columns = columns;
  }
  // A new size for one field moves all that follow. If a compressed field's entry said 0 x 0 and
  // the mask is 2 x 3, it now takes 6 words and each later LBEGIN rises by 6.
  if (!lay_out_rewritten_data(file)) {
    refusal = {FormProblem::not_valid, 0, {}};
    return false;
  }
  return true;
}

}  // namespace tv
