// Opening an input as a source: whatever its kind, each record's values,
// header words, level words and extra-data vectors are those of its own
// lookup entry, and the words are given only when they are asked to be kept.
#include "source/open_input.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "form/lookup_words.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/model_form_writer.h"
#include "tests/support/run_length_encoder.h"
#include "tests/support/test_files.h"

namespace tv {
namespace {

using fixture::FixtureEntry;
using fixture::FixtureFile;
using fixture::model_form;
using fixture::ModelForm;
using fixture::Packing;
using testing_support::TempDir;

// Writes small files of known content in several forms, opens each through open_input and compares
// what the source delivers with what was written. The entry index of a record is the link: it
// gives back the month and the field number, from which the expected values, levels and vectors
// are computed again. Both tests run over the same table of inputs, once asking for the words to
// be kept and once not.
constexpr std::int32_t kRows = 6;
constexpr std::int32_t kColumns = 8;
constexpr float kMissing = -1073741824.0f;

// Copies the bits, since extra data holds reals as raw words; a cast would turn 10.0f into the
// integer 10.
std::int32_t word_of(float value) {
  std::int32_t word;
  std::memcpy(&word, &value, sizeof word);
  return word;
}

// The values of field k of a file whose first month is month: distinct in
// every field and every file.
std::vector<float> values_of(int month, std::size_t k) {
  std::vector<float> values(static_cast<std::size_t>(kRows * kColumns));
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Field 1 of month 2 runs from 2100 in steps of 0.5. With 48 points a field spans less than
    // 24, so the steps of 100 and 1000 keep fields and months apart, and halves are exact in a
    // float.
    values[i] = static_cast<float>(month * 1000 + static_cast<int>(k) * 100) + 0.5f * i;
  }
  // One missing point in every field, which must come back as the same number, also from
  // run-length packing.
  values[3] = kMissing;
  return values;
}

// Three fields on levels 1000, 850 and 500 of one month; the last with a
// block of extra data that gives the grid's x vector.
FixtureFile fixture_of(int month) {
  FixtureFile file;
  const float levels[] = {1000.0f, 850.0f, 500.0f};
  for (std::size_t k = 0; k < 3; ++k) {
    FixtureEntry e = fixture::make_entry(kRows, kColumns, 16203 + static_cast<std::int32_t>(k));
    e.set(LBMON, month).set(LBMOND, month + 1).set(LBVC, 8).set_real(BLEV, levels[k]);
    // Both words differ from BLEV by a known rule, so the test can tell a mixed-up level word from
    // a right one.
    e.set_real(BRLEV, levels[k] + 25).set_real(BHLEV, static_cast<float>(k));
    e.values(values_of(month, k));
    if (k == 2) {
      // The block goes after the field's values, so it is appended once they are set. Its code is
      // 8 * 1000 + 1 = 8001: eight values for x.
      e.data.push_back(static_cast<std::uint32_t>(kColumns * 1000 + 1));
      for (std::int32_t c = 0; c < kColumns; ++c) {
        // Squares give uneven steps, 10, 11, 14 up to 59.
        e.data.push_back(static_cast<std::uint32_t>(word_of(10.0f + c * c)));
      }
      // Nine words: the code and its eight values.
      e.set(LBEXT, kColumns + 1);
    }
    file.add(e);
  }
  return file;
}

// Gives the fixture writer the run-length packing, with the same missing value that values_of puts
// into the fields.
fixture::Encoders run_length_encoder() {
  fixture::Encoders encoders;
  encoders.run_length = [](const FixtureEntry& e) {
    // Sized by rows times columns, not by the data, so that words after the values would not be
    // packed with them.
    std::vector<float> values(static_cast<std::size_t>(e.get(LBROW) * e.get(LBNPT)));
    std::memcpy(values.data(), e.data.data(), values.size() * sizeof(float));
    return fixture::encode_run_length(values, kMissing);
  };
  return encoders;
}

// One input of the table: how it is written, and how it is asked for.
struct InputCase {
  const char* name;
  bool merge;
  InputForms forms;
  // Writes the inputs into dir; their months in order.
  std::vector<std::string> (*write)(const TempDir& dir);
  // Entry indices run through the inputs in this order, three to a file, so the position of a
  // month here must match the position of its file in the result of write.
  std::vector<int> months;
  bool has_words;  // a merge keeps no header words
};

std::vector<std::string> own_form(const TempDir& dir) {
  return {fixture::write_fixture(fixture_of(1), dir.file("own.ff"))};
}
std::vector<std::string> fields_file_64(const TempDir& dir) {
  return {fixture::write_model_form(fixture_of(1), dir.file("ff64be"),
                                    model_form(ModelForm::fields_file, 8, true))};
}
// Only the first two fields are packed; the third, which carries the extra data, stays as it is,
// so one file has both kinds.
std::vector<std::string> pp_run_length(const TempDir& dir) {
  return {fixture::write_model_form(
      fixture_of(1), dir.file("pp32le"), model_form(ModelForm::pp_file, 4, false),
      {{0, Packing::run_length}, {1, Packing::run_length}}, run_length_encoder())};
}
// The months differ, so a record taken from the wrong file shows in its values.
std::vector<std::string> two_forms(const TempDir& dir) {
  return {fixture::write_fixture(fixture_of(1), dir.file("own.ff")),
          fixture::write_model_form(fixture_of(2), dir.file("ff64le"),
                                    model_form(ModelForm::fields_file, 8, false))};
}

// The unqualified own_form is the function above that writes the file; InputForms::own_form is the
// form asked for.
const InputCase kInputs[] = {
    {"own form read by talvern", false, InputForms::own_form, own_form, {1}, true},
    {"own form read as any form", false, InputForms::any_form, own_form, {1}, true},
    {"64-bit fields file", false, InputForms::any_form, fields_file_64, {1}, true},
    {"run-length PP file", false, InputForms::any_form, pp_run_length, {1}, true},
    {"merge of two forms", true, InputForms::any_form, two_forms, {1, 2}, true},
};

TEST(OpenInput, EachRecordGetsTheValuesAndWordsOfItsOwnEntry) {
  for (const InputCase& c : kInputs) {
    TempDir dir;
    InputRequest request;
    request.paths = c.write(dir);
    request.merge = c.merge;
    request.forms = c.forms;
    request.keep_words = true;
    OpenedInput input;
    ASSERT_TRUE(open_input(request, input)) << c.name;
    const FieldSource& source = input.source;
    ASSERT_NE(source.values, nullptr) << c.name;
    EXPECT_EQ(source.header != nullptr, c.has_words) << c.name;
    EXPECT_EQ(source.level_words != nullptr, c.has_words) << c.name;
    EXPECT_EQ(source.grid_vectors != nullptr, c.has_words) << c.name;

    std::size_t records = 0;
    std::vector<float> buffer;
    for (const FieldGroup& group : input.field_list) {
      for (const FieldRecord& record : group.records) {
        ++records;
        const std::int64_t entry = record.entry_index;
        // Entry 4 of the merge gives 4 / 3 = 1, the second month, and 4 % 3 = 1, the field on
        // level 850. The expectation follows the entry, so the order of groups and records does
        // not matter.
        const int month = c.months.at(static_cast<std::size_t>(entry / 3));
        const std::size_t k = static_cast<std::size_t>(entry % 3);
        std::string problem;
        const float* values = source.values(source.context, entry, buffer, problem);
        ASSERT_NE(values, nullptr) << c.name << ": " << problem;
        const std::vector<float> expected = values_of(month, k);
        // The values are copied out for the comparison before done is called for the entry. Exact
        // equality works for the missing point too, as it is an ordinary number and not a NaN.
        EXPECT_EQ(std::vector<float>(values, values + expected.size()), expected)
            << c.name << ", entry " << entry;
        // done is optional in a source, hence the test for null.
        if (source.done != nullptr) source.done(source.context, entry);
        EXPECT_EQ(record.stash_code, 16203 + static_cast<std::int32_t>(k)) << c.name;
        if (!c.has_words) continue;

        const std::int32_t* header = source.header(source.context, entry);
        ASSERT_NE(header, nullptr) << c.name;
        EXPECT_EQ(int_word(header, LBUSER4), record.stash_code) << c.name;
        LevelWords level;
        ASSERT_TRUE(source.level_words(source.context, entry, level)) << c.name;
        EXPECT_EQ(level.level, record.level.value) << c.name;
        EXPECT_EQ(level.lower, record.level.value + 25) << c.name;
        EXPECT_EQ(level.hybrid, static_cast<double>(k)) << c.name;
        GridVectors vectors;
        const bool has_vectors = source.grid_vectors(source.context, entry, vectors);
        // Only the third field of each file was written with a block, so for the others the call
        // must report that there are no vectors.
        EXPECT_EQ(has_vectors, k == 2) << c.name << ", entry " << entry;
        if (has_vectors) {
          ASSERT_EQ(vectors.x.size(), static_cast<std::size_t>(kColumns)) << c.name;
          // The last x is 10 + 7 * 7 = 59.
          EXPECT_EQ(vectors.x.back(), 10.0 + (kColumns - 1) * (kColumns - 1)) << c.name;
          EXPECT_TRUE(vectors.y.empty()) << c.name;
        }
      }
    }
    // Without this count an empty field list would pass, since the loops would check nothing; the
    // merge must give six records.
    EXPECT_EQ(records, 3 * c.months.size()) << c.name;
  }
}

// keep_words is left at its default here. The values must still be available, while the three
// functions that give words must be null, which is how a caller sees that no words were kept.
TEST(OpenInput, WordsAreGivenOnlyWhenKept) {
  for (const InputCase& c : kInputs) {
    TempDir dir;
    InputRequest request;
    request.paths = c.write(dir);
    request.merge = c.merge;
    request.forms = c.forms;
    OpenedInput input;
    ASSERT_TRUE(open_input(request, input)) << c.name;
    EXPECT_NE(input.source.values, nullptr) << c.name;
    EXPECT_EQ(input.source.header, nullptr) << c.name;
    EXPECT_EQ(input.source.level_words, nullptr) << c.name;
    EXPECT_EQ(input.source.grid_vectors, nullptr) << c.name;
    EXPECT_EQ(input.reference_date.year, 1978) << c.name;
  }
}

}  // namespace
}  // namespace tv
