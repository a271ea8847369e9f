// Converting WGDOS-packed, run-length encoded and gzipped inputs: each form
// gives the bytes of its narrow form, the anomalies convert with a warning,
// impossible streams are refused, and the real sample converts to its
// documented values.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "form/lookup_words.h"
#include "tests/support/exported_talvern.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/model_form_writer.h"
#include "tests/support/nc_read.h"
#include "tests/support/run_length_encoder.h"
#include "tests/support/test_files.h"
#include "tests/support/wgdos_encoder.h"

namespace tv {
namespace {

using fixture::FixtureEntry;
using fixture::FixtureFile;
using fixture::model_form;
using fixture::ModelForm;
using fixture::Packing;
using testing_support::run_convert;
using testing_support::RunOutcome;
using testing_support::SideFiles;
using testing_support::TempDir;

// The grid size is also spelled out in the expected messages (20 rows x 16 columns, 17 rows x 20
// columns), so changing either constant means changing those strings. Sixteen rows let
// every_row_form go through its eight bitmap combinations twice.
constexpr std::int32_t kRows = 16;
constexpr std::int32_t kColumns = 20;
// Serves both as the marker given to the encoders and as the value expected in the converted
// output. It is -2^30, which a float holds exactly, so comparing with == is sound.
constexpr float kMissing = -1073741824.0f;
// A power of two: -2 keeps multiples of 0.25. Fixture values for the packed field must stay on
// that step, or the packed form could not match the narrow bytes.
constexpr std::int32_t kAccuracy = -2;

// Copies the bits of the entry's data words into floats without converting their values. This
// relies on each element of data being as wide as a float.
std::vector<float> floats_of(const FixtureEntry& e) {
  std::vector<float> values(e.data.size());
  std::memcpy(values.data(), e.data.data(), values.size() * sizeof(float));
  return values;
}

// Row forms that make every bitmap combination, with 0 and 31 bits per value,
// one after another down the grid.
fixture::WgdosOptions every_row_form() {
  fixture::WgdosOptions options;
  // The low three bits of the row number choose the bitmaps, so rows 8 to 15 repeat rows 0 to 7.
  // Row 5 (binary 101) gets the missing and zero bitmaps but no minimum bitmap.
  for (std::int32_t row = 0; row < kRows; ++row) {
    fixture::WgdosRowForm form;
    form.missing_bitmap = (row & 1) != 0;
    form.minimum_bitmap = (row & 2) != 0;
    form.zero_bitmap = (row & 4) != 0;
    // Row 3 also has the missing and minimum bitmaps set, so the widest values are read together
    // with two bitmaps. Other rows leave bits at its default.
    if (row == 3) form.bits = 31;
    options.rows.push_back(form);
  }
  return options;
}

// Tests that need a damaged stream start from this pair and replace one of the functions.
fixture::Encoders encoders(const fixture::WgdosOptions& options = {}) {
  fixture::Encoders e;
  // The options are captured by copy because the default argument is a temporary that is gone once
  // this call returns, while the function stored here runs later.
  e.wgdos = [options](const FixtureEntry& entry) {
    return fixture::encode_wgdos(entry.get(LBROW), entry.get(LBNPT), floats_of(entry), kAccuracy,
                                 kMissing, options);
  };
  e.run_length = [](const FixtureEntry& entry) {
    return fixture::encode_run_length(floats_of(entry), kMissing);
  };
  return e;
}

// Values WGDOS keeps exactly (multiples of 2^-2), with zeros, missing points,
// a row of one value (0 bits) and an all-missing row; and a field with runs
// of missing values for run-length encoding.
FixtureFile packed_fixture() {
  // The order of the entries matters: kPacking and the damage cases find the WGDOS field at index
  // 0 and the run-length field at index 1.
  FixtureFile file;
  const std::size_t points = static_cast<std::size_t>(kRows * kColumns);
  FixtureEntry packed = fixture::make_entry(kRows, kColumns);
  std::vector<float> values(points);
  for (std::size_t i = 0; i < points; ++i) {
    // Point 45 is row 2, column 5; it misses the special cases below and gets 180 + 0.25 * (1665 %
    // 400) = 196.25.
    const std::size_t row = i / kColumns, column = i % kColumns;
    if (row == 5) {
      values[i] = 17.25f;  // one value: 0 bits
    } else if (row == 9) {
      values[i] = kMissing;  // all missing
    } else if (column % 7 == 3) {
      values[i] = kMissing;
    } else if (column % 5 == 1) {
      values[i] = 0.0f;
    } else {
      // The remainder keeps values between 180 and 279.75 in steps of 0.25, which the chosen
      // accuracy preserves.
      values[i] = 180.0f + 0.25f * static_cast<float>((i * 37) % 400);
    }
  }
  file.add(packed.values(values));

  FixtureEntry encoded = fixture::make_entry(kRows, kColumns, 16202, 1);
  for (std::size_t i = 0; i < points; ++i) {
    // Points 0 to 22 are missing, 23 to 68 hold values, 69 to 91 are missing again, and so on.
    // Blocks of 23 do not line up with rows of 20, so runs cross row ends. The last point, 319,
    // holds 478.5.
    values[i] = (i / 23) % 3 == 0 ? kMissing : 1.5f * static_cast<float>(i);
  }
  file.add(encoded.values(values));
  // This field has no entry in kPacking, so the input mixes packed fields with one that is not.
  FixtureEntry plain = fixture::make_entry(kRows, kColumns, 3236, 58);
  file.add(plain);
  return file;
}

// Keys count entries from 0, while the converter's messages count fields from 1.
const std::map<std::size_t, Packing> kPacking = {{0, Packing::wgdos}, {1, Packing::run_length}};

std::vector<unsigned char> narrow_output(SideFiles& side, const FixtureFile& file, int mode) {
  const std::string narrow = fixture::write_fixture(file, side.dir.file("narrow.pp"));
  if (testing_support::run_talvern(narrow, side.xml, side.globals, mode).result < 0) return {};
  return testing_support::read_bytes(narrow + ".nc");
}

TEST(PackedForms, EveryFormGivesTheBytesOfItsNarrowForm) {
  SideFiles side;
  const FixtureFile file = packed_fixture();
  std::vector<ModelForm> forms;
  for (bool gzip : {false, true}) {
    for (bool be : {true, false}) {
      forms.push_back(model_form(ModelForm::fields_file, 8, be, 4, gzip));
      forms.push_back(model_form(ModelForm::fields_file, 4, be, 4, gzip));
      forms.push_back(model_form(ModelForm::pp_file, 4, be, 4, gzip));
      forms.push_back(model_form(ModelForm::pp_file, 8, be, 8, gzip));
    }
  }
  // This form and the next set a switch after model_form has built the rest. Each is tried in one
  // layout only, bringing the sixteen forms of the loop to eighteen.
  ModelForm ieee = model_form(ModelForm::fields_file, 4, true);
  ieee.ieee = true;
  forms.push_back(ieee);
  ModelForm running = model_form(ModelForm::fields_file, 8, false);
  running.zero_lbegin = true;
  forms.push_back(running);
  for (int mode : {0, 1, 2}) {
    const std::vector<unsigned char> expected = narrow_output(side, file, mode);
    // An empty expectation would let an empty output pass the comparison below.
    ASSERT_FALSE(expected.empty());
    for (const ModelForm& f : forms) {
      const std::string name = fixture::form_name(f) + " mode " + std::to_string(mode);
      const std::string input = side.dir.file(fixture::form_name(f));
      fixture::write_model_form(file, input, f, kPacking, encoders(every_row_form()));
      const std::string output = input + ".out.nc";
      const RunOutcome outcome = run_convert(input, output, side.xml, side.globals, mode);
      EXPECT_EQ(outcome.result, 0) << name;
      EXPECT_EQ(outcome.messages, "") << name;
      EXPECT_TRUE(testing_support::read_bytes(output) == expected) << name;
      // The next mode uses the same output path, so a file left here could be mistaken for that
      // mode's result.
      std::remove(output.c_str());
    }
  }
}

TEST(PackedForms, TransposedHeaderConvertsWithAWarning) {
  SideFiles side;
  const FixtureFile file = packed_fixture();
  fixture::Encoders swapped = encoders();
  // The stream's rows hold LBNPT values, as the lookup says; the packed
  // header gives the rows and columns the other way round.
  swapped.wgdos = [](const FixtureEntry& entry) {
    // The same 320 values go in, in the same order; only the two counts are exchanged. The output
    // can therefore be held to the narrow bytes despite the warning.
    return fixture::encode_wgdos(entry.get(LBNPT), entry.get(LBROW), floats_of(entry), kAccuracy,
                                 kMissing);
  };
  const std::string input = side.dir.file("swapped.pp");
  fixture::write_model_form(file, input, model_form(ModelForm::pp_file, 4, true), kPacking,
                            swapped);
  const RunOutcome outcome = run_convert(input, input + ".nc", side.xml, side.globals, 0);
  EXPECT_EQ(outcome.result, 0);
  EXPECT_EQ(outcome.messages, "talvern: warning: " + input +
                                  " field 1 has a WGDOS header of 20 rows x 16 columns; the "
                                  "values are laid out as its lookup entry says.\n");
  EXPECT_TRUE(testing_support::read_bytes(input + ".nc") == narrow_output(side, file, 0));
}

TEST(PackedForms, ARowOneWordShortConvertsWithAWarning) {
  SideFiles side;
  const FixtureFile file = packed_fixture();
  fixture::Encoders short_row = encoders();
  short_row.wgdos = [](const FixtureEntry& entry) {
    std::vector<std::uint32_t> words = fixture::encode_wgdos(entry.get(LBROW), entry.get(LBNPT),
                                                             floats_of(entry), kAccuracy, kMissing);
    // Row 1 loses its last data word and declares one word fewer.
    const std::vector<std::size_t> starts = fixture::wgdos_row_starts(words);
    // The word before the second row's start is the last word of the first row. The starts are
    // taken before the erase, and starts[0] stays valid because the erased word lies after it.
    const std::size_t last = starts[1] - 1;
    words.erase(words.begin() + static_cast<long>(last));
    words[starts[0] + 1] -= 1;
    // Word 0 holds the length of the whole stream and must shrink with it, so that the short row
    // is the only anomaly.
    words[0] -= 1;
    return words;
  };
  const std::string input = side.dir.file("short.ff");
  fixture::write_model_form(file, input, model_form(ModelForm::fields_file, 8, true), kPacking,
                            short_row);
  const std::string output = input + ".nc";
  const RunOutcome outcome = run_convert(input, output, side.xml, side.globals, 0);
  EXPECT_EQ(outcome.result, 0);
  EXPECT_EQ(outcome.messages, "talvern: warning: " + input +
                                  " field 1 has WGDOS rows shorter than their values; the "
                                  "missing values are set missing.\n");
  // The values the lost word held are missing; the rest of the row stands.
  nc_read::NcIn nc(output);
  ASSERT_TRUE(nc.ok());
  const std::vector<float> values = nc.floats("field16");
  ASSERT_EQ(values.size(), static_cast<std::size_t>(kRows * kColumns));
  // The input has 255.75 at this point, so a missing value here can only come from the lost word.
  EXPECT_EQ(values[kColumns - 1], kMissing);
  EXPECT_EQ(values[0], floats_of(file.entries[0])[0]);
}

// Refused streams: a row count or length that cannot be, a field that runs
// past its record, a run-length stream that does not fill the grid.
struct StreamCase {
  const char* name;
  Packing packing;
  // One signature serves both packings, and the caller passes an empty vector for the one not in
  // use. A case must therefore touch only the vector of its own packing: indexing the other would
  // run out of bounds.
  void (*damage)(std::vector<std::uint32_t>& words, std::vector<double>& reals);
  // Null means that only the start of the message is checked, up to the reason the stream cannot
  // be decoded.
  const char* message;  // after "Error: Input file: PATH "
};

const StreamCase kStreams[] = {
    {"packed grid unlike the lookup's", Packing::wgdos,
     [](std::vector<std::uint32_t>& w, std::vector<double>&) { w[2] += 1; },
     "field 1 has a WGDOS grid that differs from its lookup entry (17 rows x 20 columns packed, "
     "16 x 20 in the lookup)."},
    {"length past the record", Packing::wgdos,
     [](std::vector<std::uint32_t>& w, std::vector<double>&) { w[0] += 1000; },
     "field 1 has a WGDOS stream that cannot be decoded: its length runs past the end of its "
     "record."},
    {"run-length stream too short", Packing::run_length,
     [](std::vector<std::uint32_t>&, std::vector<double>& r) { r.pop_back(); }, nullptr},
    {"run-length stream with values left over", Packing::run_length,
     [](std::vector<std::uint32_t>&, std::vector<double>& r) { r.push_back(1.0); }, nullptr},
};

TEST(PackedForms, ImpossibleStreamsAreRefusedWithNoOutput) {
  SideFiles side;
  for (const StreamCase& c : kStreams) {
    FixtureFile file = packed_fixture();
    const std::size_t index = c.packing == Packing::wgdos ? 0 : 1;
    fixture::Encoders damaged = encoders();
    damaged.wgdos = [&c](const FixtureEntry& entry) {
      std::vector<std::uint32_t> words = fixture::encode_wgdos(
          entry.get(LBROW), entry.get(LBNPT), floats_of(entry), kAccuracy, kMissing);
      std::vector<double> none;
      c.damage(words, none);
      return words;
    };
    damaged.run_length = [&c](const FixtureEntry& entry) {
      std::vector<double> reals = fixture::encode_run_length(floats_of(entry), kMissing);
      std::vector<std::uint32_t> none;
      c.damage(none, reals);
      return reals;
    };
    const std::string input = side.dir.file("damaged.pp");
    // Only the damaged field is packed, so the refusal must come from it.
    fixture::write_model_form(file, input, model_form(ModelForm::pp_file, 4, true),
                              {{index, c.packing}}, damaged);
    const std::string output = input + ".nc";
    const RunOutcome outcome = run_convert(input, output, side.xml, side.globals, 0);
    EXPECT_EQ(outcome.result, 1) << c.name;
    const std::string opening =
        "Error: Input file: " + input + " field " + std::to_string(index + 1) + " has a ";
    if (c.message != nullptr) {
      EXPECT_EQ(outcome.messages, "Error: Input file: " + input + " " + c.message + "\n") << c.name;
    } else {
      // Searching backwards from position 0 can match only at the start, which makes this a prefix
      // test.
      EXPECT_EQ(outcome.messages.rfind(opening + "run-length stream that cannot be decoded: ", 0),
                0u)
          << c.name << ": " << outcome.messages;
    }
    EXPECT_FALSE(testing_support::file_exists(output)) << c.name;
  }
}

TEST(PackedForms, TheRealSampleConvertsToItsDocumentedValues) {
  const std::string sample = std::string(TALVERN_SHARED_SAMPLES) + "/wgdos_sample.pp";
  if (!std::ifstream(sample)) GTEST_SKIP() << "no sample file";
  SideFiles side;
  const std::string output = side.dir.file("sample.nc");
  const RunOutcome outcome = run_convert(sample, output, side.xml, side.globals, 0);
  ASSERT_EQ(outcome.result, 0) << outcome.messages;
  EXPECT_EQ(outcome.messages, "");
  nc_read::NcIn nc(output);
  ASSERT_TRUE(nc.ok());
  // The first field: 360 rows of 600, row 1 as the worked example gives it.
  const std::vector<std::string> names = nc.variable_names();
  std::string first;
  for (const std::string& name : names) {
    // Takes the first four-dimensional variable in file order whose name begins with "field", so
    // the test does not depend on its full name.
    if (name.rfind("field", 0) == 0 && nc.variable_dimensions(name).size() == 4) {
      first = name;
      break;
    }
  }
  ASSERT_FALSE(first.empty());
  const std::vector<float> values = nc.floats(first);
  ASSERT_EQ(values.size(), 360u * 600u);
  // These four values are multiples of 1/32, which floats hold exactly, so no tolerance is needed.
  EXPECT_EQ(values[0], 388.78125f);
  EXPECT_EQ(values[1], 389.46875f);
  EXPECT_EQ(values[2], 384.0625f);
  EXPECT_EQ(values[3], 388.46875f);
  double sum = 0;
  for (float v : values) sum += v;
  // The mean covers the points that the four exact checks do not. A single point wrongly set to
  // kMissing would shift it by about 4971 (2^30 / 216000).
  EXPECT_NEAR(sum / static_cast<double>(values.size()), 130.847, 0.001);
}

}  // namespace
}  // namespace tv
