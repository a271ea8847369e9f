// Telling the form of an input from its first bytes and its size.
#include "form/input_form.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "form/lookup_words.h"

namespace tv {

std::int64_t input_integer(const unsigned char* bytes, int word_bytes, bool big_endian) {
  std::uint64_t value = 0;
  for (int i = 0; i < word_bytes; ++i) {
    const int at = big_endian ? i : word_bytes - 1 - i;
    value = (value << 8) | bytes[at];
  }
  if (word_bytes == 4) return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
  return static_cast<std::int64_t>(value);
}

namespace {

constexpr int kFormatVersions[] = {15, 20, -32768};

bool is_format_version(std::int64_t word) {
  for (int version : kFormatVersions) {
    if (word == version) return true;
  }
  return false;
}

bool is_sub_model(std::int64_t word) {
  return word == 1 || word == 2 || word == 4;
}

// FIXHD(n) of the reading, or nothing when the file does not hold it.
std::optional<std::int64_t> header_word(InputBytes& input, int n, int word_bytes, bool big_endian) {
  std::array<unsigned char, 8> bytes{};
  const std::uint64_t offset = static_cast<std::uint64_t>(n - 1) * word_bytes;
  if (!input.read(offset, static_cast<std::size_t>(word_bytes), bytes.data())) return std::nullopt;
  return input_integer(bytes.data(), word_bytes, big_endian);
}

// The reading's header is to be trusted: entries of at least 64 words, a
// lookup table that starts in the file and ends inside it.
bool header_is_sane(InputBytes& input, int word_bytes, bool big_endian) {
  const auto start = header_word(input, FIXHD_LOOKUP_START, word_bytes, big_endian);
  const auto length = header_word(input, FIXHD_LOOKUP_ENTRY_LENGTH, word_bytes, big_endian);
  const auto count = header_word(input, FIXHD_LOOKUP_COUNT, word_bytes, big_endian);
  if (!start || !length || !count) return false;
  if (*length < kLookupEntryWords || *start <= 0 || *count < 0) return false;
  constexpr std::int64_t kLimit = std::int64_t{1} << 40;  // no product below overflows
  if (*start > kLimit || *length > kLimit || *count > kLimit / *length) return false;
  const std::int64_t end_words = *start - 1 + *length * *count;
  return static_cast<std::uint64_t>(end_words) * word_bytes <= input.size();
}

// The first record's marker of marker_bytes, read in the given order, when
// it announces a 64-word header of 32- or 64-bit words and the trailing
// marker repeats it.
enum class MarkerFit { fits, no, disagrees };

MarkerFit pp_marker_fits(InputBytes& input, int marker_bytes, bool big_endian, int& word_bytes) {
  std::array<unsigned char, 8> bytes{};
  if (!input.read(0, static_cast<std::size_t>(marker_bytes), bytes.data())) return MarkerFit::no;
  const std::int64_t marker = input_integer(bytes.data(), marker_bytes, big_endian);
  if (marker != kLookupEntryWords * 4 && marker != kLookupEntryWords * 8) return MarkerFit::no;
  word_bytes = static_cast<int>(marker / kLookupEntryWords);
  const std::uint64_t trailing = static_cast<std::uint64_t>(marker_bytes + marker);
  // A file that ends before the trailing marker is cut short, not marked
  // wrongly.
  if (!input.read(trailing, static_cast<std::size_t>(marker_bytes), bytes.data())) {
    return MarkerFit::no;
  }
  return input_integer(bytes.data(), marker_bytes, big_endian) == marker ? MarkerFit::fits
                                                                         : MarkerFit::disagrees;
}

}  // namespace

FormDetection detect_input_form(InputBytes& input, InputForm& form) {
  form = InputForm{};
  form.gzipped = input.gzipped();

  // The library's own form, by the library's own test of its first words.
  std::array<unsigned char, 24> first{};
  if (input.read(0, first.size(), first.data())) {
    FileBytes six{first.data(), first.size()};
    if (is_valid_um_file(six)) return FormDetection::detected;
  }

  struct Reading {
    int word_bytes;
    bool big_endian;
  };
  constexpr Reading kReadings[] = {{8, true}, {8, false}, {4, true}, {4, false}};
  for (const Reading& reading : kReadings) {
    const auto version =
        header_word(input, FIXHD_DATA_SET_FORMAT, reading.word_bytes, reading.big_endian);
    const auto sub_model =
        header_word(input, FIXHD_SUB_MODEL, reading.word_bytes, reading.big_endian);
    if (!version || !sub_model || !is_format_version(*version) || !is_sub_model(*sub_model)) {
      continue;
    }
    if (!header_is_sane(input, reading.word_bytes, reading.big_endian)) continue;
    form.kind = InputKind::fields_file;
    form.word_bytes = reading.word_bytes;
    form.big_endian = reading.big_endian;
    return FormDetection::detected;
  }

  bool disagreeing = false;
  for (int marker_bytes : {4, 8}) {
    for (bool big_endian : {true, false}) {
      int word_bytes = 0;
      const MarkerFit fit = pp_marker_fits(input, marker_bytes, big_endian, word_bytes);
      if (fit == MarkerFit::disagrees) disagreeing = true;
      if (fit != MarkerFit::fits) continue;
      form.kind = InputKind::pp_file;
      form.word_bytes = word_bytes;
      form.big_endian = big_endian;
      form.marker_bytes = marker_bytes;
      return FormDetection::detected;
    }
  }
  return disagreeing ? FormDetection::pp_markers_disagree : FormDetection::unknown;
}

namespace {

bool starts_with(const unsigned char* bytes, std::size_t count, const char* magic,
                 std::size_t length) {
  return count >= length && std::memcmp(bytes, magic, length) == 0;
}

// Printable ASCII, white space and the bytes of UTF-8 sequences, with no
// NUL or other control character: the start of a text file.
bool looks_like_text(const unsigned char* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned char c = bytes[i];
    const bool space = c == '\t' || c == '\n' || c == '\r' || c == '\f';
    if (!space && (c < 0x20 || c == 0x7F)) return false;
  }
  return count > 0;
}

}  // namespace

OtherInputFacts identify_other_input(InputBytes& input) {
  OtherInputFacts facts;
  const std::uint64_t size = input.size();
  if (size == 0) {
    facts.kind = OtherInput::empty;
    return facts;
  }
  std::array<unsigned char, 4096> start{};
  const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(size, start.size()));
  if (!input.read(0, count, start.data())) return facts;
  const unsigned char* b = start.data();
  if (starts_with(b, count, "CDF\x01", 4) || starts_with(b, count, "CDF\x02", 4) ||
      starts_with(b, count, "CDF\x05", 4)) {
    facts.kind = OtherInput::netcdf;
    return facts;
  }
  if (starts_with(b, count, "\x89HDF\r\n\x1a\n", 8)) {
    facts.kind = OtherInput::hdf5;
    return facts;
  }
  if (starts_with(b, count, "GRIB", 4)) {
    facts.kind = OtherInput::grib;
    return facts;
  }

  // A fields file's first two words, in any reading, with the file ending
  // before its fixed header or lookup table does.
  struct Reading {
    int word_bytes;
    bool big_endian;
  };
  constexpr Reading kReadings[] = {{8, true}, {8, false}, {4, true}, {4, false}};
  for (const Reading& reading : kReadings) {
    const auto ws = static_cast<std::uint64_t>(reading.word_bytes);
    if (size < 2 * ws) continue;
    const std::int64_t version = input_integer(b, reading.word_bytes, reading.big_endian);
    const std::int64_t sub_model = input_integer(b + ws, reading.word_bytes, reading.big_endian);
    if (!is_format_version(version) || !is_sub_model(sub_model)) continue;
    facts.kind = OtherInput::cut_short;
    facts.as = InputKind::fields_file;
    const std::uint64_t header_bytes = kFixedHeaderWords * ws;
    if (size < header_bytes) {
      facts.needed_bytes = header_bytes;
      facts.part = "fixed header";
      return facts;
    }
    const auto start_word =
        header_word(input, FIXHD_LOOKUP_START, reading.word_bytes, reading.big_endian);
    const auto length =
        header_word(input, FIXHD_LOOKUP_ENTRY_LENGTH, reading.word_bytes, reading.big_endian);
    const auto entries =
        header_word(input, FIXHD_LOOKUP_COUNT, reading.word_bytes, reading.big_endian);
    constexpr std::int64_t kLimit = std::int64_t{1} << 40;
    if (start_word && length && entries && *start_word > 0 && *start_word < kLimit &&
        *length >= kLookupEntryWords && *length < kLimit && *entries >= 0 &&
        *entries < kLimit / *length) {
      const auto end = static_cast<std::uint64_t>(*start_word - 1 + *length * *entries) * ws;
      if (end > size) {
        facts.needed_bytes = end;
        facts.part = "lookup table";
        return facts;
      }
    }
    facts.kind = OtherInput::unknown;  // whole, but not read by any form
    return facts;
  }

  // A PP file's first record marker (a lookup entry of 64 words) whose
  // record or trailing marker the file does not hold.
  for (int marker_bytes : {4, 8}) {
    for (bool big_endian : {true, false}) {
      if (count < static_cast<std::size_t>(marker_bytes)) continue;
      const std::int64_t marker = input_integer(b, marker_bytes, big_endian);
      if (marker != 4 * kLookupEntryWords && marker != 8 * kLookupEntryWords) continue;
      const auto needed = static_cast<std::uint64_t>(2 * marker_bytes + marker);
      if (needed <= size) continue;
      facts.kind = OtherInput::cut_short;
      facts.as = InputKind::pp_file;
      facts.needed_bytes = needed;
      facts.part = "first field";
      return facts;
    }
  }
  if (looks_like_text(b, count)) facts.kind = OtherInput::text;
  return facts;
}

std::string describe_input_form(const InputForm& form) {
  std::string text = form.kind == InputKind::fields_file ? "fields file, " : "PP file, ";
  text += form.word_bytes == 8 ? "64-bit " : "32-bit ";
  text += form.big_endian ? "big-endian words" : "little-endian words";
  if (form.kind == InputKind::pp_file)
    text += form.marker_bytes == 8 ? ", 8-byte markers" : ", 4-byte markers";
  if (form.gzipped) text += ", gzipped";
  return text;
}

}  // namespace tv
