// Mapping, checking and loading fields files, with every way a file is refused.
#include "form/own_form.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "form/lookup_words.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/test_files.h"

namespace tv {
namespace {

using fixture::FixtureEntry;
using fixture::FixtureFile;
using fixture::WriteOptions;
using testing_support::TempDir;

// A fixture written to disk and mapped back, as the run reads it.
struct Mapped {
  // Declared before the mapping, so the mapping is destroyed first and the directory after it.
  TempDir dir;
  std::optional<MappedFile> mapped;
  // The view borrows from the mapping and must not outlive this object. Without a mapping it is
  // empty.
  FileBytes bytes() const { return mapped ? mapped->bytes() : FileBytes{}; }
};

// Fills a parameter instead of returning a value because a fatal assertion needs a void function.
// Such a failure leaves only this helper; the calling test goes on, with an empty view.
void map_fixture(Mapped& m, const FixtureFile& file, const WriteOptions& options = {}) {
  const std::string path = fixture::write_fixture(file, m.dir.file("input.pp"), options);
  m.mapped = map_input_file(path);
  ASSERT_TRUE(m.mapped.has_value());
}

// Gives the fixed header alone: the edits go in first, the whole file is laid out, and the words
// after the header are cut off.
std::vector<std::uint32_t> header_words(const std::vector<std::pair<int, std::int32_t>>& edits) {
  FixtureFile file;
  for (const auto& [n, value] : edits) file.set_fixhd(n, value);
  std::vector<std::uint32_t> words = fixture::layout_words(file);
  words.resize(kFixedHeaderWords);
  return words;
}

// Wraps the first word_count words without copying, so the vector must outlive the view. A count
// below the vector's size presents a file cut short at that word.
FileBytes bytes_of(const std::vector<std::uint32_t>& words, std::size_t word_count) {
  return {reinterpret_cast<const unsigned char*>(words.data()), word_count * 4};
}

// One header word is changed per row and the rest stay valid, so the verdict depends on that word
// alone.
struct ValidityCase {
  const char* name;
  int word;
  std::int32_t value;
  bool valid;
};

// The rows sit on both sides of each limit: 4 is the last sub-model accepted and 5 the first
// refused, and likewise 6 and 7, 105 and 106, 10 and 11.
const ValidityCase kValidity[] = {
    {"format word", FIXHD_DATA_SET_FORMAT, -32768, true},
    {"format word off by one", FIXHD_DATA_SET_FORMAT, -32767, false},
    {"sub-model 0", FIXHD_SUB_MODEL, 0, false},
    {"sub-model 4", FIXHD_SUB_MODEL, 4, true},
    {"sub-model 5", FIXHD_SUB_MODEL, 5, false},
    {"vertical type 0", FIXHD_VERT_COORD_TYPE, 0, false},
    {"vertical type 6", FIXHD_VERT_COORD_TYPE, 6, true},
    {"vertical type 7", FIXHD_VERT_COORD_TYPE, 7, false},
    {"horizontal type -1", FIXHD_HORIZ_GRID_TYPE, -1, false},
    {"horizontal type 105", FIXHD_HORIZ_GRID_TYPE, 105, true},
    {"horizontal type 106", FIXHD_HORIZ_GRID_TYPE, 106, false},
    {"dataset type 0", FIXHD_DATASET_TYPE, 0, false},
    {"dataset type 10", FIXHD_DATASET_TYPE, 10, true},
    {"dataset type 11", FIXHD_DATASET_TYPE, 11, false},
    {"run identifier is not tested", FIXHD_RUN_IDENTIFIER, INT_MIN, true},
};

TEST(FieldsFile, ValidityTestOfTheFirstSixWords) {
  for (const ValidityCase& c : kValidity) {
    const std::vector<std::uint32_t> words = header_words({{c.word, c.value}});
    // Only six words are passed, so the verdict has to come from these without needing the rest of
    // the header.
    EXPECT_EQ(is_valid_um_file(bytes_of(words, 6)), c.valid) << c.name;
  }
  // An unedited header passes with six words, so the refusal here is due to the length alone.
  const std::vector<std::uint32_t> words = header_words({});
  EXPECT_FALSE(is_valid_um_file(bytes_of(words, 5))) << "five words";
  EXPECT_FALSE(is_valid_um_file(FileBytes{})) << "no bytes";
}

TEST(FieldsFile, BigEndianWordsFailTheValidityTest) {
  FixtureFile file;
  file.add(fixture::make_entry(2, 2));
  Mapped m;
  map_fixture(m, file, WriteOptions{true, -1});
  // Read on a little-endian host, the big-endian bytes FF FF 80 00 of -32768 become 0x0080FFFF,
  // which is not the format word.
  EXPECT_FALSE(is_valid_um_file(m.bytes()));
  UmFieldsFile loaded;
  EXPECT_EQ(load_fields_file(m.bytes(), loaded), LoadStatus::not_valid);
}

TEST(FieldsFile, CountsEntriesUpToTheFirstOneNotInUse) {
  FixtureFile file;
  // The three entries carry the codes 16203, 16204 and 16205, so the last one kept can be
  // recognised below.
  for (int i = 0; i < 3; ++i) file.add(fixture::make_entry(2, 2, 16203 + i));
  file.add(fixture::unused_entry());
  // In use but never looked at: even its packing code is not examined.
  file.add(fixture::make_entry(2, 2).set(LBPACK, 1));
  // Five entries are added and two more only declared, which makes the seven in the header.
  file.declared_extra_entries = 2;
  Mapped m;
  map_fixture(m, file);
  UmFieldsFile loaded;
  ASSERT_EQ(load_fields_file(m.bytes(), loaded), LoadStatus::loaded);
  // Loading replaces the declared count with the number of entries in use, so later code can loop
  // over the header's count directly.
  EXPECT_EQ(fixhd(loaded.fixed_header, FIXHD_LOOKUP_COUNT), 3);  // the file declares 7
  // Counting again from the corrected header gives the same answer.
  EXPECT_EQ(count_lookup_entries(loaded.fixed_header, m.bytes()), 3);
  ASSERT_EQ(loaded.lookup.size(), 3u * kLookupEntryWords);
  // The third entry starts two entry lengths into the table; its code shows that the entries were
  // kept in file order.
  EXPECT_EQ(int_word(loaded.lookup.data() + 2 * kLookupEntryWords, LBUSER4), 16205);
  EXPECT_EQ(loaded.fixed_header.size(), static_cast<std::size_t>(kFixedHeaderWords));
  EXPECT_EQ(fixhd(loaded.fixed_header, FIXHD_REF_YEAR), 1978);
}

// Three ways to have no fields, each of which still loads. In the last two a usable entry is in
// the file, but a lookup start of 0 or less means that there is no table.
TEST(FieldsFile, NoEntryInUse) {
  struct NoEntryCase {
    const char* name;
    bool first_unused;
    bool move_lookup;
    std::int32_t lookup_start;
  };
  const NoEntryCase kCases[] = {
      {"first entry not in use", true, false, 0},
      {"lookup start 0", false, true, 0},
      {"lookup start negative", false, true, -1},
  };
  for (const NoEntryCase& c : kCases) {
    FixtureFile file;
    if (c.first_unused) file.add(fixture::unused_entry());
    file.add(fixture::make_entry(2, 2));
    if (c.move_lookup) file.override_fixhd(FIXHD_LOOKUP_START, c.lookup_start);
    Mapped m;
    map_fixture(m, file);
    UmFieldsFile loaded;
    ASSERT_EQ(load_fields_file(m.bytes(), loaded), LoadStatus::loaded) << c.name;
    EXPECT_EQ(fixhd(loaded.fixed_header, FIXHD_LOOKUP_COUNT), 0) << c.name;
    EXPECT_TRUE(loaded.lookup.empty()) << c.name;
    // With no entries there is no data block: the call returns false and the pointer stays null,
    // so callers must look at the result before using the data.
    EXPECT_FALSE(load_data_block(m.bytes(), loaded)) << c.name;
    EXPECT_EQ(loaded.data, nullptr) << c.name;
  }
}

using TableMember = std::vector<std::int32_t> UmFieldsFile::*;

// The pairs are header word numbers and values; the member pointer picks which table of the loaded
// file is compared, so one loop can serve every kind of table.
struct TableCase {
  const char* name;
  std::vector<std::pair<int, std::int32_t>> fixhd;
  TableMember member;
  std::vector<std::int32_t> words;  // expected content
};

// Tables placed over the fixed header, whose words are known: FIXHD(1) is
// -32768, FIXHD(2) 1, FIXHD(3) 1, FIXHD(4) 0.
const TableCase kTables[] = {
    {"integer constants", {}, &UmFieldsFile::integer_constants, {7, 8, 9}},
    {"integer constants start 0",
     {{FIXHD_INT_CONST_START, 0}, {FIXHD_INT_CONST_LENGTH, 5}},
     &UmFieldsFile::integer_constants,
     {}},
    {"real constants",
     {{FIXHD_REAL_CONST_START, 2}, {FIXHD_REAL_CONST_LENGTH, 2}},
     &UmFieldsFile::real_constants,
     {1, 1}},
    {"real constants length 0",
     {{FIXHD_REAL_CONST_START, 2}, {FIXHD_REAL_CONST_LENGTH, 0}},
     &UmFieldsFile::real_constants,
     {}},
    {"real constants negative start",
     {{FIXHD_REAL_CONST_START, -5}, {FIXHD_REAL_CONST_LENGTH, 2}},
     &UmFieldsFile::real_constants,
     {}},
    {"level constants 2 x 2",
     {{110, 1}, {111, 2}, {112, 2}},
     &UmFieldsFile::level_constants,
     {-32768, 1, 1, 0}},
    {"level constants second dimension 0",
     {{110, 1}, {111, 2}, {112, 0}},
     &UmFieldsFile::level_constants,
     {}},
    {"row constants first dimension negative",
     {{115, 1}, {116, -2}, {117, 2}},
     &UmFieldsFile::row_constants,
     {}},
    {"row constants", {{115, 2}, {116, 1}, {117, 3}}, &UmFieldsFile::row_constants, {1, 1, 0}},
    {"column constants", {{120, 3}, {121, 2}, {122, 1}}, &UmFieldsFile::column_constants, {1, 0}},
    {"fields of constants",
     {{125, 1}, {126, 1}, {127, 1}},
     &UmFieldsFile::constant_fields,
     {-32768}},
    {"fields of constants start negative",
     {{125, -1}, {126, 1}, {127, 1}},
     &UmFieldsFile::constant_fields,
     {}},
};

TEST(FieldsFile, ConstantTablesPresentOrAbsent) {
  for (const TableCase& c : kTables) {
    FixtureFile file;
    // Every row's file has these constants, so the row with start 0 shows that the header word,
    // not the presence of the words, decides whether a table is read.
    file.integer_constants = {7, 8, 9};
    file.add(fixture::make_entry(2, 2));
    // Starts count from 1 and sizes multiply: a start of 2 with dimensions 1 and 3 covers header
    // words 2 to 4, read as 1, 1, 0.
    for (const auto& [n, value] : c.fixhd) file.override_fixhd(n, value);
    Mapped m;
    map_fixture(m, file);
    UmFieldsFile loaded;
    ASSERT_EQ(load_fields_file(m.bytes(), loaded), LoadStatus::loaded) << c.name;
    // An absent table is an empty vector, not an error, which is why the load above must succeed
    // in every row.
    EXPECT_EQ(loaded.*c.member, c.words) << c.name;
  }
}

using Edit = void (*)(FixtureFile&, WriteOptions&);

// The edit gets a fresh two-field file and its write options, so a row can change header words,
// entries or the length on disk.
struct LoadCase {
  const char* name;
  Edit edit;
  LoadStatus status;
};

// Full length in bytes before any truncation, 1584 for the unedited two fields (396 words). Rows
// that add padding must do so before calling this, as the padding counts.
std::int64_t file_bytes(const FixtureFile& f) {
  return static_cast<std::int64_t>(fixture::layout_words(f).size()) * 4;
}

// Laid out after the header: two lookup entries (words 257 to 384), then the
// 2 x 3 fields from word 385 (LBEGIN 384 and 390).
const LoadCase kLoads[] = {
    {"well formed", [](FixtureFile&, WriteOptions&) {}, LoadStatus::loaded},
    {"fixed header cut short", [](FixtureFile&, WriteOptions& o) { o.truncate_to_bytes = 1020; },
     LoadStatus::not_valid},
    {"integer constants past the end",
     [](FixtureFile& f, WriteOptions&) {
       // Seven words from word 391 end at word 397, one past the last of the 396.
       f.override_fixhd(FIXHD_INT_CONST_START, 391).override_fixhd(FIXHD_INT_CONST_LENGTH, 7);
     },
     LoadStatus::not_valid},
    {"integer constants up to the last word",
     [](FixtureFile& f, WriteOptions&) {
       // One word fewer ends exactly at word 396, so the limit is inclusive.
       f.override_fixhd(FIXHD_INT_CONST_START, 391).override_fixhd(FIXHD_INT_CONST_LENGTH, 6);
     },
     LoadStatus::loaded},
    {"real constants past the end",
     [](FixtureFile& f, WriteOptions&) {
       f.override_fixhd(FIXHD_REAL_CONST_START, 100000).override_fixhd(FIXHD_REAL_CONST_LENGTH, 1);
     },
     LoadStatus::not_valid},
    {"level constants past the end",
     [](FixtureFile& f, WriteOptions&) {
       // The extent is the product of both dimensions: 10000 words from word 1, although each
       // dimension alone would fit.
       f.override_fixhd(110, 1).override_fixhd(111, 100).override_fixhd(112, 100);
     },
     LoadStatus::not_valid},
    {"row constants past the end",
     [](FixtureFile& f, WriteOptions&) {
       // The table starts at the first word and is too long by just one: it ends at word 397.
       f.override_fixhd(115, 1).override_fixhd(116, 1).override_fixhd(117, 397);
     },
     LoadStatus::not_valid},
    {"column constants past the end",
     [](FixtureFile& f, WriteOptions&) {
       // A single word whose start is already one past the end.
       f.override_fixhd(120, 397).override_fixhd(121, 1).override_fixhd(122, 1);
     },
     LoadStatus::not_valid},
    {"fields of constants beyond 64-bit sizes",
     [](FixtureFile& f, WriteOptions&) {
       // The product is close to 2^62 words; times 4 it no longer fits a signed 64-bit byte count,
       // so the extent must be refused without wrapping round to a small size.
       f.override_fixhd(125, INT_MAX).override_fixhd(126, INT_MAX).override_fixhd(127, INT_MAX);
     },
     LoadStatus::not_valid},
    {"lookup table past the end",
     [](FixtureFile& f, WriteOptions&) { f.override_fixhd(FIXHD_LOOKUP_COUNT, 100); },
     LoadStatus::not_valid},
    {"lookup table cut short", [](FixtureFile&, WriteOptions& o) { o.truncate_to_bytes = 1200; },
     LoadStatus::not_valid},
    {"entries shorter than 64 words",
     [](FixtureFile& f, WriteOptions&) { f.override_fixhd(FIXHD_LOOKUP_ENTRY_LENGTH, 63); },
     LoadStatus::not_valid},
    {"lookup table declaring no entries",
     [](FixtureFile& f, WriteOptions&) {
       // An entry length of 0 would be refused if there were entries; with a count of 0 it does
       // not matter.
       f.override_fixhd(FIXHD_LOOKUP_COUNT, 0).override_fixhd(FIXHD_LOOKUP_ENTRY_LENGTH, 0);
     },
     LoadStatus::loaded},
    {"negative LBROW",
     [](FixtureFile& f, WriteOptions&) {
       // Both are negative so that their product is a plausible 6 words; only a test of each sign
       // catches this.
       f.entries[1].override_word(LBROW, -2).override_word(LBNPT, -3);
     },
     LoadStatus::not_valid},
    {"negative LBNPT", [](FixtureFile& f, WriteOptions&) { f.entries[0].override_word(LBNPT, -1); },
     LoadStatus::not_valid},
    {"field before the data start",
     [](FixtureFile& f, WriteOptions&) { f.entries[0].override_word(LBEGIN, 383); },
     LoadStatus::not_valid},
    {"negative LBEGIN",
     [](FixtureFile& f, WriteOptions&) { f.entries[1].override_word(LBEGIN, -6); },
     LoadStatus::not_valid},
    {"field past the end",
     [](FixtureFile& f, WriteOptions& o) { o.truncate_to_bytes = file_bytes(f) - 4; },
     LoadStatus::not_valid},
    {"field of 2^62 words",
     [](FixtureFile& f, WriteOptions&) {
       // As with the constants, a size in bytes computed carelessly could wrap and seem to fit.
       f.entries[0].override_word(LBROW, INT_MAX).override_word(LBNPT, INT_MAX);
     },
     LoadStatus::not_valid},
    {"data start word 0",
     [](FixtureFile& f, WriteOptions&) {
       // The data start counts from 1 and LBEGIN from 0. A start of 0 puts the block at offset -1,
       // and LBEGIN 0 is not before that, so the start itself has to be refused.
       f.override_fixhd(FIXHD_DATA_START, 0);
       f.entries[0].override_word(LBEGIN, 0);
     },
     LoadStatus::not_valid},
    {"fields in reverse order",
     [](FixtureFile& f, WriteOptions&) {
       // Entries need not follow the order of their data; each extent is judged by itself.
       f.entries[0].override_word(LBEGIN, 390);
       f.entries[1].override_word(LBEGIN, 384);
     },
     LoadStatus::loaded},
    {"both fields on the same words",
     [](FixtureFile& f, WriteOptions&) { f.entries[1].override_word(LBEGIN, 384); },
     LoadStatus::loaded},
    {"last field's padding missing",
     [](FixtureFile& f, WriteOptions& o) {
       f.entries[1].padding_words = 4;
       // The 16 bytes removed are exactly the four padding words, so the values of the last field
       // are still complete.
       o.truncate_to_bytes = file_bytes(f) - 16;
     },
     LoadStatus::loaded},
    {"empty field at the end of the file",
     [](FixtureFile& f, WriteOptions&) {
       // Offset 396 is the end of the file, which is allowed for a field of no words.
       f.entries[1].override_word(LBROW, 0).override_word(LBEGIN, 396);
     },
     LoadStatus::loaded},
    {"field stored packed", [](FixtureFile& f, WriteOptions&) { f.entries[1].set(LBPACK, 1); },
     LoadStatus::packed_fields},
    {"packing is checked before the extent of the same entry",
     [](FixtureFile& f, WriteOptions&) { f.entries[0].set(LBPACK, 4).override_word(LBEGIN, -1); },
     LoadStatus::packed_fields},
    {"an earlier faulty extent wins over a later packed field",
     [](FixtureFile& f, WriteOptions&) {
       // Entries are examined in table order and the first fault decides the status, so this row
       // and the next differ only in which fault comes first.
       f.entries[0].override_word(LBEGIN, 100000);
       f.entries[1].set(LBPACK, 1);
     },
     LoadStatus::not_valid},
    {"an earlier packed field wins over a later faulty extent",
     [](FixtureFile& f, WriteOptions&) {
       f.entries[0].set(LBPACK, 1);
       f.entries[1].override_word(LBEGIN, 100000);
     },
     LoadStatus::packed_fields},
};

// The base file of the load, packing and block tests. Each field has six words, and the second has
// values from 10 up so that it can be told from the first, whose last value is 5.
FixtureFile two_fields() {
  FixtureFile file;
  file.add(fixture::make_entry(2, 3, 16203)).add(fixture::make_entry(2, 3, 3236));
  file.entries[1].values({10, 11, 12, 13, 14, 15});
  return file;
}

TEST(FieldsFile, LoadDecisions) {
  for (const LoadCase& c : kLoads) {
    // Built anew for each row because the edit changes it.
    FixtureFile file = two_fields();
    WriteOptions options;
    c.edit(file, options);
    Mapped m;
    map_fixture(m, file, options);
    UmFieldsFile loaded;
    EXPECT_EQ(load_fields_file(m.bytes(), loaded), c.status) << c.name;
    if (c.status == LoadStatus::loaded) {
      // A load that succeeds promises a usable data block exactly when entries are in use; the row
      // declaring no entries loads but has none.
      EXPECT_EQ(load_data_block(m.bytes(), loaded),
                fixhd(loaded.fixed_header, FIXHD_LOOKUP_COUNT) > 0)
          << c.name;
    } else {
      // A refused load leaves no header and no entries behind, so a caller cannot go on with half
      // a file.
      EXPECT_TRUE(loaded.fixed_header.empty()) << c.name;
      EXPECT_TRUE(loaded.lookup.empty()) << c.name;
    }
  }
}

// Whether a file whose second entry has this packing code can be loaded.
struct PackingCase {
  std::int32_t lbpack;
  bool readable;
};

TEST(FieldsFile, OnlyUnpackedFieldsCanBeRead) {
  // The rows fit a test of the last two digits, which must be 00 or 02: 102 and 1000 pass, while
  // 10 and 22 fail on their tens digit. The negative codes are refused.
  const PackingCase kPacking[] = {{0, true},   {2, true},   {1, false},   {3, false},
                                  {4, false},  {10, false}, {22, false},  {102, true},
                                  {200, true}, {-1, false}, {-10, false}, {1000, true}};
  for (const PackingCase& c : kPacking) {
    FixtureFile file = two_fields();
    // Only the second entry changes, so a check of the first entry alone would miss the packed
    // rows.
    file.entries[1].set(LBPACK, c.lbpack);
    Mapped m;
    map_fixture(m, file);
    UmFieldsFile loaded;
    EXPECT_EQ(load_fields_file(m.bytes(), loaded),
              c.readable ? LoadStatus::loaded : LoadStatus::packed_fields)
        << "LBPACK " << c.lbpack;
  }
}

// The index counts words from the start of the data block, not from the start of the file.
float data_value(const UmFieldsFile& loaded, std::size_t index) {
  EXPECT_LT(index, loaded.data_words);
  return loaded.data[index];
}

TEST(FieldsFile, DataBlockIsAViewFromTheDataStart) {
  // A field's index in the block is its LBEGIN less the data start's offset. With the data start
  // at word 380, offset 379, the second field at 390 has index 11, and the block holds 396 - 379 =
  // 17 words.
  struct BlockCase {
    const char* name;
    Edit edit;
    std::size_t words;         // expected data_words
    std::size_t second_field;  // block index of the second entry's field
    float last_value;          // the last word of that field
  };
  const BlockCase kBlocks[] = {
      {"in order", [](FixtureFile&, WriteOptions&) {}, 12, 6, 15},
      // The stored words stay where they are; only the addresses swap.
      {"reverse order",
       [](FixtureFile& f, WriteOptions&) {
         // The second entry now points at the first six stored words, so its index is 0 and its
         // last value is 5.
         f.entries[0].override_word(LBEGIN, 390);
         f.entries[1].override_word(LBEGIN, 384);
       },
       12, 0, 5},
      {"padding counted where the file has it",
       [](FixtureFile& f, WriteOptions&) { f.entries[1].padding_words = 4; }, 16, 6, 15},
      {"padding missing at the end",
       [](FixtureFile& f, WriteOptions& o) {
         f.entries[1].padding_words = 4;
         // Three of the four padding words are cut off, so the block is 12 + 1 = 13 words: it ends
         // where the file does.
         o.truncate_to_bytes = file_bytes(f) - 12;
       },
       13, 6, 15},
      {"first field after the data start",
       [](FixtureFile& f, WriteOptions&) { f.override_fixhd(FIXHD_DATA_START, 380); }, 17, 11, 15},
  };
  for (const BlockCase& c : kBlocks) {
    FixtureFile file = two_fields();
    WriteOptions options;
    c.edit(file, options);
    Mapped m;
    map_fixture(m, file, options);
    UmFieldsFile loaded;
    ASSERT_EQ(load_fields_file(m.bytes(), loaded), LoadStatus::loaded) << c.name;
    ASSERT_TRUE(load_data_block(m.bytes(), loaded)) << c.name;
    const std::int32_t data_start = fixhd(loaded.fixed_header, FIXHD_DATA_START);
    // The pointer must lie inside the mapping, at byte (385 - 1) x 4 = 1536 in the unedited file.
    // As nothing is copied, the mapping has to stay alive while the data is used.
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(loaded.data),
              m.bytes().data + (data_start - 1) * 4)
        << c.name << ": used in place";
    EXPECT_EQ(loaded.data_words, c.words) << c.name;
    // Each field has six words, so index 5 is its last.
    EXPECT_EQ(data_value(loaded, c.second_field + 5), c.last_value) << c.name;
  }
}

TEST(FieldsFile, MapsOnlyRegularFiles) {
  TempDir dir;
  EXPECT_FALSE(map_input_file(dir.file("missing")).has_value()) << "missing";
  EXPECT_FALSE(map_input_file(dir.path()).has_value()) << "directory";
  const std::string fifo = dir.file("fifo");
  // Opening a FIFO for reading normally blocks until a writer appears, so a mapping that opened it
  // plainly would hang the test here.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(map_input_file(fifo).has_value()) << "FIFO, without waiting for a writer";

  testing_support::write_text(dir.file("empty"), "");
  // An empty file counts as a regular file: it opens with zero bytes and is then turned away by
  // the validity test.
  const std::optional<MappedFile> empty = map_input_file(dir.file("empty"));
  ASSERT_TRUE(empty.has_value()) << "empty file";
  EXPECT_EQ(empty->bytes().size, 0u);
  EXPECT_FALSE(is_valid_um_file(empty->bytes()));

  testing_support::write_text(dir.file("text"), "abcdefg");
  std::optional<MappedFile> text = map_input_file(dir.file("text"));
  ASSERT_TRUE(text.has_value());
  // The size is the exact byte count, not rounded to whole words or pages.
  ASSERT_EQ(text->bytes().size, 7u);
  EXPECT_EQ(std::memcmp(text->bytes().data, "abcdefg", 7), 0);
  // Moving hands the mapping over and leaves the source with a null pointer, so the two objects do
  // not both hold the same pages.
  MappedFile moved = std::move(*text);
  EXPECT_EQ(text->bytes().data, nullptr);
  EXPECT_EQ(moved.bytes().size, 7u);
}

}  // namespace
}  // namespace tv
