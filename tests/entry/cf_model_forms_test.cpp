// The CF option on the forms the model writes: each form gives, byte for
// byte, the CF output of its narrow form, the coordinates of a
// variable-resolution grid come from the extra data in every form, the
// default output still drops the extra data, and the CF checker passes the
// outputs of packed and variable-resolution inputs.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

using testing_support::lines_starting;

using fixture::FixtureEntry;
using fixture::FixtureFile;
using fixture::model_form;
using fixture::ModelForm;
using fixture::Packing;
using nc_read::NcIn;
using testing_support::TempDir;

// Minus 2 to the power 30, which a float holds exactly, so a missing point keeps its bits when the
// values are copied to and from words. Both encoders get it as their missing value.
constexpr float kMissing = -1073741824.0f;
// WGDOS accuracy is a power of two: -2 keeps steps of 0.25, the step between the values in
// ordinary(). A coarser accuracy would round them, and the packed forms would no longer match the
// narrow one.
constexpr std::int32_t kAccuracy = -2;
// Goes into the options and also to without_time(), which needs the same text to find the line
// whose time it blanks.
constexpr const char* kHistory = "talvern convert --cf run";

std::int32_t word_of(float value) {
  std::int32_t word;
  // Copies the bits, where a cast would convert the number: 1.0f becomes 0x3F800000, not 1.
  std::memcpy(&word, &value, sizeof word);
  return word;
}

// The values of an entry without its extra data.
std::vector<float> values_of(const FixtureEntry& e) {
  // Rows times columns, so words after the grid are left out: the variable-resolution entry holds
  // 10 x 12 = 120 values, then its extra data. The entry must hold at least this many words.
  const std::size_t n = static_cast<std::size_t>(e.get(LBROW)) * e.get(LBNPT);
  std::vector<float> values(n);
  std::memcpy(values.data(), e.data.data(), n * sizeof(float));
  return values;
}

fixture::Encoders encoders() {
  fixture::Encoders e;
  // The encoders see the grid values alone; the extra data never pass through them.
  e.wgdos = [](const FixtureEntry& entry) {
    return fixture::encode_wgdos(entry.get(LBROW), entry.get(LBNPT), values_of(entry), kAccuracy,
                                 kMissing);
  };
  e.run_length = [](const FixtureEntry& entry) {
    return fixture::encode_run_length(values_of(entry), kMissing);
  };
  return e;
}

// Monthly means on two pressure levels of a global grid, with missing points
// and values WGDOS keeps exactly, and instants at 1.5 m on a rotated grid.
FixtureFile ordinary() {
  FixtureFile file;
  for (int month : {9, 10}) {
    for (float pressure : {1000.0f, 500.0f}) {
      FixtureEntry e = fixture::make_entry(73, 96, 16203, 16);
      // A mean runs from the start of its month to the start of the next; with months 9 and 10 the
      // end stays within the year.
      e.set(LBMON, month).set(LBMOND, month + 1).set_real(BLEV, pressure);
      std::vector<float> values = values_of(e);
      for (std::size_t i = 0; i < values.size(); ++i) {
        // Points 7, 48, 89 and so on are missing. The others are multiples of 0.25 from 180 to
        // 279.75; point 0 of month 9 is 180 + 0.25 x 9 = 182.25. The month shifts the pattern, so
        // exchanged months would show, but both pressures of a month hold the same values.
        values[i] =
            i % 41 == 7 ? kMissing : 180.0f + 0.25f * static_cast<float>((i * 37 + month) % 400);
      }
      file.add(e.values(values));
    }
  }
  for (int step = 0; step < 2; ++step) {
    FixtureEntry e = fixture::make_entry(40, 44, 3236, 16);
    e.set(LBCODE, 101).set(LBTIM, 1).set(LBPROC, 0).set(LBVC, 1).set_real(BLEV, 1.5f);
    // Start and end hours are equal, 0 and then 6, as befits an instant.
    e.set(LBMOND, 9).set(LBHR, 6 * step).set(LBHRD, 6 * step);
    e.set_real(BPLAT, 39.25f).set_real(BPLON, 198.0f);
    e.set_real(BZY, -9.02f).set_real(BDY, 0.44f).set_real(BZX, -9.90f).set_real(BDX, 0.44f);
    file.add(e);
  }
  return file;
}

// A variable-resolution grid: BDX and BDY 0, a title, the x and y vectors
// and their edges in the extra data after the values.
const std::vector<float> kX = {0, 1, 2, 4, 6, 9, 12, 16, 20, 25, 30, 36};
const std::vector<float> kY = {-20, -15, -11, -8, -6, -5, -4, -2, 1, 5};

// Without the extra data the header and grid values are otherwise the same, which makes that entry
// the reference for output that drops them.
FixtureFile variable_resolution(bool with_extra_data = true) {
  FixtureFile file;
  FixtureEntry e = fixture::make_entry(static_cast<std::int32_t>(kY.size()),
                                       static_cast<std::int32_t>(kX.size()), 16203, 16);
  // With origin and spacing both 0, an axis computed from the header is 0 at every point. That
  // tells it apart from kX and kY, and the damage test relies on it.
  e.set_real(BDX, 0).set_real(BDY, 0).set_real(BZX, 0).set_real(BZY, 0);
  if (!with_extra_data) return file.add(e);
  std::vector<std::int32_t> extra;
  auto block = [&](int kind, const std::vector<float>& values) {
    // Each block starts with a word of length x 1000 + kind: the 12 values of kX as kind 1 give
    // 12001, followed by their 12 words.
    extra.push_back(static_cast<std::int32_t>(values.size()) * 1000 + kind);
    for (float v : values) extra.push_back(word_of(v));
  };
  std::vector<float> x_lower, x_upper, y_lower, y_upper;
  for (std::size_t i = 0; i < kX.size(); ++i) {
    // Inner edges lie half-way between neighbours, so each upper edge is the next lower one:
    // points 2 and 4 share the edge 3. The outer edges, -0.5 and 39, are half the end spacing out.
    x_lower.push_back(i == 0 ? -0.5f : (kX[i - 1] + kX[i]) / 2);
    x_upper.push_back(i + 1 == kX.size() ? 39 : (kX[i] + kX[i + 1]) / 2);
  }
  for (float y : kY) {
    // These edges do not meet: the cell at -20 ends at -19.9 and the one at -15 starts at -15.1.
    y_lower.push_back(y - 0.1f);
    y_upper.push_back(y + 0.1f);
  }
  block(10, {0, 0});
  block(1, kX);
  block(2, kY);
  block(12, x_lower);
  block(13, x_upper);
  block(14, y_lower);
  block(15, y_upper);
  for (std::int32_t word : extra) e.data.push_back(static_cast<std::uint32_t>(word));
  // Counts the block headers too: 3 + 13 + 11 + 13 + 13 + 11 + 11 = 75 words. The first damage
  // case subtracts it from the data's size to find where the extra data start.
  e.set(LBEXT, static_cast<std::int32_t>(extra.size()));
  return file.add(e);
}

// A form of the fixture, its entries stored with one packing.
struct FormCase {
  ModelForm form;
  Packing packing;
};

// Some tests pick entries 0 and 3 by index, an unpacked fields file and a WGDOS PP file, so a new
// form belongs at the end.
const FormCase kForms[] = {
    {model_form(ModelForm::fields_file, 8, true), Packing::none},
    {model_form(ModelForm::pp_file, 4, true), Packing::none},
    {model_form(ModelForm::fields_file, 8, true), Packing::wgdos},
    {model_form(ModelForm::pp_file, 4, true), Packing::wgdos},
    {model_form(ModelForm::pp_file, 4, false), Packing::run_length},
    {model_form(ModelForm::fields_file, 8, false, 4, true), Packing::wgdos},
    {model_form(ModelForm::fields_file, 4, true, 4, false, true), Packing::wgdos},
};

std::string case_name(const FormCase& c) {
  // The suffix keeps file names apart where two cases share a form, as entries 0 and 2 do; without
  // it they would write to the same path.
  const char* packing = c.packing == Packing::wgdos        ? "-wgdos"
                        : c.packing == Packing::run_length ? "-rle"
                                                           : "";
  return fixture::form_name(c.form) + packing;
}

talvern_options options_with(bool cf) {
  talvern_options options;
  // The structure is uninitialised until this call fills in the defaults, so the fields set below
  // must come after it.
  testing_support::exported_options_init()(&options);
  options.cf = cf ? 1 : 0;
  options.history = kHistory;
  return options;
}

// Converts input to input.nc; the output's path, empty on failure.
std::string convert(const std::string& input, const talvern_options& options) {
  const std::string output = input + ".nc";
  int status = -1;
  const std::string messages = testing_support::capture_stderr([&] {
    status = testing_support::exported_talvern_convert()(
        input.c_str(), output.c_str(), testing_support::bundled_file("metadata.xml").c_str(),
        testing_support::bundled_file("global_attributes.txt").c_str(), 0, &options);
  });
  // A message on standard error fails the test but does not stop it; a non-zero status reaches the
  // caller as an empty path.
  EXPECT_EQ(messages, "") << input;
  return status == 0 ? output : std::string();
}

std::string narrow_output(const TempDir& dir, const std::string& name, const FixtureFile& file,
                          const talvern_options& options) {
  // The suffix keeps the narrow input and its output apart from those of the model forms in the
  // same directory.
  return convert(fixture::write_fixture(file, dir.file(name + ".narrow")), options);
}

std::string model_output(const TempDir& dir, const std::string& name, const FixtureFile& file,
                         const FormCase& c, const talvern_options& options) {
  std::map<std::size_t, Packing> packing;
  // Packing is given per entry, by its index in the file; here all entries get the same one.
  for (std::size_t k = 0; k < file.entries.size(); ++k) packing[k] = c.packing;
  const std::string input = dir.file(name + "." + case_name(c));
  fixture::write_model_form(file, input, c.form, packing, encoders());
  return convert(input, options);
}

// The file's bytes with the conversion's time in "history" blanked.
std::string without_time(const std::string& path) {
  return testing_support::without_conversion_time(testing_support::read_text(path), kHistory);
}

struct FixtureCase {
  const char* name;
  FixtureFile (*make)();
};

// The lambda is needed because a pointer to variable_resolution itself takes a bool: default
// arguments are not part of a function's type.
const FixtureCase kFixtures[] = {
    {"ordinary", ordinary},
    {"variable", [] { return variable_resolution(); }},
};

TEST(CfModelForms, EachFormGivesTheCfBytesOfItsNarrowForm) {
  TempDir dir;
  const talvern_options options = options_with(true);
  for (const FixtureCase& f : kFixtures) {
    const FixtureFile file = f.make();
    const std::string narrow = narrow_output(dir, f.name, file, options);
    ASSERT_FALSE(narrow.empty()) << f.name;
    const std::string expected = without_time(narrow);
    for (const FormCase& c : kForms) {
      const std::string name = std::string(f.name) + " " + case_name(c);
      const std::string output = model_output(dir, f.name, file, c, options);
      ASSERT_FALSE(output.empty()) << name;
      // Comparing inside EXPECT_TRUE makes a failure print the case's name rather than the bytes
      // of both files.
      EXPECT_TRUE(without_time(output) == expected) << name;
    }
  }
}

TEST(CfModelForms, VariableResolutionCoordinatesComeFromTheExtraDataInEveryForm) {
  TempDir dir;
  const talvern_options options = options_with(true);
  const FixtureFile file = variable_resolution();
  NcIn narrow(narrow_output(dir, "variable", file, options));
  ASSERT_TRUE(narrow.ok());
  // The narrow output is checked against the input vectors first, so the comparisons below cannot
  // pass on two equally wrong axes.
  ASSERT_EQ(narrow.floats("longitude0"), kX);
  ASSERT_EQ(narrow.floats("latitude0"), kY);
  for (const FormCase& c : kForms) {
    SCOPED_TRACE(case_name(c));
    NcIn in(model_output(dir, "variable", file, c, options));
    ASSERT_TRUE(in.ok());
    for (const char* variable : {"longitude0", "latitude0", "longitude0_bnds", "latitude0_bnds"}) {
      EXPECT_EQ(in.doubles(variable), narrow.doubles(variable)) << variable;
    }
  }
}

TEST(CfModelForms, WithoutTheOptionTheExtraDataAreDropped) {
  TempDir dir;
  const talvern_options options = options_with(false);
  const std::string narrow = narrow_output(dir, "plain", variable_resolution(false), options);
  ASSERT_FALSE(narrow.empty());
  // The raw bytes are compared with no time blanked, although a history text is set: a conversion
  // time in the default output could make this fail.
  const std::vector<unsigned char> expected = testing_support::read_bytes(narrow);
  for (const FormCase& c : kForms) {
    const std::string output = model_output(dir, "plain", variable_resolution(), c, options);
    ASSERT_FALSE(output.empty()) << case_name(c);
    EXPECT_TRUE(testing_support::read_bytes(output) == expected) << case_name(c);
  }
}

// Damaged extra data give the regular axis of the narrow form's rewritten
// entry, never values read from elsewhere.
struct DamageCase {
  const char* name;
  void (*damage)(FixtureEntry& e);
};

const DamageCase kDamages[] = {
    {"block longer than the extra data",
     [](FixtureEntry& e) {
       // The extra data are the last LBEXT words, so this is word 195 - 75 = 120, the title's
       // header. Its 2010 becomes 900010: still kind 10, but claiming 900 values where 74 words
       // remain.
       const std::size_t first = e.data.size() - static_cast<std::size_t>(e.get(LBEXT));
       e.data[first] = 900010;
     }},
    {"LBEXT beyond the record", [](FixtureEntry& e) { e.override_word(LBEXT, 100000); }},
};

TEST(CfModelForms, ExtraDataThatDoNotFitGiveTheRegularAxis) {
  TempDir dir;
  const talvern_options options = options_with(true);
  for (const DamageCase& d : kDamages) {
    // Built afresh for each case, so one damage does not carry over into the next.
    FixtureFile file = variable_resolution();
    d.damage(file.entries[0]);
    for (const FormCase& c : {kForms[0], kForms[3]}) {
      const std::string name = std::string(d.name) + " " + case_name(c);
      NcIn in(model_output(dir, "damaged", file, c, options));
      ASSERT_TRUE(in.ok()) << name;
      // The regular axis is BZX plus multiples of BDX, both 0 in this fixture.
      EXPECT_EQ(in.floats("longitude0"), std::vector<float>(kX.size(), 0.0f)) << name;
    }
  }
}

// What a command writes on its standard output and error.
std::string run(const std::string& command) {
  std::string output;
  // The redirection merges standard error into the pipe, so the caller sees both. The exit status
  // is not returned, and a pipe that cannot be opened gives an empty string.
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  pclose(pipe);
  return output;
}

TEST(CfModelForms, TheCheckerFindsNoErrorsAndNoWarnings) {
  const std::string checker = TALVERN_CF_CHECKER;
  if (!testing_support::file_exists(checker)) {
    GTEST_SKIP() << "the CF checker is not at " << checker << ": not checked";
  }
  TempDir dir;
  const talvern_options options = options_with(true);
  // A failed conversion leaves an empty path here, which the loop below catches before the checker
  // runs.
  std::vector<std::string> outputs = {
      model_output(dir, "ordinary", ordinary(), kForms[3], options),
      model_output(dir, "variable", variable_resolution(), kForms[0], options),
      model_output(dir, "variable", variable_resolution(), kForms[3], options),
  };
  const std::string sample = std::string(TALVERN_SHARED_SAMPLES) + "/wgdos_sample.pp";
  if (testing_support::file_exists(sample)) {
    // Converted without convert(), which would write the output beside the sample instead of in
    // the temporary directory.
    const std::string output = dir.file("sample.nc");
    ASSERT_EQ(
        testing_support::exported_talvern_convert()(
            sample.c_str(), output.c_str(), testing_support::bundled_file("metadata.xml").c_str(),
            testing_support::bundled_file("global_attributes.txt").c_str(), 0, &options),
        0);
    outputs.push_back(output);
  }
  for (const std::string& output : outputs) {
    SCOPED_TRACE(output);
    ASSERT_FALSE(output.empty());
    const std::string checked = run("'" + checker + "' -v 1.8 '" + output + "'");
    // Stops at this output if the summary is absent, which also covers a checker that did not
    // start, since run() reports no status.
    ASSERT_NE(checked.find("ERRORS detected: 0"), std::string::npos) << checked;
    EXPECT_NE(checked.find("WARNINGS given: 0"), std::string::npos) << checked;
    EXPECT_TRUE(lines_starting(checked, "ERROR:").empty()) << checked;
    EXPECT_TRUE(lines_starting(checked, "WARN:").empty()) << checked;
  }
}

}  // namespace
}  // namespace tv
