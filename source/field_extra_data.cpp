// The extra data of a field, read from where its form stores them, given in
// the library's own words and parsed into its vectors; the level words of a
// lookup entry.
#include "source/field_extra_data.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "form/input_form.h"
#include "form/lookup_words.h"

namespace tv {

namespace {

// A 64-bit file word can hold a code beyond 32 bits; the test has to come before the cast in
// read_field_extra_data, which would otherwise cut it to some other code.
bool fits_32(std::int64_t value) {
  return value >= std::numeric_limits<std::int32_t>::min() &&
         value <= std::numeric_limits<std::int32_t>::max();
}

// A real of the file as the bits of a 32-bit real.
std::int32_t real_bits(const unsigned char* bytes, int word_bytes, bool big_endian) {
  const std::int64_t raw = input_integer(bytes, word_bytes, big_endian);
  // A 4-byte word already holds the bits of a 32-bit real, so it passes unchanged; only an 8-byte
  // word is read as a double and rounded.
  if (word_bytes == 4) return static_cast<std::int32_t>(raw);
  double value;
  std::memcpy(&value, &raw, sizeof value);
  const auto narrowed = static_cast<float>(value);
  std::int32_t bits;
  std::memcpy(&bits, &narrowed, sizeof bits);
  return bits;
}

// Word 1 of a WGDOS stream, the stream's length in 32-bit words: the first
// 32-bit big-endian word, each file word reversed in a little-endian file.
bool wgdos_length(InputBytes& input, const StoredField& stored, std::int64_t& length) {
  unsigned char bytes[8];
  const auto ws = static_cast<std::size_t>(stored.word_bytes);
  // One file word is enough: 4 or 8 bytes both cover the four that make up the length.
  if (!input.read(stored.offset, ws, bytes)) return false;
  if (!stored.big_endian) {
    for (std::size_t i = 0; i < ws / 2; ++i) std::swap(bytes[i], bytes[ws - 1 - i]);
  }
  // Widened before the shifts, so a first byte of 128 or more cannot make the length negative.
  // Bytes 0, 0, 1, 2 give 258.
  length = (std::int64_t{bytes[0]} << 24) | (std::int64_t{bytes[1]} << 16) |
           (std::int64_t{bytes[2]} << 8) | std::int64_t{bytes[3]};
  return true;
}

// Takes the word's bits as a float, undoing the last step of real_bits; a numeric conversion would
// give a different value.
double real_of(std::int32_t word) {
  float value;
  std::memcpy(&value, &word, sizeof value);
  return value;
}

// Points into the caller's vectors; nullptr for a kind that has no vector here, whose block
// parse_extra_data then steps over.
std::vector<double>* vector_of(GridVectors& vectors, std::int32_t kind) {
  switch (kind) {
    case 1:
      return &vectors.x;
    case 2:
      return &vectors.y;
    case 3:
      return &vectors.y_domain_lower;
    case 4:
      return &vectors.x_domain_lower;
    case 5:
      return &vectors.y_domain_upper;
    case 6:
      return &vectors.x_domain_upper;
    case 12:
      return &vectors.x_lower;
    case 13:
      return &vectors.x_upper;
    case 14:
      return &vectors.y_lower;
    case 15:
      return &vectors.y_upper;
    default:
      return nullptr;
  }
}

}  // namespace

bool read_field_extra_data(InputBytes& input, const StoredField& stored,
                           std::vector<std::int32_t>& words) {
  words.clear();
  if (stored.extra_words <= 0 || stored.land_sea != 0 || stored.encoding == ValueEncoding::cray32) {
    return false;
  }
  const std::int64_t ws = stored.word_bytes;
  // The file words in front of the extra data: a record of 1000 words with 20 extra gives 980,
  // which is byte 7840 of the field when words have 8 bytes.
  const std::int64_t before = stored.record_words - stored.extra_words;
  // Dividing the available bytes, rather than multiplying the record's words, keeps a huge record
  // length from overflowing. A negative start is refused first, so the cast sees a positive count.
  if (before < 0 || static_cast<std::uint64_t>(stored.record_words) > stored.available / ws) {
    return false;
  }
  if (stored.encoding == ValueEncoding::wgdos) {
    std::int64_t length = 0;
    // The packed stream must end where the extra data start or earlier: a length of 1001 is 4004
    // bytes, too many for 500 words of 8 bytes.
    if (!wgdos_length(input, stored, length) || length * 4 > before * ws) return false;
  }

  const auto count = static_cast<std::size_t>(stored.extra_words);
  const std::size_t n = count * static_cast<std::size_t>(ws);
  const std::uint64_t offset = stored.offset + static_cast<std::uint64_t>(before * ws);
  // Declared outside the branch because bytes may point into it until the last block is read.
  std::vector<unsigned char> copy;
  const unsigned char* bytes = input.view(offset, n);
  if (bytes == nullptr) {
    copy.resize(n);
    if (!input.read(offset, n, copy.data())) return false;
    bytes = copy.data();
  }
  auto word = [&](std::size_t i) { return bytes + i * static_cast<std::size_t>(ws); };

  // Each block: its code word, then ia reals.
  words.reserve(count);
  std::size_t i = 0;
  while (i < count) {
    const std::int64_t code = input_integer(word(i), stored.word_bytes, stored.big_endian);
    const std::int64_t length = code / 1000;
    // After the code at i, count - i - 1 words are left for its values. One bad block also
    // discards the good ones before it.
    if (!fits_32(code) || code <= 0 || length <= 0 ||
        static_cast<std::uint64_t>(length) > count - i - 1) {
      words.clear();
      return false;
    }
    words.push_back(static_cast<std::int32_t>(code));
    for (std::size_t k = i + 1; k <= i + static_cast<std::size_t>(length); ++k) {
      words.push_back(real_bits(word(k), stored.word_bytes, stored.big_endian));
    }
    i += 1 + static_cast<std::size_t>(length);
  }
  return true;
}

bool own_form_extra_data(const std::int32_t* entry, const float* values, std::int64_t points,
                         const float* data, std::size_t data_words,
                         std::vector<std::int32_t>& words) {
  words.clear();
  if (entry == nullptr || values == nullptr || data == nullptr || values < data) return false;
  const std::int64_t start = (values - data) + points;
  const std::int64_t available = static_cast<std::int64_t>(data_words) - start;
  // With LBEXT 10, LBLREC 1006 and 1000 points, only 6 words are taken. A record shorter than its
  // values gives a negative count, refused below.
  const std::int64_t count = std::min({std::int64_t{int_word(entry, LBEXT)},
                                       std::int64_t{int_word(entry, LBLREC)} - points, available});
  if (count <= 0) return false;
  words.resize(static_cast<std::size_t>(count));
  // Copied as bits, since the block codes among these words are integers although data is typed as
  // float.
  std::memcpy(words.data(), data + start, static_cast<std::size_t>(count) * sizeof(std::int32_t));
  return true;
}

bool parse_extra_data(const std::int32_t* words, std::size_t count, GridVectors& vectors) {
  // Old vectors are dropped first, but a later failure leaves the blocks read so far in place, so
  // callers must go by the result. No words at all count as success.
  vectors = GridVectors{};
  std::size_t i = 0;
  while (i < count) {
    const std::int32_t code = words[i++];
    const std::int32_t length = code / 1000;
    const std::int32_t kind = code % 1000;
    // i is already past the code here. Code 96001 asks for 96 values of kind 1, so at least 96
    // words must remain.
    if (code <= 0 || length <= 0 || static_cast<std::size_t>(length) > count - i) return false;
    std::vector<double>* vector = vector_of(vectors, kind);
    if (vector != nullptr) {
      // When a kind occurs twice, the later block replaces the earlier one.
      vector->clear();
      for (std::int32_t k = 0; k < length; ++k) vector->push_back(real_of(words[i + k]));
    }
    i += static_cast<std::size_t>(length);
  }
  return true;
}

}  // namespace tv
