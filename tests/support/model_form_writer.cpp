// Fixture files in the forms the model writes, laid out the way the model
// lays them out.
#include "tests/support/model_form_writer.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace tv::fixture {

namespace {

// Renders a fixture as the bytes of a fields file or a PP file in a chosen word size, byte order
// and packing. For entries in use, store_data encodes the values into an Emitter of their own and
// corrects a copy of the lookup words to describe them. That has to come before the lookup words
// are written, because the record lengths depend on the packing. The two file builders then add
// addresses or record markers, apply the test's overrides last and join the pieces, and
// model_form_bytes compresses the result if asked.
float float_of(std::uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

std::uint32_t bits_of(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// The overload is picked by the argument's type, so a caller writing 4-byte reals must cast to
// float first to get 32 bits.
std::uint64_t bits_of(double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// Decides how a 32-bit data word is widened: as a signed integer for these types, as a float for
// others.
bool is_integer_type(std::int32_t data_type) {
  return data_type == 2 || data_type == -2 || data_type == 3 || data_type == -3;
}

// Bytes in the form's word size and order.
struct Emitter {
  // Held by reference, so the form must outlive the emitter.
  const ModelForm& form;
  std::vector<unsigned char> bytes;

  int ws() const { return form.word_bytes; }

  // Writes the low size bytes of value. Big-endian starts from the highest shift: for 8 bytes the
  // shifts run 56, 48, down to 0; little-endian runs them upwards.
  void unsigned_word(std::uint64_t value, int size) {
    for (int i = 0; i < size; ++i) {
      const int shift = form.big_endian ? (size - 1 - i) * 8 : i * 8;
      bytes.push_back(static_cast<unsigned char>(value >> shift));
    }
  }
  // The cast from a signed 64-bit value keeps the sign in 8-byte words, so -99 becomes
  // ffffffffffffff9d; a 4-byte word takes the low half, ffffff9d.
  void integer(std::int64_t value) { unsigned_word(static_cast<std::uint64_t>(value), ws()); }
  // A real given as the bits of a float.
  void real(std::uint32_t float_bits) {
    if (ws() == 4) {
      unsigned_word(float_bits, 4);
    } else {
      // Widened by value, not by bits: 1.0f, 3f800000, becomes 3ff0000000000000.
      unsigned_word(bits_of(static_cast<double>(float_of(float_bits))), 8);
    }
  }
  // 32-bit big-endian words padded to whole file words; a little-endian
  // file reverses each of its words.
  std::size_t stream(const std::vector<std::uint32_t>& words) {
    // Returns the count of file words written. Three 32-bit words in 8-byte file words make 12
    // bytes, are padded to 16 and return 2; with 4-byte words no padding arises.
    std::vector<unsigned char> be;
    for (std::uint32_t w : words) {
      for (int shift = 24; shift >= 0; shift -= 8)
        be.push_back(static_cast<unsigned char>(w >> shift));
    }
    while (be.size() % static_cast<std::size_t>(ws()) != 0) be.push_back(0);
    if (!form.big_endian) {
      for (std::size_t i = 0; i < be.size(); i += static_cast<std::size_t>(ws())) {
        // Reverses across the whole file word, so in a little-endian 64-bit file the second of two
        // packed values comes first on disk.
        std::reverse(be.begin() + static_cast<long>(i), be.begin() + static_cast<long>(i) + ws());
      }
    }
    bytes.insert(bytes.end(), be.begin(), be.end());
    return be.size() / static_cast<std::size_t>(ws());
  }
  void marker(std::uint64_t value) { unsigned_word(value, form.marker_bytes); }
};

// The entry's lookup words (ints and the bits of float reals).
void emit_entry(Emitter& out, const std::vector<std::int32_t>& words) {
  for (int w = 1; w <= kLookupEntryWords; ++w) {
    const std::int32_t word = words[static_cast<std::size_t>(w - 1)];
    // Words before BULEV are integers, those from it on are reals. The split matters in 64-bit
    // files, where the two kinds widen differently.
    if (w < BULEV) {
      out.integer(word);
    } else {
      out.real(static_cast<std::uint32_t>(word));
    }
  }
}

// The land-sea mask of the file: which points are land.
std::vector<bool> land_of(const FixtureFile& file) {
  // Takes the first entry that matches and reads its plain words, so overrides play no part.
  // make_entry leaves LBUSER7 at 0, so a mask entry has to set it to 1 itself.
  for (const FixtureEntry& e : file.entries) {
    if (e.get(LBUSER4) != 30 || e.get(LBUSER7) != 1) continue;
    std::vector<bool> land;
    const bool integers = is_integer_type(e.get(LBUSER1));
    for (std::uint32_t w : e.data) {
      land.push_back(integers ? w != 0 : float_of(w) != 0.0f);
    }
    return land;
  }
  throw std::runtime_error("land/sea packing needs a land-sea mask entry");
}

// One entry's data as the form stores it, with its lookup words set to say
// so: LBPACK, LBLREC, LBROW and LBNPT of compressed fields.
struct StoredData {
  Emitter out;
  // Differs from lblrec for CRAY 32-bit data in 8-byte words: 5 values fill 3 file words but count
  // as 5 in LBLREC. Addresses must advance by this one.
  std::int64_t file_words = 0;  // on disk
  std::int64_t lblrec = 0;
};

// The extra data after the values: each block's code word as an integer,
// its values as reals of the file; from a code whose block does not fit
// (damaged data, for tests of them), the rest as integers.
void emit_extra_data(Emitter& out, const std::vector<std::uint32_t>& extra) {
  std::size_t i = 0;
  while (i < extra.size()) {
    const auto code = static_cast<std::int32_t>(extra[i]);
    // The thousands of the code give the number of values that follow: 5001 announces 5, so the
    // next code is 6 words on. A code below 1000 announces none and counts as damaged.
    const std::int32_t length = code / 1000;
    if (code <= 0 || length <= 0 || static_cast<std::size_t>(length) > extra.size() - i - 1) {
      for (; i < extra.size(); ++i) out.integer(static_cast<std::int32_t>(extra[i]));
      return;
    }
    out.integer(code);
    for (std::size_t k = i + 1; k <= i + static_cast<std::size_t>(length); ++k) out.real(extra[k]);
    i += 1 + static_cast<std::size_t>(length);
  }
}

// Fills stored with the entry's bytes and both its lengths, and changes words to match; given
// stays as it is. The steps run in order: split off the extra data, choose the packing, write the
// values, append the extra data, then set the lengths that cover both.
void store_data(const FixtureFile& file, const FixtureEntry& given, Packing packing,
                const Encoders& encoders, std::vector<std::int32_t>& words, StoredData& stored) {
  Emitter& out = stored.out;
  // The last LBEXT words of the data are the extra data; the encoders see
  // the values only.
  const auto extra_words = static_cast<std::size_t>(std::max(given.get(LBEXT), 0));
  // A negative LBEXT was taken as 0 above. This check keeps the resize and the iterator arithmetic
  // below within the data.
  if (extra_words > given.data.size()) throw std::runtime_error("LBEXT beyond the data");
  FixtureEntry entry = given;
  entry.data.resize(given.data.size() - extra_words);
  const std::vector<std::uint32_t> extra(given.data.end() - static_cast<long>(extra_words),
                                         given.data.end());
  const bool integers = is_integer_type(entry.get(LBUSER1));
  std::int32_t lbpack = 0;
  std::vector<std::uint32_t> values(entry.data.begin(), entry.data.end());
  // Padding is carried for unpacked and CRAY 32-bit data. The other packings replace values or
  // write an encoder's stream, so it drops out there.
  values.insert(values.end(), static_cast<std::size_t>(entry.padding_words), 0u);
  bool as_stream = false;
  std::vector<std::uint32_t> stream;
  switch (packing) {
    case Packing::none:
      break;
    case Packing::cray32:
      lbpack = 2;
      // In a 4-byte file the values already are 32-bit words, so they take the plain path below
      // and just LBPACK marks them.
      as_stream = out.ws() == 8;
      stream = values;
      break;
    case Packing::land:
    case Packing::sea:
    case Packing::land_cray32:
    case Packing::sea_cray32: {
      const bool land = packing == Packing::land || packing == Packing::land_cray32;
      const bool cray = packing == Packing::land_cray32 || packing == Packing::sea_cray32;
      const std::vector<bool> mask = land_of(file);
      std::vector<std::uint32_t> kept;
      // Stops at the shorter of field and mask, so points beyond the mask are dropped.
      for (std::size_t i = 0; i < entry.data.size() && i < mask.size(); ++i) {
        if (mask[i] == land) kept.push_back(entry.data[i]);
      }
      values = kept;
      // Gives 120 for land and 220 for sea, or 122 and 222 when the kept values are CRAY 32-bit.
      lbpack = (land ? 120 : 220) + (cray ? 2 : 0);
      // The kept points no longer form a grid, so the row and column counts are cleared; a reader
      // has to take the shape from the mask.
      words[LBROW - 1] = 0;
      words[LBNPT - 1] = 0;
      as_stream = cray && out.ws() == 8;
      stream = values;
      break;
    }
    case Packing::wgdos:
      lbpack = 1;
      as_stream = true;
      // The encoder must be supplied when this packing is used: calling an empty std::function
      // throws std::bad_function_call. The same holds for run_length below.
      stream = encoders.wgdos(entry);
      break;
    case Packing::run_length:
      lbpack = 4;
      break;
  }
  if (packing == Packing::run_length) {
    // The stream's reals in the file's word size, counts included.
    const std::vector<double> reals = encoders.run_length(entry);
    for (double v : reals) {
      if (out.ws() == 4) {
        // The cast selects the 32-bit overload of bits_of.
        out.unsigned_word(bits_of(static_cast<float>(v)), 4);
      } else {
        out.unsigned_word(bits_of(v), 8);
      }
    }
    // The reals are already written; values now serves as a count for the lengths below.
    values.assign(reals.size(), 0);
    as_stream = false;
  }
  // Sets the thousands digit and keeps the packing: WGDOS goes from 1 to 3001, unpacked from 0 to
  // 3000.
  if (out.form.ieee) lbpack += 3000;
  words[LBPACK - 1] = lbpack;
  if (packing == Packing::run_length) {
    stored.file_words = static_cast<std::int64_t>(values.size());
    stored.lblrec = stored.file_words;
  } else if (as_stream) {
    stored.file_words = static_cast<std::int64_t>(out.stream(stream));
    // CRAY 32-bit counts its 32-bit values, WGDOS its file words.
    stored.lblrec =
        packing == Packing::wgdos ? stored.file_words : static_cast<std::int64_t>(stream.size());
  } else {
    const bool real_values = !integers;
    // The encoder gets the full field even for land or sea and must pick the kept points itself.
    // An empty result falls back to the widened 32-bit values.
    const std::vector<double> exact =
        real_values && out.ws() == 8 && encoders.reals64 &&
                (packing == Packing::none || packing == Packing::land || packing == Packing::sea)
            ? encoders.reals64(entry)
            : std::vector<double>();
    // values includes the padding of an unpacked entry, so the encoder has to supply that as well:
    // 10 values with 2 padding words need 12.
    if (!exact.empty() && exact.size() != values.size()) {
      throw std::runtime_error("64-bit values of another count than the field's");
    }
    for (double v : exact) out.unsigned_word(bits_of(v), 8);
    // Emptied so that the loop below does not write the field a second time.
    if (!exact.empty()) values.clear();
    for (std::uint32_t v : values) {
      if (real_values) {
        out.real(v);
      } else {
        out.integer(static_cast<std::int32_t>(v));
      }
    }
    stored.file_words = static_cast<std::int64_t>(exact.empty() ? values.size() : exact.size());
    stored.lblrec = stored.file_words;
  }
  if (!extra.empty()) {
    // LBLREC counts 32-bit values in these, so their extra data have no
    // known place.
    if (packing != Packing::none && packing != Packing::wgdos && packing != Packing::run_length &&
        !(packing == Packing::cray32 && out.ws() == 4)) {
      throw std::runtime_error("extra data of a CRAY 32-bit or land/sea-compressed field");
    }
    emit_extra_data(out, extra);
    // Every extra word, code or value, takes one whole file word, so both lengths grow by the same
    // count.
    stored.file_words += static_cast<std::int64_t>(extra.size());
    stored.lblrec += static_cast<std::int64_t>(extra.size());
  }
  words[LBLREC - 1] = static_cast<std::int32_t>(stored.lblrec);
  words[LBEXT - 1] = static_cast<std::int32_t>(extra.size());
}

// Compresses in a single deflate call, which works because the output buffer is sized from
// deflateBound and never has to be refilled.
std::vector<unsigned char> gzipped(const std::vector<unsigned char>& bytes) {
  z_stream z{};
  // 15 is the largest window; adding 16 asks zlib for a gzip header and trailer instead of its own
  // wrapper.
  if (deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  std::vector<unsigned char> out(deflateBound(&z, bytes.size()) + 64);
  // zlib's input pointer is not const by default, though deflate only reads through it.
  z.next_in = const_cast<unsigned char*>(bytes.data());
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::vector<std::int32_t> entry_words(const FixtureEntry& e) {
  return e.words;
}

void apply_overrides(const FixtureEntry& e, std::vector<std::int32_t>& words) {
  for (const auto& [word, value] : e.overrides) words[static_cast<std::size_t>(word - 1)] = value;
}

Packing packing_of(const std::map<std::size_t, Packing>& packing, std::size_t k) {
  const auto found = packing.find(k);
  return found == packing.end() ? Packing::none : found->second;
}

// Table size and data start follow from the entry counts alone, so they are fixed first. The data
// are then encoded ahead of any output, since the table in front of them carries their lengths.
std::vector<unsigned char> fields_file_bytes(const FixtureFile& file, const ModelForm& form,
                                             const std::map<std::size_t, Packing>& packing,
                                             const Encoders& encoders) {
  std::vector<std::int32_t> header = file.fixed_header;
  // Replaces whatever the fixture holds in FIXHD(1); a test that wants another value there uses
  // override_fixhd.
  header[FIXHD_DATA_SET_FORMAT - 1] = form.format_version;
  const auto declared =
      static_cast<std::int64_t>(file.entries.size()) + file.declared_extra_entries;
  std::int64_t next_word = kFixedHeaderWords + 1;  // 1-based
  if (!file.integer_constants.empty()) {
    header[FIXHD_INT_CONST_START - 1] = static_cast<std::int32_t>(next_word);
    header[FIXHD_INT_CONST_LENGTH - 1] = static_cast<std::int32_t>(file.integer_constants.size());
    next_word += static_cast<std::int64_t>(file.integer_constants.size());
  }
  header[FIXHD_LOOKUP_START - 1] = static_cast<std::int32_t>(next_word);
  header[FIXHD_LOOKUP_ENTRY_LENGTH - 1] = kLookupEntryWords;
  header[FIXHD_LOOKUP_COUNT - 1] = static_cast<std::int32_t>(declared);
  next_word += declared * kLookupEntryWords;
  header[FIXHD_DATA_START - 1] = static_cast<std::int32_t>(next_word);

  // The data of each entry in use, one after another.
  std::vector<std::vector<std::int32_t>> lookup;
  std::vector<unsigned char> data;
  std::int64_t data_word = next_word - 1;  // 0-based
  for (std::size_t k = 0; k < file.entries.size(); ++k) {
    const FixtureEntry& e = file.entries[k];
    std::vector<std::int32_t> words = entry_words(e);
    if (words[LBFC - 1] >= 0) {
      StoredData stored{Emitter{form, {}}, 0, 0};
      store_data(file, e, packing_of(packing, k), encoders, words, stored);
      // Zeroing affects the stored word alone; data_word still advances, so the data length below
      // comes out the same.
      words[LBEGIN - 1] = form.zero_lbegin ? 0 : static_cast<std::int32_t>(data_word);
      // Counts words on disk, where LBLREC may count 32-bit values.
      words[LBNREC - 1] = static_cast<std::int32_t>(stored.file_words);
      data.insert(data.end(), stored.out.bytes.begin(), stored.out.bytes.end());
      data_word += stored.file_words;
    }
    apply_overrides(e, words);
    lookup.push_back(words);
  }
  // Without the usual -1 this index is the word after FIXHD_DATA_START, which takes the data
  // length: fields of 3 and 5 file words give 8.
  header[FIXHD_DATA_START] = static_cast<std::int32_t>(data_word - (next_word - 1));
  for (const auto& [n, value] : file.fixhd_overrides) {
    header[static_cast<std::size_t>(n - 1)] = value;
  }

  Emitter out{form, {}};
  for (std::int32_t v : header) out.integer(v);
  for (std::int32_t v : file.integer_constants) out.integer(v);
  for (const auto& words : lookup) emit_entry(out, words);
  for (std::int32_t i = 0; i < file.declared_extra_entries; ++i) {
    for (int w = 0; w < kLookupEntryWords; ++w) out.integer(-99);
  }
  out.bytes.insert(out.bytes.end(), data.begin(), data.end());
  return out.bytes;
}

// Writes two records per entry, lookup words and data. The fixed header, integer constants and
// declared extras of the fixture are not used.
std::vector<unsigned char> pp_file_bytes(const FixtureFile& file, const ModelForm& form,
                                         const std::map<std::size_t, Packing>& packing,
                                         const Encoders& encoders) {
  Emitter out{form, {}};
  for (std::size_t k = 0; k < file.entries.size(); ++k) {
    const FixtureEntry& e = file.entries[k];
    std::vector<std::int32_t> words = entry_words(e);
    StoredData stored{Emitter{form, {}}, 0, 0};
    // An entry with a negative LBFC keeps its lookup record, and its data record is empty, with
    // both markers 0.
    if (words[LBFC - 1] >= 0) store_data(file, e, packing_of(packing, k), encoders, words, stored);
    // Stale addresses from the fields file the PP file was made from.
    words[LBEGIN - 1] = 1572864;
    words[LBNREC - 1] = 0;
    apply_overrides(e, words);
    // A record has its length in bytes before and after it, in markers whose size is separate from
    // the word size: 10 unpacked values in 4-byte words stand between two markers of 40.
    out.marker(kLookupEntryWords * static_cast<std::uint64_t>(form.word_bytes));
    emit_entry(out, words);
    out.marker(kLookupEntryWords * static_cast<std::uint64_t>(form.word_bytes));
    out.marker(stored.out.bytes.size());
    out.bytes.insert(out.bytes.end(), stored.out.bytes.begin(), stored.out.bytes.end());
    out.marker(stored.out.bytes.size());
  }
  return out.bytes;
}

}  // namespace

std::vector<unsigned char> model_form_bytes(const FixtureFile& file, const ModelForm& form,
                                            const std::map<std::size_t, Packing>& packing,
                                            const Encoders& encoders) {
  std::vector<unsigned char> bytes = form.kind == ModelForm::pp_file
                                         ? pp_file_bytes(file, form, packing, encoders)
                                         : fields_file_bytes(file, form, packing, encoders);
  // Compression covers the finished file, so the addresses inside refer to the uncompressed bytes.
  return form.gzip ? gzipped(bytes) : bytes;
}

std::string write_model_form(const FixtureFile& file, const std::string& path,
                             const ModelForm& form, const std::map<std::size_t, Packing>& packing,
                             const Encoders& encoders) {
  const std::vector<unsigned char> bytes = model_form_bytes(file, form, packing, encoders);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write fixture " + path);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return path;
}

// Appends a part for settings that depart from the default, so a big-endian 32-bit ieee fields
// file of version -32768 is "ff32be-ieee-v-32768". PP names always show the marker size and leave
// out the version, which a PP file does not store.
std::string form_name(const ModelForm& form) {
  std::string name = form.kind == ModelForm::pp_file ? "pp" : "ff";
  name += form.word_bytes == 8 ? "64" : "32";
  name += form.big_endian ? "be" : "le";
  if (form.ieee) name += "-ieee";
  if (form.kind == ModelForm::fields_file && form.format_version != 20) {
    name += "-v" + std::to_string(form.format_version);
  }
  if (form.kind == ModelForm::pp_file) name += form.marker_bytes == 8 ? "-m8" : "-m4";
  if (form.zero_lbegin) name += "-running";
  if (form.gzip) name += ".gz";
  return name;
}

}  // namespace tv::fixture
