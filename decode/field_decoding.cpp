// Field values from their stored form: each encoding read from a view of the
// mapped input where it can be, or from a copy of the field's bytes, and
// decoded into the reused buffer.
#include "decode/field_decoding.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "decode/run_length.h"
#include "decode/value_kernels.h"
#include "decode/wgdos.h"
#include "form/lookup_words.h"
#include "form/own_form.h"

namespace tv {

namespace {

// Delivers one field at a time as 32-bit words or 64-bit reals. deliver_entry picks a path by the
// field's encoding and land/sea setting: little-endian words are lent straight from the mapping
// where possible, other plain encodings go through read_plain_values, and packed forms are
// unpacked into the caller's buffer. The scratch vectors in FieldDecoding carry bytes between the
// steps, so a decoding serves one delivery at a time. Each delivery first gives back the words
// lent by the one before. A land/sea-compressed field needs decoding.mask set beforehand, which
// decode_land_mask can fill. Failures put a line in problem.
std::uint32_t load_be32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

// Copied in host order, so it reads little-endian words on a little-endian host; memcpy lets p
// have any alignment.
std::uint32_t load_le32(const unsigned char* p) {
  std::uint32_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// The swap for big-endian input also takes the host to be little-endian.
std::uint64_t load_64(const unsigned char* p, bool big_endian) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return big_endian ? __builtin_bswap64(word) : word;
}

// The refusal's line without its newline, which the writer adds.
std::string line_of(const FieldDecoding& decoding, FormProblem problem, std::int64_t k,
                    const std::string& detail = {}) {
  // Entries are 0-based in the code and 1-based in messages, so k = 0 is reported as entry 1.
  std::string line =
      refusal_line(Refusal{problem, static_cast<std::int32_t>(k + 1), detail}, decoding.path);
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

// The n stored bytes at offset: in the mapping, or copied into the scratch.
const unsigned char* stored_bytes(FieldDecoding& decoding, std::uint64_t offset, std::size_t n) {
  // The pointer is either into the mapping or into decoding.bytes, and in the second case it lasts
  // only until the next call resizes that vector. Callers finish converting one field before they
  // ask for more bytes, and turn nullptr into a not_valid line.
  if (const unsigned char* view = decoding.input->view(offset, n)) return view;
  decoding.bytes.resize(n);
  if (!decoding.input->read(offset, n, decoding.bytes.data())) return nullptr;
  return decoding.bytes.data();
}

// To be called once the values have been converted out of the bytes, on the failure paths after a
// conversion has begun as well.
void done_with(const unsigned char* bytes, std::size_t n) {
  release_input_pages(bytes, n);
}

// The bytes that count values of a plain encoding (32-bit words, 64-bit
// reals or integers, CRAY 32-bit) take from the field's start.
std::size_t plain_bytes(const StoredField& stored, std::size_t count) {
  // The result is compared with stored.available before anything is read, so it must cover the
  // last byte the conversion loops touch.
  std::size_t need = 0;
  switch (stored.encoding) {
    case ValueEncoding::words32:
      need = count * 4;
      break;
    case ValueEncoding::reals64:
    case ValueEncoding::integers64:
      need = count * 8;
      break;
    case ValueEncoding::cray32:
      // Reversed 8-byte words keep the first of each pair in their upper half.
      need = stored.big_endian ? count * 4 : (count + 1) / 2 * 8;
      break;
    default:
      break;
  }
  return need;
}

// count values of a plain encoding from the field's start into out, which
// resize makes room for once they are known to be there.
bool read_plain_values(FieldDecoding& decoding, const StoredField& stored, std::int64_t k,
                       std::size_t count, std::vector<float>& values, std::string& problem) {
  // The length is checked and the bytes are obtained before values is resized, so a header that
  // claims more points than its record holds is refused without allocating for them.
  const std::size_t need = plain_bytes(stored, count);
  if (need > stored.available) {
    problem = line_of(decoding, FormProblem::values_short, k);
    return false;
  }
  const unsigned char* bytes = stored_bytes(decoding, stored.offset, need);
  if (bytes == nullptr) {
    problem = line_of(decoding, FormProblem::not_valid, k);
    return false;
  }
  values.resize(count);
  float* out = values.data();
  switch (stored.encoding) {
    // Integers and reals alike are moved as bit patterns here; the float buffer is only storage
    // for 32-bit words, and its reader has to know from stored.integers which they are.
    case ValueEncoding::words32:
      if (stored.big_endian) {
        // An empty field has need = 0, and the guard on the other branch then keeps memcpy from
        // being called for it.
        words32_from_big_endian(bytes, count, reinterpret_cast<std::uint32_t*>(out));
      } else if (need > 0) {
        std::memcpy(out, bytes, need);
      }
      break;
    case ValueEncoding::reals64:
      reals64_to_floats(bytes, count, stored.big_endian, out);
      break;
    case ValueEncoding::integers64: {
      auto* words = reinterpret_cast<std::int32_t*>(out);
      // Integers are narrowed only when they fit: 2147483647 passes, while 2147483648 refuses the
      // whole field rather than wrapping to a negative number. Values before the failing one are
      // already in the buffer, so its contents mean nothing after a false return.
      for (std::size_t i = 0; i < count; ++i) {
        const auto value = static_cast<std::int64_t>(load_64(bytes + i * 8, stored.big_endian));
        if (value < std::numeric_limits<std::int32_t>::min() ||
            value > std::numeric_limits<std::int32_t>::max()) {
          done_with(bytes, need);
          problem = line_of(decoding, FormProblem::integer_out_of_range, k);
          return false;
        }
        words[i] = static_cast<std::int32_t>(value);
      }
      break;
    }
    case ValueEncoding::cray32: {
      auto* words = reinterpret_cast<std::uint32_t*>(out);
      if (stored.big_endian) {
        words32_from_big_endian(bytes, count, words);
      } else {
        // After a little-endian load the first value of each pair is the upper half: the word
        // 0x0000000100000002 gives 1 for i = 0 and 2 for i = 1.
        for (std::size_t i = 0; i < count; ++i) {
          const std::uint64_t pair = load_64(bytes + i / 2 * 8, false);
          words[i] = static_cast<std::uint32_t>(i % 2 == 0 ? pair >> 32 : pair);
        }
      }
      break;
    }
    default:
      break;
  }
  done_with(bytes, need);
  return true;
}

// The WGDOS stream of the field as host-order 32-bit words in
// decoding.stream; its length from its first word.
bool read_wgdos_stream(FieldDecoding& decoding, const StoredField& stored, std::int64_t k,
                       std::string& problem) {
  // 64-bit little-endian files reverse the stream 8 bytes at a time, 32-bit
  // little-endian ones 4 at a time.
  const std::size_t unit = stored.big_endian ? 4 : static_cast<std::size_t>(stored.word_bytes);
  // Writes exactly the given number of words, but with 8-byte units it loads whole pairs, so an
  // odd count reads four bytes beyond words * 4. The head buffer and the padded length below make
  // room for that.
  auto convert = [&](const unsigned char* bytes, std::size_t words, std::uint32_t* out) {
    if (stored.big_endian) {
      words32_from_big_endian(bytes, words, out);
    } else if (unit == 4) {
      for (std::size_t i = 0; i < words; ++i) out[i] = load_le32(bytes + i * 4);
    } else {
      for (std::size_t i = 0; i < words; ++i) {
        const std::uint64_t pair = load_64(bytes + i / 2 * 8, false);
        out[i] = static_cast<std::uint32_t>(i % 2 == 0 ? pair >> 32 : pair);
      }
    }
  };
  // Three words are wanted. In reversed 8-byte units the third is in bytes 12 to 15, so 16 bytes
  // have to be read to reach it, against 12 in the other layouts.
  const std::size_t head_bytes = unit == 8 ? 16 : 12;
  if (stored.available < 12) {
    problem = line_of(decoding, FormProblem::wgdos_stream, k, "its record is too short");
    return false;
  }
  unsigned char head[16] = {};
  // A record may hold 12 to 15 bytes, fewer than the 16 asked for; the rest of head stays zero.
  const std::size_t head_read = std::min<std::uint64_t>(head_bytes, stored.available);
  if (!decoding.input->read(stored.offset, head_read, head)) {
    problem = line_of(decoding, FormProblem::not_valid, k);
    return false;
  }
  std::uint32_t first[4];
  convert(head, 3, first);
  // The length is in 32-bit words and includes the header. Held in 64 bits, length * 4 cannot
  // overflow, whatever the first word contains. Fewer than 3 words could not hold the header that
  // was just read.
  const std::uint64_t length = first[0];
  if (length < 3 || length * 4 > stored.available) {
    problem = line_of(decoding, FormProblem::wgdos_stream, k,
                      "its length runs past the end of its record");
    return false;
  }
  // Rounded up to whole units, then held to the record: 5 words are 20 bytes, which become 24 in
  // 8-byte units and stay 20 in 4-byte ones.
  const std::uint64_t padded =
      std::min<std::uint64_t>((length * 4 + unit - 1) / unit * unit, stored.available);
  const unsigned char* bytes = stored_bytes(decoding, stored.offset, padded);
  if (bytes == nullptr) {
    problem = line_of(decoding, FormProblem::not_valid, k);
    return false;
  }
  // Sized in whole pairs first, so 24 padded bytes give 6 words, and cut to the stream's own
  // length once the conversion is done.
  decoding.stream.assign(static_cast<std::size_t>((padded + 7) / 8 * 2), 0);
  if (unit == 8 && padded % 8 != 0) {
    // A last half word cut off by the end of the record: complete it with zeros.
    std::vector<unsigned char> whole((padded + 7) / 8 * 8, 0);
    std::memcpy(whole.data(), bytes, padded);
    convert(whole.data(), static_cast<std::size_t>(length), decoding.stream.data());
  } else {
    convert(bytes, static_cast<std::size_t>(length), decoding.stream.data());
  }
  decoding.stream.resize(static_cast<std::size_t>(length));
  done_with(bytes, padded);
  return true;
}

// The set is keyed by entry alone, so delivering a field again repeats nothing, and a field with
// two anomalies gets only the line of the first. Without a warn function nothing is recorded
// either.
void warn_once(FieldDecoding& decoding, std::int64_t k, const std::string& line) {
  if (decoding.warn == nullptr) return;
  if (!decoding.warned.insert(static_cast<std::int32_t>(k)).second) return;
  decoding.warn(line);
}

// The header is checked against the lookup before decoding, because decode_wgdos writes to out,
// which has room for exactly points values.
bool decode_wgdos_field(FieldDecoding& decoding, const StoredField& stored, std::int64_t k,
                        std::size_t points, float* out, std::string& problem) {
  if (!read_wgdos_stream(decoding, stored, k, problem)) return false;
  WgdosHeader header;
  read_wgdos_header(decoding.stream.data(), decoding.stream.size(), header);
  // Multiplied in 64 bits. Only the product has to agree: 73 x 96 packed against 96 x 73 in the
  // lookup are both 7008 points, so the field is decoded and gets a warning below, while 73 x 95
  // is refused.
  const std::int64_t packed_points = static_cast<std::int64_t>(header.rows) * header.columns;
  if (packed_points != static_cast<std::int64_t>(points)) {
    problem = line_of(decoding, FormProblem::wgdos_shape, k,
                      std::to_string(header.rows) + " rows x " + std::to_string(header.columns) +
                          " columns packed, " + std::to_string(stored.rows) + " x " +
                          std::to_string(stored.columns) + " in the lookup");
    return false;
  }
  const WgdosDecode result =
      decode_wgdos(decoding.stream.data(), decoding.stream.size(), stored.missing32, out);
  if (!result.ok) {
    problem = line_of(decoding, FormProblem::wgdos_stream, k,
                      result.problem != nullptr ? result.problem : "it is damaged");
    return false;
  }
  // The values keep their flat order and take the lookup's shape.
  if (header.rows != stored.rows) {
    warn_once(decoding, k,
              transposed_header_warning(decoding.path, static_cast<std::int32_t>(k + 1),
                                        header.rows, header.columns));
  }
  if (result.short_rows) {
    warn_once(decoding, k, short_rows_warning(decoding.path, static_cast<std::int32_t>(k + 1)));
  }
  return true;
}

// Widens the stored reals to doubles in decoding.reals and lets decode_run_length expand them;
// that call fails unless the stream makes exactly points values.
bool decode_run_length_field(FieldDecoding& decoding, const StoredField& stored, std::int64_t k,
                             std::size_t points, float* out, std::string& problem) {
  const auto ws = static_cast<std::uint64_t>(stored.word_bytes);
  // The count of stored values is held to the whole words that the record has: 30 bytes of 8-byte
  // words give 3. A stream cut short this way is then refused if it expands to too few points.
  const std::uint64_t n = std::min<std::uint64_t>(static_cast<std::uint64_t>(stored.stored_values),
                                                  stored.available / ws);
  const unsigned char* bytes = stored_bytes(decoding, stored.offset, n * ws);
  if (bytes == nullptr) {
    problem = line_of(decoding, FormProblem::not_valid, k);
    return false;
  }
  decoding.reals.resize(static_cast<std::size_t>(n));
  for (std::size_t i = 0; i < n; ++i) {
    if (ws == 8) {
      const std::uint64_t bits = load_64(bytes + i * 8, stored.big_endian);
      std::memcpy(&decoding.reals[i], &bits, sizeof(double));
    } else {
      const std::uint32_t bits =
          stored.big_endian ? load_be32(bytes + i * 4) : load_le32(bytes + i * 4);
      // A 32-bit real widens to double without change, so comparing it with stored.missing in the
      // decoder is a comparison with the value as the file holds it.
      float value;
      std::memcpy(&value, &bits, sizeof value);
      decoding.reals[i] = value;
    }
  }
  done_with(bytes, static_cast<std::size_t>(n * ws));
  const RunLengthDecode result =
      decode_run_length(decoding.reals.data(), decoding.reals.size(), stored.missing, points, out);
  if (!result.ok) {
    problem = line_of(decoding, FormProblem::run_length_stream, k,
                      result.problem != nullptr ? result.problem : "it is damaged");
    return false;
  }
  return true;
}

// The stored values of a land/sea-compressed field spread over its mask's
// land (n3 = 1) or sea (n3 = 2) points; every other point is missing.
bool expand_land_sea(FieldDecoding& decoding, const StoredField& stored, std::int64_t k,
                     std::size_t points, float* out, std::string& problem) {
  // The mask is matched by its number of points, since it is indexed by the same flat position as
  // out.
  const LandMask* mask = decoding.mask;
  if (mask == nullptr || mask->land.size() != points) {
    problem = line_of(decoding, FormProblem::no_land_mask, k);
    return false;
  }
  const bool land = stored.land_sea == 1;
  // With 10 points of which 4 are land, a land field needs 4 values and a sea field 6.
  const auto selected = static_cast<std::size_t>(
      land ? mask->land_points : static_cast<std::int64_t>(points) - mask->land_points);
  if (static_cast<std::size_t>(stored.stored_values) < selected) {
    // The mask holds more points of the kind than the field holds values.
    problem = line_of(decoding, FormProblem::short_of_mask, k,
                      std::to_string(stored.stored_values) + " values, fewer than the " +
                          std::to_string(selected) + (land ? " land" : " sea") +
                          " points of its land-sea mask");
    return false;
  }
  // Only the selected values are read; any the field stores beyond them are ignored. They go to
  // decoding.stored, as out is filled from them in the loop that follows.
  if (!read_plain_values(decoding, stored, k, selected, decoding.stored, problem)) return false;
  std::size_t next = 0;
  for (std::size_t i = 0; i < points; ++i) {
    // next advances only at points of the field's kind, so it ends at selected as long as
    // land_points is the number of nonzero mask entries. For the mask 1 0 1, a land field storing
    // a, b becomes a, missing, b.
    out[i] = (mask->land[i] != 0) == land ? decoding.stored[next++] : stored.missing32;
  }
  return true;
}

// Clearing the pointer makes a second call do nothing, so it can be called at the start of each
// delivery and again in the destructor.
void give_back_lent(FieldDecoding& decoding) {
  if (decoding.lent != nullptr) release_input_pages(decoding.lent, decoding.lent_bytes);
  decoding.lent = nullptr;
  decoding.lent_bytes = 0;
}

}  // namespace

// The last lent words have no later delivery to give them back. This is one reason the input must
// outlive the decoding.
FieldDecoding::~FieldDecoding() {
  give_back_lent(*this);
}

// The result points into buffer or into the mapping, so the caller must use the returned pointer
// and not buffer.data(). It must be done with it before the next delivery, which begins by giving
// lent words back.
const float* deliver_entry(FieldDecoding& decoding, std::int64_t k, std::vector<float>& buffer,
                           std::string& problem) {
  give_back_lent(decoding);
  if (k < 0 || static_cast<std::size_t>(k) >= decoding.file->fields.size()) {
    problem = line_of(decoding, FormProblem::not_valid, k);
    return nullptr;
  }
  const StoredField& stored = decoding.file->fields[static_cast<std::size_t>(k)];
  // Tested before the casts, since a negative size would turn into a huge unsigned one.
  if (stored.rows < 0 || stored.columns < 0) {
    problem = line_of(decoding, FormProblem::not_valid, k);
    return nullptr;
  }
  const auto points =
      static_cast<std::size_t>(stored.rows) * static_cast<std::size_t>(stored.columns);

  // The library's own words where they lie: no copy at all.
  if (stored.land_sea == 0 && stored.encoding == ValueEncoding::words32 && !stored.big_endian &&
      points * 4 <= stored.available) {
    const unsigned char* view = decoding.input->view(stored.offset, points * 4);
    // The mapping can start a field at any byte offset, and reading floats in place needs their
    // alignment. A misaligned or missing view falls through to the copying path, as does a record
    // that is too short, which is refused there.
    if (view != nullptr && reinterpret_cast<std::uintptr_t>(view) % alignof(float) == 0) {
      // Recorded rather than released, because the caller has yet to read the words.
      decoding.lent = view;
      decoding.lent_bytes = points * 4;
      return reinterpret_cast<const float*>(view);
    }
  }

  // A nonzero land_sea takes precedence over the encoding, so such a field goes to expand_land_sea
  // even when its values are plain.
  if (stored.land_sea == 0 && stored.encoding != ValueEncoding::wgdos &&
      stored.encoding != ValueEncoding::run_length) {
    return read_plain_values(decoding, stored, k, points, buffer, problem) ? buffer.data()
                                                                           : nullptr;
  }
  // Unlike read_plain_values, these decoders write through a bare pointer, so the buffer must have
  // its full size first.
  buffer.resize(points);
  bool ok = false;
  if (stored.land_sea != 0) {
    ok = expand_land_sea(decoding, stored, k, points, buffer.data(), problem);
  } else if (stored.encoding == ValueEncoding::wgdos) {
    ok = decode_wgdos_field(decoding, stored, k, points, buffer.data(), problem);
  } else {
    ok = decode_run_length_field(decoding, stored, k, points, buffer.data(), problem);
  }
  return ok ? buffer.data() : nullptr;
}

// Integers are excluded by their flag even when the encoding is reals64.
bool stored_as_doubles(const StoredField& stored) {
  return stored.encoding == ValueEncoding::reals64 && !stored.integers;
}

// An index out of range gives false, which lets deliver_entry_doubles use this one test both for
// the kind of field and for the bounds of k.
bool entry_holds_doubles(const FieldDecoding& decoding, std::int64_t k) {
  if (k < 0 || static_cast<std::size_t>(k) >= decoding.file->fields.size()) return false;
  return stored_as_doubles(decoding.file->fields[static_cast<std::size_t>(k)]);
}

// Keeps all 64 bits where deliver_entry would round to floats. The values are copied into buffer
// in every case, so nothing is lent.
const double* deliver_entry_doubles(FieldDecoding& decoding, std::int64_t k,
                                    std::vector<double>& buffer, std::string& problem) {
  give_back_lent(decoding);
  if (!entry_holds_doubles(decoding, k)) {
    problem = line_of(decoding, FormProblem::not_valid, k);
    return nullptr;
  }
  const StoredField& stored = decoding.file->fields[static_cast<std::size_t>(k)];
  if (stored.rows < 0 || stored.columns < 0) {
    problem = line_of(decoding, FormProblem::not_valid, k);
    return nullptr;
  }
  const auto points =
      static_cast<std::size_t>(stored.rows) * static_cast<std::size_t>(stored.columns);
  // A land/sea-compressed field stores the values of its mask's land (or
  // sea) points only.
  const LandMask* mask = decoding.mask;
  const bool land = stored.land_sea == 1;
  // count is how many values are stored and points how many are delivered; they differ only for
  // land/sea-compressed fields.
  std::size_t count = points;
  if (stored.land_sea != 0) {
    if (mask == nullptr || mask->land.size() != points) {
      problem = line_of(decoding, FormProblem::no_land_mask, k);
      return nullptr;
    }
    count = static_cast<std::size_t>(land ? mask->land_points
                                          : static_cast<std::int64_t>(points) - mask->land_points);
    if (static_cast<std::size_t>(stored.stored_values) < count) {
      problem = line_of(decoding, FormProblem::values_short, k);
      return nullptr;
    }
  }
  const std::size_t need = count * 8;
  if (need > stored.available) {
    problem = line_of(decoding, FormProblem::values_short, k);
    return nullptr;
  }
  const unsigned char* bytes = stored_bytes(decoding, stored.offset, need);
  if (bytes == nullptr) {
    problem = line_of(decoding, FormProblem::not_valid, k);
    return nullptr;
  }
  // Missing points take the missing value the output's fill value holds.
  const double missing = stored.missing32;
  // Stored values equal to the field's own missing value are replaced, so missing points inside
  // the field and those left out by the mask come out as the same number.
  auto value = [&](std::size_t i) {
    const std::uint64_t bits = load_64(bytes + i * 8, stored.big_endian);
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v == stored.missing ? missing : v;
  };
  buffer.resize(points);
  if (stored.land_sea == 0) {
    for (std::size_t i = 0; i < points; ++i) buffer[i] = value(i);
  } else {
    std::size_t next = 0;
    for (std::size_t i = 0; i < points; ++i) {
      buffer[i] = (mask->land[i] != 0) == land ? value(next++) : missing;
    }
  }
  // Not before this point, since value reads from bytes as each point is filled.
  done_with(bytes, need);
  return buffer.data();
}

// Goes through deliver_entry, so a mask may have any encoding that it can deliver. When delivery
// fails, mask is left as it was.
bool decode_land_mask(FieldDecoding& decoding, std::int64_t k, LandMask& mask,
                      std::string& problem) {
  std::vector<float> buffer;
  const float* values = deliver_entry(decoding, k, buffer, problem);
  if (values == nullptr) return false;
  const StoredField& stored = decoding.file->fields[static_cast<std::size_t>(k)];
  mask.rows = stored.rows;
  mask.columns = stored.columns;
  const std::size_t points =
      static_cast<std::size_t>(stored.rows) * static_cast<std::size_t>(stored.columns);
  mask.land.assign(points, 0);
  mask.land_points = 0;
  for (std::size_t i = 0; i < points; ++i) {
    bool land = false;
    // The word is tested as what it is: the bits 0x80000000 are a nonzero integer, and so land,
    // but as a float they are -0, which equals 0.
    if (stored.integers) {
      std::int32_t word;
      std::memcpy(&word, values + i, sizeof word);
      land = word != 0;
    } else {
      land = values[i] != 0;
    }
    mask.land[i] = land ? 1 : 0;
    // expand_land_sea sizes its read by this count, so it must equal the number of nonzero entries
    // in mask.land.
    mask.land_points += land ? 1 : 0;
  }
  // values may point into the mapping, so it is given back only after the last point has been
  // read.
  give_back_lent(decoding);
  return true;
}

}  // namespace tv
