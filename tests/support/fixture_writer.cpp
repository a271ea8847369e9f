// Fields files for tests, laid out the way the format stores them.
#include "tests/support/fixture_writer.h"

#include <cstring>
#include <fstream>
#include <stdexcept>

namespace tv::fixture {

namespace {

// Turns a described test file into 32-bit words and writes them to disk. Tests build entries and a
// header with the chained setters, layout_words fixes the addresses and joins header, constants,
// lookup table and data into one vector, and write_words turns that into bytes of either order.
// Values move in two stages: plain settings go in before layout, which may replace them, while
// overrides are kept apart and put on top afterwards. The fixture itself is taken by const
// reference, so it can be laid out again.
std::uint32_t bits_of(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

std::uint32_t swap_bytes(std::uint32_t w) {
  return (w >> 24) | ((w >> 8) & 0xff00u) | ((w << 8) & 0xff0000u) | (w << 24);
}

}  // namespace

// Word numbers count from 1, as in the format, and the vector from 0. A value set for LBLREC or
// LBEGIN is replaced by the layout when LBFC is not negative; override_word is the way to keep
// one.
FixtureEntry& FixtureEntry::set(LookupWord w, std::int32_t value) {
  words[w - 1] = value;
  return *this;
}

// Keeps the float's bit pattern in the integer word, not its rounded value: 1.0f is held as
// 0x3f800000.
FixtureEntry& FixtureEntry::set_real(LookupWord w, float value) {
  words[w - 1] = static_cast<std::int32_t>(bits_of(value));
  return *this;
}

// Kept under the 1-based word number until layout; a second override of the same word replaces the
// first.
FixtureEntry& FixtureEntry::override_word(LookupWord w, std::int32_t value) {
  overrides[w] = value;
  return *this;
}

// Replaces the data and leaves the lookup words alone, so LBROW, LBNPT and the data type in
// LBUSER1 must be set to match by the caller.
FixtureEntry& FixtureEntry::values(const std::vector<float>& field) {
  data.clear();
  for (float v : field) data.push_back(bits_of(v));
  return *this;
}

FixtureEntry& FixtureEntry::int_values(const std::vector<std::int32_t>& field) {
  data.clear();
  for (std::int32_t v : field) data.push_back(static_cast<std::uint32_t>(v));
  return *this;
}

FixtureEntry make_entry(std::int32_t rows, std::int32_t columns, std::int32_t stash_code,
                        std::int32_t field_code) {
  FixtureEntry e;
  e.set(LBYR, 1978).set(LBMON, 9).set(LBDAT, 1);
  e.set(LBYRD, 1978).set(LBMOND, 10).set(LBDATD, 1);
  e.set(LBTIM, 122);
  e.set(LBCODE, 1).set(LBROW, rows).set(LBNPT, columns);
  e.set(LBREL, 3).set(LBFC, field_code).set(LBPROC, 128).set(LBVC, 8);
  e.set(LBUSER1, 1).set(LBUSER4, stash_code);
  e.set_real(BLEV, 1000.0f);
  e.set_real(BPLAT, 90.0f).set_real(BPLON, 0.0f);
  // The origin lies one step before the first point: the first row is at -92.5 + 2.5 = -90, the
  // first column at -3.75 + 3.75 = 0.
  e.set_real(BZY, -92.5f).set_real(BDY, 2.5f);
  e.set_real(BZX, -3.75f).set_real(BDX, 3.75f);
  e.set_real(BMDI, -1073741824.0f).set_real(BMKS, 1.0f);
  // A row or column count of zero or less gives an empty field, so a test can describe such an
  // entry without a huge allocation.
  std::vector<float> field(static_cast<std::size_t>(rows > 0 && columns > 0 ? rows * columns : 0));
  // Each point holds its own index, so a misplaced value shows: 2 rows of 3 columns hold 0 to 5.
  for (std::size_t i = 0; i < field.size(); ++i) field[i] = static_cast<float>(i);
  e.values(field);
  return e;
}

// The -99 also lands in LBFC, and a negative LBFC is what tells the layout to store no data for
// the entry.
FixtureEntry unused_entry() {
  FixtureEntry e;
  e.words.assign(kLookupEntryWords, -99);
  return e;
}

FixtureFile::FixtureFile() : fixed_header(kFixedHeaderWords, 0) {
  fixed_header[FIXHD_DATA_SET_FORMAT - 1] = -32768;
  fixed_header[FIXHD_SUB_MODEL - 1] = 1;
  fixed_header[FIXHD_VERT_COORD_TYPE - 1] = 1;
  fixed_header[FIXHD_HORIZ_GRID_TYPE - 1] = 0;
  fixed_header[FIXHD_DATASET_TYPE - 1] = 3;
  fixed_header[FIXHD_CALENDAR - 1] = 2;
  fixed_header[FIXHD_REF_YEAR - 1] = 1978;
  fixed_header[FIXHD_REF_MONTH - 1] = 9;
  fixed_header[FIXHD_REF_DAY - 1] = 1;
  fixed_header[FIXHD_LOOKUP_ENTRY_LENGTH - 1] = kLookupEntryWords;
}

FixtureFile& FixtureFile::set_fixhd(int n, std::int32_t value) {
  fixed_header[static_cast<std::size_t>(n - 1)] = value;
  return *this;
}

FixtureFile& FixtureFile::override_fixhd(int n, std::int32_t value) {
  fixhd_overrides[n] = value;
  return *this;
}

FixtureFile& FixtureFile::add(const FixtureEntry& entry) {
  entries.push_back(entry);
  return *this;
}

std::vector<std::uint32_t> layout_words(const FixtureFile& file) {
  std::vector<std::int32_t> header = file.fixed_header;
  const std::int64_t entry_words = kLookupEntryWords;
  // The extras take room in the table too, so they move the data start: 2 listed entries and 3
  // extras declare 5.
  const std::int64_t declared =
      static_cast<std::int64_t>(file.entries.size()) + file.declared_extra_entries;
  std::int64_t next_word = kFixedHeaderWords + 1;  // 1-based
  if (!file.integer_constants.empty()) {
    header[FIXHD_INT_CONST_START - 1] = static_cast<std::int32_t>(next_word);
    header[FIXHD_INT_CONST_LENGTH - 1] = static_cast<std::int32_t>(file.integer_constants.size());
    next_word += static_cast<std::int64_t>(file.integer_constants.size());
  }
  header[FIXHD_LOOKUP_START - 1] = static_cast<std::int32_t>(next_word);
  header[FIXHD_LOOKUP_COUNT - 1] = static_cast<std::int32_t>(declared);
  next_word += declared * entry_words;
  header[FIXHD_DATA_START - 1] = static_cast<std::int32_t>(next_word);

  std::vector<std::uint32_t> words;
  std::vector<std::vector<std::int32_t>> lookup;
  std::vector<std::uint32_t> data;
  // FIXHD_DATA_START counts words from 1 but LBEGIN from 0, hence the step back by one.
  std::int64_t data_word = next_word - 1;  // 0-based address of the next field
  for (const FixtureEntry& e : file.entries) {
    std::vector<std::int32_t> w = e.words;
    if (w[LBFC - 1] >= 0) {
      // Padding is part of the record length, so the next field starts after it: 6 values and 2
      // padding words advance the address by 8.
      const std::int64_t length = static_cast<std::int64_t>(e.data.size()) + e.padding_words;
      w[LBLREC - 1] = static_cast<std::int32_t>(length);
      w[LBEGIN - 1] = static_cast<std::int32_t>(data_word);
      data.insert(data.end(), e.data.begin(), e.data.end());
      data.insert(data.end(), static_cast<std::size_t>(e.padding_words), 0u);
      data_word += length;
    }
    // Comes after the data are placed, so an override changes what the entry claims and not where
    // its words lie. Unused entries get theirs too.
    for (const auto& [word, value] : e.overrides) w[static_cast<std::size_t>(word - 1)] = value;
    lookup.push_back(w);
  }
  for (const auto& [n, value] : file.fixhd_overrides)
    header[static_cast<std::size_t>(n - 1)] = value;

  for (std::int32_t v : header) words.push_back(static_cast<std::uint32_t>(v));
  for (std::int32_t v : file.integer_constants) words.push_back(static_cast<std::uint32_t>(v));
  for (const auto& w : lookup)
    for (std::int32_t v : w) words.push_back(static_cast<std::uint32_t>(v));
  for (std::int32_t i = 0; i < file.declared_extra_entries; ++i)
    for (int k = 0; k < kLookupEntryWords; ++k) words.push_back(static_cast<std::uint32_t>(-99));
  words.insert(words.end(), data.begin(), data.end());
  return words;
}

void write_words(const std::vector<std::uint32_t>& words, const std::string& path,
                 const WriteOptions& options) {
  std::vector<unsigned char> bytes(words.size() * 4);
  for (std::size_t i = 0; i < words.size(); ++i) {
    // The bytes below go out lowest first whatever the host's order, so swapping beforehand gives
    // big-endian: 0x01020304 becomes 0x04030201 and is written 01 02 03 04.
    std::uint32_t w = options.big_endian ? swap_bytes(words[i]) : words[i];
    bytes[i * 4 + 0] = static_cast<unsigned char>(w & 0xff);
    bytes[i * 4 + 1] = static_cast<unsigned char>((w >> 8) & 0xff);
    bytes[i * 4 + 2] = static_cast<unsigned char>((w >> 16) & 0xff);
    bytes[i * 4 + 3] = static_cast<unsigned char>((w >> 24) & 0xff);
  }
  // A negative size means no cut, 0 leaves an empty file, and a size beyond the end changes
  // nothing. The cut may fall inside a word.
  if (options.truncate_to_bytes >= 0 &&
      static_cast<std::size_t>(options.truncate_to_bytes) < bytes.size()) {
    bytes.resize(static_cast<std::size_t>(options.truncate_to_bytes));
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write fixture " + path);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::string write_fixture(const FixtureFile& file, const std::string& path,
                          const WriteOptions& options) {
  write_words(layout_words(file), path, options);
  return path;
}

}  // namespace tv::fixture
