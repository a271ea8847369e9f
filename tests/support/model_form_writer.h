// Writes a fixture file in the forms the model writes: fields files of 64-
// or 32-bit words in either byte order (and the 32-bit 'ieee' form of a
// 64-bit file), PP files with 4- or 8-byte record markers, gzip of any of
// them, with each entry's values unpacked, CRAY 32-bit, land/sea-compressed,
// WGDOS-packed or run-length encoded. An entry's last LBEXT data words are
// its extra data: they follow its stored values (or packed stream) within
// LBLREC, code words as integers and values as reals of the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/fixture_writer.h"

namespace tv::fixture {

struct ModelForm {
  enum Kind { fields_file, pp_file } kind = fields_file;
  int word_bytes = 8;
  bool big_endian = true;
  int marker_bytes = 4;  // PP
  // The 32-bit big-endian form of a 64-bit file: LBPACK gains n4 = 3.
  bool ieee = false;
  bool gzip = false;
  std::int32_t format_version = 20;  // FIXHD(1) of a fields file
  // LBEGIN 0 in every entry: the fields are found one after another.
  bool zero_lbegin = false;
};

// How an entry's values are stored. land and sea keep the values at the
// land (or sea) points of the file's land-sea mask entry (LBUSER4 30,
// LBUSER7 1) only; land_cray32 and sea_cray32 the same in CRAY 32-bit.
enum class Packing { none, cray32, land, sea, land_cray32, sea_cray32, wgdos, run_length };

// The WGDOS and run-length payloads, given by the tests' encoders: the
// packed stream as 32-bit words, or the run-length reals, of an entry.
struct Encoders {
  std::function<std::vector<std::uint32_t>(const FixtureEntry&)> wgdos;
  std::function<std::vector<double>(const FixtureEntry&)> run_length;
  // The 64-bit values an unpacked or land/sea-compressed real entry of a
  // 64-bit file stores (of its kept points only, when compressed), in place
  // of its 32-bit values widened; none for the widened values.
  std::function<std::vector<double>(const FixtureEntry&)> reals64;
};

// The bytes of file in form; packing by 0-based entry index, unpacked where
// it says nothing.
std::vector<unsigned char> model_form_bytes(const FixtureFile& file, const ModelForm& form,
                                            const std::map<std::size_t, Packing>& packing = {},
                                            const Encoders& encoders = {});

// Writes them to path; returns path.
std::string write_model_form(const FixtureFile& file, const std::string& path,
                             const ModelForm& form,
                             const std::map<std::size_t, Packing>& packing = {},
                             const Encoders& encoders = {});

// A form in one call: ModelForm's other words keep their defaults.
inline ModelForm model_form(ModelForm::Kind kind, int word_bytes, bool big_endian,
                            int marker_bytes = 4, bool gzip = false, bool ieee = false) {
  ModelForm form;
  form.kind = kind;
  form.word_bytes = word_bytes;
  form.big_endian = big_endian;
  form.marker_bytes = marker_bytes;
  form.gzip = gzip;
  form.ieee = ieee;
  return form;
}

// A short name of the form for test messages: "ff64be", "pp32le-m8.gz", ...
std::string form_name(const ModelForm& form);

}  // namespace tv::fixture
