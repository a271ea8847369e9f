// Which form an input is in: a fields file or a PP file, its word size and
// byte order, and whether it is gzipped, told from its first bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "form/input_bytes.h"

namespace tv {

enum class InputKind { fields_file, pp_file };

struct InputForm {
  InputKind kind = InputKind::fields_file;
  int word_bytes = 4;  // 4 or 8
  bool big_endian = false;
  int marker_bytes = 0;  // PP: 4 or 8
  bool gzipped = false;
};

// The library's own form: a fields file of 32-bit little-endian words.
inline bool is_narrow_form(const InputForm& form) {
  return form.kind == InputKind::fields_file && form.word_bytes == 4 && !form.big_endian;
}

enum class FormDetection {
  detected,
  unknown,              // no reading fits: "not a valid UM file"
  pp_markers_disagree,  // the first record's markers look like PP but do not match
};

// Tries the four fields-file readings (64-bit BE, 64-bit LE, 32-bit BE,
// 32-bit LE), each with its header sanity checks, then PP with 4- or 8-byte
// markers of 32- or 64-bit words. A 32-bit little-endian file that passes the
// library's own test of its first six words is the library's own form
// whatever else its header says, so that it is judged exactly as talvern
// judges it.
FormDetection detect_input_form(InputBytes& input, InputForm& form);

// What an input that no reading fits is instead, by its first bytes.
enum class OtherInput {
  unknown,    // nothing recognised
  empty,      // no bytes at all
  netcdf,     // a netCDF classic or 64-bit-offset file
  hdf5,       // an HDF5 file (netCDF-4)
  grib,       // a GRIB message
  text,       // printable characters and white space only
  cut_short,  // a fields file's or PP file's first words, the rest missing
};

struct OtherInputFacts {
  OtherInput kind = OtherInput::unknown;
  // cut_short: what the file was read as, and the byte its words need that
  // it does not reach.
  InputKind as = InputKind::fields_file;
  std::uint64_t needed_bytes = 0;
  const char* part = "";  // what needs them: "fixed header", "lookup table", "first field"
};

// For an input whose detection found no reading: what it is.
OtherInputFacts identify_other_input(InputBytes& input);

// "fields file, 64-bit big-endian words", "PP file, 32-bit little-endian
// words, 4-byte markers", with ", gzipped" when it is.
std::string describe_input_form(const InputForm& form);

// A word of the given size and byte order at bytes, sign-extended.
std::int64_t input_integer(const unsigned char* bytes, int word_bytes, bool big_endian);

}  // namespace tv
