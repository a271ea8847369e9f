// The caller's choices of fields: selection by STASH code, pressure-level
// fields masked below ground with their fraction above ground, and Zarr
// stores holding what the netCDF-4 output holds.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "form/lookup_words.h"
#include "tests/support/exported_talvern.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/model_form_writer.h"
#include "tests/support/nc_read.h"
#include "tests/support/test_files.h"

namespace tv {
namespace {

using fixture::FixtureEntry;
using fixture::FixtureFile;
using nc_read::NcIn;
using testing_support::capture_stderr;
using testing_support::exported_options_init;
using testing_support::exported_talvern_convert;
using testing_support::RunOutcome;
using testing_support::SideFiles;
using testing_support::TempDir;

// Together with kColumns this gives the default grid of 12 points. The tests index points 2, 3 and
// 7 of it directly, so a smaller grid would break them.
constexpr std::int32_t kRows = 3;
constexpr std::int32_t kColumns = 4;
// This is minus 2 to the power 30, which float and double both hold exactly. Comparing with == and
// widening to double therefore lose nothing.
constexpr float kMissing = -1073741824.0f;

// Runs one conversion with side files of its own, which live until the call has returned. If the
// entry point could not be obtained, the outcome comes back untouched. The pointers inside options
// are borrowed, so the caller keeps their targets alive during the call.
RunOutcome convert_with(const std::string& input, const std::string& output,
                        const talvern_options& options, int mode = 0) {
  RunOutcome outcome;
  const auto talvern_convert = exported_talvern_convert();
  if (talvern_convert == nullptr) return outcome;
  SideFiles side;
  outcome.messages = capture_stderr([&] {
    outcome.result = talvern_convert(input.c_str(), output.c_str(), side.xml.c_str(),
                                     side.globals.c_str(), mode, &options);
  });
  return outcome;
}

// The struct starts uninitialised and the exported initialiser fills it. Tests take this as a base
// and then set just the members they are about, so options must not be built without it.
talvern_options default_options() {
  talvern_options options;
  exported_options_init()(&options);
  return options;
}

// Builds one entry on the given level. The field code decides the variable's name in the output,
// so code 56 is read back as field56. Callers pass rows times columns values.
FixtureEntry field(std::int32_t stash, std::int32_t field_code, float level,
                   const std::vector<float>& values, std::int32_t rows = kRows,
                   std::int32_t columns = kColumns) {
  FixtureEntry e = fixture::make_entry(rows, columns, stash, field_code);
  e.set_real(BLEV, level);
  return e.values(values);
}

// Values that rise by 0.37 a point, so ramp(200) gives 200, 200.37, 200.74 and so on. Neighbours
// differ, which makes a shifted or swapped point show up in a comparison.
std::vector<float> ramp(float start, std::size_t points = kRows * kColumns) {
  std::vector<float> values(points);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = start + 0.37f * static_cast<float>(i);
  return values;
}

// The STASH codes of the output's data variables.
std::set<int> stash_codes_of(const std::string& path) {
  std::set<int> codes;
  NcIn in(path);
  for (const std::string& name : in.variable_names()) {
    // Variables without this attribute are passed over, which keeps those that carry no STASH code
    // out of the set.
    if (!in.has_attribute(name, "stash_item")) continue;
    // Puts the code together again from its two attributes: section 16 and item 203 give 16203.
    codes.insert(static_cast<int>(in.numeric_attribute(name, "stash_section")[0]) * 1000 +
                 static_cast<int>(in.numeric_attribute(name, "stash_item")[0]));
  }
  return codes;
}

// ---------------------------------------------------------------------------
// Selection

struct SelectionCase {
  const char* name;
  std::vector<int> include;
  std::vector<int> exclude;
  std::set<int> written;  // empty: the conversion fails
  // Lines that must appear in the messages. When this is empty and the conversion succeeds, the
  // run must print nothing at all.
  std::vector<std::string> warnings;
};

// Leaving out wins over including: with 3236 and 16203 included and 16203 left out, 3236 remains.
// A code that no field has draws a warning but does not fail the run while other fields remain.
// Warnings show the code split into section and item, so 5216 reads s05i216 and 4 reads s00i004.
const SelectionCase kSelections[] = {
    {"nothing chosen converts all", {}, {}, {16203, 3236, 30201}, {}},
    {"one included", {3236}, {}, {3236}, {}},
    {"two included, in any order", {30201, 16203}, {}, {16203, 30201}, {}},
    {"one left out", {}, {16203}, {3236, 30201}, {}},
    {"included and left out", {3236, 16203}, {16203}, {3236}, {}},
    {"an absent code warns",
     {3236, 5216},
     {},
     {3236},
     {"talvern: warning: no field has the STASH code s05i216 (5216) given to include"}},
    {"an absent code left out warns",
     {},
     {4},
     {16203, 3236, 30201},
     {"talvern: warning: no field has the STASH code s00i004 (4) given to leave out"}},
    {"nothing left fails", {5216}, {}, {}, {}},
    {"everything left out fails", {}, {16203, 3236, 30201}, {}, {}},
};

TEST(FieldChoicesTest, SelectionByStashCode) {
  TempDir dir;
  FixtureFile file;
  file.add(field(16203, 16, 1000, ramp(200)));
  // Shares field code 16 with the field before it, so the outcome is judged by STASH codes and not
  // by variable names.
  file.add(field(3236, 16, 1000, ramp(280)));
  file.add(field(30201, 56, 1000, ramp(5)));
  for (bool own_form : {true, false}) {
    // The library's own form takes talvern's run; a big-endian file the
    // run of the model's forms.
    fixture::WriteOptions form;
    form.big_endian = !own_form;
    const std::string input = fixture::write_fixture(file, dir.file("in.ff"), form);
    for (const SelectionCase& c : kSelections) {
      SCOPED_TRACE(std::string(c.name) + (own_form ? " (own form)" : " (big-endian)"));
      talvern_options options = default_options();
      // These pointers go straight into the static table, which outlives the call. For an empty
      // list the count of 0 is what matters, since data() may then be null.
      options.include_codes = c.include.data();
      options.include_count = c.include.size();
      options.exclude_codes = c.exclude.data();
      options.exclude_count = c.exclude.size();
      const std::string output = dir.file("out.nc");
      // Clears what the previous case wrote. Without this, the check that a failed run leaves no
      // output would find the older file.
      std::remove(output.c_str());
      const RunOutcome run = convert_with(input, output, options);
      for (const std::string& warning : c.warnings) {
        // The added line break ties the match to the end of the line. Searching, rather than
        // comparing the whole text, leaves room for further messages in the same run.
        EXPECT_NE(run.messages.find(warning + "\n"), std::string::npos) << run.messages;
      }
      if (c.written.empty()) {
        EXPECT_EQ(run.result, 1);
        EXPECT_NE(run.messages.find("has no field of the STASH codes chosen"), std::string::npos)
            << run.messages;
        EXPECT_FALSE(testing_support::file_exists(output));
        continue;
      }
      ASSERT_EQ(run.result, 0) << run.messages;
      if (c.warnings.empty()) {
        EXPECT_EQ(run.messages, "");
      }
      EXPECT_EQ(stash_codes_of(output), c.written);
    }
  }
}

// ---------------------------------------------------------------------------
// Masking below ground

struct MaskCase {
  const char* name;
  std::int32_t stash;     // of the masked field
  std::int32_t fraction;  // STASH code of the fraction field, 0 for none
  // The level of the second fraction field; the first is at 1000. With 700 here, the masked
  // field's level 1000 finds its fraction and its level 850 does not.
  float fraction_level;   // level of the fraction field
  double threshold;
  // Whether the output is expected to be masked. It holds for both levels together: one level
  // without its fraction leaves the whole variable as it was.
  bool masked;
  const char* warning;
};

// Items 30201 and 30303 pair with fraction 30301, and item 30294 with 30304. The warning tells two
// failures apart: no matching fraction exists, or some levels lack theirs. Item 30289 is not
// masked and draws no warning, even though a fraction field is present.
const MaskCase kMasks[] = {
    {"u-grid field with 30.301", 30201, 30301, 850, 0.5, true, nullptr},
    {"last u-grid item", 30303, 30301, 850, 0.5, true, nullptr},
    {"t-grid field with 30.304", 30294, 30304, 850, 0.5, true, nullptr},
    {"threshold 0 keeps every positive fraction", 30201, 30301, 850, 0.0, true, nullptr},
    {"t-grid field with the u-grid fraction", 30294, 30301, 850, 0.5, false,
     "talvern: warning: the pressure-level field s30i294 is not masked below ground: there is "
     "no field s30i304 of the same time, level and grid\n"},
    {"fraction on another level", 30201, 30301, 700, 0.5, false,
     "talvern: warning: the pressure-level field s30i201 is not masked below ground: not every "
     "field has its s30i301 of the same time, level and grid\n"},
    {"no fraction at all", 30201, 0, 850, 0.5, false,
     "talvern: warning: the pressure-level field s30i201 is not masked below ground: there is "
     "no field s30i301 of the same time, level and grid\n"},
    {"a code outside the masked items", 30289, 30301, 850, 0.5, false, nullptr},
};

TEST(FieldChoicesTest, MaskingBelowGround) {
  TempDir dir;
  const std::size_t points = kRows * kColumns;
  std::vector<float> values = ramp(10);
  // One missing value and, further down, one missing fraction, at different points, so that each
  // cause of a missing result is exercised by itself.
  values[3] = kMissing;
  // Fractions from 0 up, one of them missing.
  std::vector<float> fractions(points);
  // Gives 0, 0.1, 0.2 up to 1.1. Point 5 is exactly 0.5, equal to the threshold most cases use, so
  // it tests that the comparison is strict.
  for (std::size_t i = 0; i < points; ++i) fractions[i] = static_cast<float>(i) / 10;
  fractions[7] = kMissing;
  for (const MaskCase& c : kMasks) {
    SCOPED_TRACE(c.name);
    FixtureFile file;
    // Both levels hold the same values, which lets one expected list serve the whole output.
    for (float level : {1000.0f, 850.0f}) file.add(field(c.stash, 56, level, values));
    if (c.fraction != 0) {
      file.add(field(c.fraction, 1, 1000, fractions));
      file.add(field(c.fraction, 1, c.fraction_level, fractions));
    }
    const std::string input = fixture::write_fixture(file, dir.file("in.ff"));
    talvern_options options = default_options();
    options.mask_below_ground = 1;
    options.below_ground_threshold = c.threshold;
    const std::string output = dir.file("out.nc");
    const RunOutcome run = convert_with(input, output, options);
    ASSERT_EQ(run.result, 0) << run.messages;
    EXPECT_EQ(run.messages, c.warning != nullptr ? c.warning : "");
    NcIn in(output);
    const std::vector<float> got = in.floats("field56");
    ASSERT_EQ(got.size(), 2 * points);
    for (std::size_t i = 0; i < 2 * points; ++i) {
      // The output holds level after level, 12 points each, so index 15 is point 3 of the second
      // level.
      const std::size_t p = i % points;
      float expected = values[p];
      if (c.masked) {
        const float f = fractions[p];
        // A point survives when its value and fraction are both present and the fraction exceeds
        // the threshold. At 0.5, point 5 becomes missing, while point 6 gives 12.22 / 0.6, about
        // 20.37. At threshold 0, point 0 with fraction 0 is still dropped. The division is done in
        // double and rounded to float once, because the results are compared exactly.
        expected = values[p] == kMissing || f == kMissing || !(f > c.threshold)
                       ? kMissing
                       : static_cast<float>(static_cast<double>(values[p]) / f);
      }
      EXPECT_EQ(got[i], expected) << "point " << i;
    }
    // The fraction itself is written as it stands.
    if (c.fraction != 0) {
      const std::vector<float> written = in.floats("field1");
      ASSERT_EQ(written.size(), 2 * points);
      for (std::size_t i = 0; i < 2 * points; ++i) EXPECT_EQ(written[i], fractions[i % points]);
    }
  }
}

TEST(FieldChoicesTest, BadThresholdFails) {
  TempDir dir;
  FixtureFile file;
  file.add(field(30201, 56, 1000, ramp(1)));
  const std::string input = fixture::write_fixture(file, dir.file("in.ff"));
  // The range includes 0, which the masking cases use, and excludes 1. NaN needs its own try
  // because every ordered comparison with it is false, so a check for values below 0 or from 1 up
  // would let it through.
  for (double threshold : {-0.1, 1.0, std::nan("")}) {
    talvern_options options = default_options();
    options.mask_below_ground = 1;
    options.below_ground_threshold = threshold;
    const RunOutcome run = convert_with(input, dir.file("out.nc"), options);
    EXPECT_EQ(run.result, 1) << threshold;
    EXPECT_EQ(run.messages, "Error: The below-ground threshold must be at least 0 and below 1.\n");
  }
}

// ---------------------------------------------------------------------------
// Zarr stores

std::string store_url(const std::string& path) {
  // The fragment makes the netCDF library open the directory as an NCZarr store, so the same
  // reader serves both outputs.
  return "file://" + path + "#mode=nczarr,file";
}

// Converts one input to netCDF-4 and to a store for each packing mode with cf off and on, then
// compares the two variable by variable. The netCDF-4 file is the reference, so an error common to
// both formats would not show here.
TEST(FieldChoicesTest, ZarrStoreHoldsTheNetcdf4Output) {
  TempDir dir;
  FixtureFile file;
  // Large enough for the packed layouts, whose scale and offset the store
  // must keep exact.
  constexpr std::int32_t rows = 14;
  constexpr std::int32_t columns = 16;
  for (float level : {1000.0f, 850.0f}) {
    file.add(field(16203, 16, level, ramp(level / 10, rows * columns), rows, columns));
  }
  FixtureEntry rotated = field(3236, 16, 1000, ramp(270.125f, rows * columns), rows, columns);
  // Gives this field a rotated pole, so the two outputs are also compared for a grid unlike that
  // of the other fields.
  rotated.set(LBCODE, 101).set_real(BPLAT, 39.25f).set_real(BPLON, 198.0f);
  file.add(rotated);
  const std::string input = fixture::write_fixture(file, dir.file("in.ff"));
  for (int mode : {0, 1, 2}) {
    for (int cf : {0, 1}) {
      SCOPED_TRACE("mode " + std::to_string(mode) + " cf " + std::to_string(cf));
      talvern_options options = default_options();
      options.cf = cf;
      options.history = "test";
      options.format = TALVERN_FORMAT_NETCDF4;
      ASSERT_EQ(convert_with(input, dir.file("out.nc"), options, mode).result, 0);
      options.format = TALVERN_FORMAT_ZARR;
      // Twice: the second store replaces the first.
      for (int round = 0; round < 2; ++round) {
        const RunOutcome run = convert_with(input, dir.file("out.zarr"), options, mode);
        ASSERT_EQ(run.result, 0) << run.messages;
        EXPECT_EQ(run.messages, "");
      }
      EXPECT_FALSE(testing_support::file_exists(dir.file("out.zarr.part-") + "x"));
      NcIn nc(dir.file("out.nc"));
      NcIn zarr(store_url(dir.file("out.zarr")));
      ASSERT_TRUE(zarr.ok());
      // Equal counts, together with finding every name of the file in the store below, mean that
      // the two hold the same set of variables.
      ASSERT_EQ(zarr.variable_names().size(), nc.variable_names().size());
      for (const std::string& name : nc.variable_names()) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(zarr.has_variable(name));
        EXPECT_EQ(zarr.variable_type(name), nc.variable_type(name));
        EXPECT_EQ(zarr.variable_dimensions(name), nc.variable_dimensions(name));
        // Text variables are compared by name, type and dimensions, and their contents are left
        // out, since netCDF does not convert characters to numbers.
        if (nc.variable_type(name) != NC_CHAR) {
          EXPECT_EQ(zarr.doubles(name), nc.doubles(name));
        }
        // HDF5 lists attributes in an order of its own, a store in the order written.
        std::vector<std::string> in_store = zarr.attribute_names(name);
        std::vector<std::string> in_file = nc.attribute_names(name);
        std::sort(in_store.begin(), in_store.end());
        std::sort(in_file.begin(), in_file.end());
        EXPECT_EQ(in_store, in_file);
        for (const std::string& attribute : nc.attribute_names(name)) {
          if (nc.attribute_type(name, attribute) == NC_CHAR) {
            EXPECT_EQ(zarr.text_attribute(name, attribute), nc.text_attribute(name, attribute));
          } else {
            EXPECT_EQ(zarr.numeric_attribute(name, attribute),
                      nc.numeric_attribute(name, attribute))
                << attribute;
          }
        }
      }
    }
  }
}

// The counterpart of the second round above, where a store gives way to a new one. Here the name
// is taken by something else, and the run must fail with the old contents intact.
TEST(FieldChoicesTest, ZarrStoreReplacesOnlyAStore) {
  TempDir dir;
  FixtureFile file;
  file.add(field(16203, 16, 1000, ramp(1)));
  const std::string input = fixture::write_fixture(file, dir.file("in.ff"));
  talvern_options options = default_options();
  options.format = TALVERN_FORMAT_ZARR;
  // A plain file or a directory that is no store under the name is left.
  testing_support::write_text(dir.file("file.zarr"), "notes");
  const RunOutcome over_file = convert_with(input, dir.file("file.zarr"), options);
  EXPECT_EQ(over_file.result, 1);
  EXPECT_EQ(testing_support::read_text(dir.file("file.zarr")), "notes");
  // Asserted because the file written next needs the directory. That file is its sole entry, so
  // nothing marks the directory as a store.
  ASSERT_EQ(mkdir(dir.file("dir.zarr").c_str(), 0755), 0);
  testing_support::write_text(dir.file("dir.zarr/keep"), "kept");
  EXPECT_EQ(convert_with(input, dir.file("dir.zarr"), options).result, 1);
  EXPECT_EQ(testing_support::read_text(dir.file("dir.zarr/keep")), "kept");
}

}  // namespace
}  // namespace tv

namespace tv {
namespace {

// ---------------------------------------------------------------------------
// 64-bit values

using fixture::ModelForm;

// Values that 32 bits cannot hold, a missing point among them.
std::vector<double> exact_values(double start, std::size_t points) {
  // The points lie 1e-9 apart, while floats near 280 lie about 3e-5 apart. Narrowed to float, the
  // points other than the missing one therefore collapse into one value, and any pass through 32
  // bits shows. At least 3 points are needed, as index 2 is set to missing.
  std::vector<double> values(points);
  for (std::size_t i = 0; i < points; ++i)
    values[i] = start + 1.0 / 3.0 + 1e-9 * static_cast<double>(i);
  values[2] = kMissing;
  return values;
}

// Two levels of one STASH code, the first as exact 64-bit values, the
// second CRAY 32-bit where cray32 says so; an integer field beside them.
struct WideInput {
  // The entries to write are kept beside the values expected back, since an entry holds its reals
  // as floats and cannot serve as the reference for the first level.
  FixtureFile file;
  std::vector<double> first;
  std::vector<float> second;
  fixture::Encoders encoders;
};

WideInput wide_input(double start) {
  WideInput w;
  const std::size_t points = kRows * kColumns;
  w.first = exact_values(start, points);
  w.second = ramp(static_cast<float>(start) + 7);
  // The entry takes floats, so it gets the rounded values. The exact ones reach the writer through
  // the encoder set below.
  std::vector<float> narrowed(w.first.begin(), w.first.end());
  w.file.add(field(16203, 16, 1000, narrowed));
  w.file.add(field(16203, 16, 850, w.second));
  FixtureEntry counts = fixture::make_entry(kRows, kColumns, 33001, 0);
  // Marks the data as integers. The field is expected to stay NC_INT whatever the float64 option
  // says.
  counts.set(LBUSER1, 2);
  std::vector<std::int32_t> ints(points);
  for (std::size_t i = 0; i < points; ++i) ints[i] = static_cast<std::int32_t>(i) - 5;
  w.file.add(counts.int_values(ints));
  const std::vector<double> first = w.first;
  // BLEV is a real word: its bits, not its value.
  const float thousand = 1000.0f;
  std::int32_t bits;
  std::memcpy(&bits, &thousand, sizeof bits);
  // Picks out the first level by STASH code and level together, since the second level has the
  // same code. Other entries get an empty vector. The lambda holds its own copy of the values, so
  // it stays valid when the struct is returned or moved.
  w.encoders.reals64 = [first, bits](const FixtureEntry& e) {
    return e.get(BLEV) == bits && e.get(LBUSER4) == 16203 ? first : std::vector<double>();
  };
  return w;
}

struct WideCase {
  const char* name;
  ModelForm form;
  bool cray32_second;  // the second level stored CRAY 32-bit
  bool float64;
  nc_type type;  // of the real variable
};

// Doubles come out when the option is set and the input has 8-byte words. The last two rows each
// take away one of these conditions and expect NC_FLOAT. The CRAY row mixes widths within one
// variable, which is then double as a whole.
const WideCase kWide[] = {
    {"64-bit big-endian fields file", fixture::model_form(ModelForm::fields_file, 8, true), false,
     true, NC_DOUBLE},
    {"64-bit little-endian fields file", fixture::model_form(ModelForm::fields_file, 8, false),
     false, true, NC_DOUBLE},
    {"64-bit PP file", fixture::model_form(ModelForm::pp_file, 8, true), false, true, NC_DOUBLE},
    {"CRAY 32-bit level widened", fixture::model_form(ModelForm::fields_file, 8, true), true, true,
     NC_DOUBLE},
    {"without the option", fixture::model_form(ModelForm::fields_file, 8, true), false, false,
     NC_FLOAT},
    {"32-bit fields file", fixture::model_form(ModelForm::fields_file, 4, true), false, true,
     NC_FLOAT},
};

TEST(FieldChoicesTest, SixtyFourBitValuesStayExact) {
  TempDir dir;
  const std::size_t points = kRows * kColumns;
  const WideInput w = wide_input(280);
  for (const WideCase& c : kWide) {
    for (int format : {TALVERN_FORMAT_CLASSIC, TALVERN_FORMAT_NETCDF4}) {
      SCOPED_TRACE(std::string(c.name) + (format == TALVERN_FORMAT_CLASSIC ? " classic" : " nc4"));
      std::map<std::size_t, fixture::Packing> packing;
      // The key is the entry's position in the file, so 1 is the level at 850. The first level
      // stays unpacked and keeps its 64-bit values.
      if (c.cray32_second) packing[1] = fixture::Packing::cray32;
      const std::string input =
          fixture::write_model_form(w.file, dir.file("in.ff"), c.form, packing, w.encoders);
      talvern_options options = default_options();
      options.float64 = c.float64 ? 1 : 0;
      options.format = format;
      const std::string output = dir.file("out.nc");
      const RunOutcome run = convert_with(input, output, options);
      ASSERT_EQ(run.result, 0) << run.messages;
      NcIn in(output);
      ASSERT_EQ(in.variable_type("field16"), c.type);
      // netCDF requires the fill value to have the type of its variable, so it must change to
      // double along with the data.
      EXPECT_EQ(in.attribute_type("field16", "_FillValue"), c.type);
      EXPECT_EQ(in.numeric_attribute("field16", "_FillValue"),
                std::vector<double>{static_cast<double>(kMissing)});
      const std::vector<double> got = in.doubles("field16");
      ASSERT_EQ(got.size(), 2 * points);
      for (std::size_t i = 0; i < points; ++i) {
        // In the double cases, point 0 must come back as 280.3333333333 in full. In the float
        // cases the expected value is rounded first, to about 280.3333435, and then widened for
        // the comparison.
        const double exact = c.type == NC_DOUBLE && c.form.word_bytes == 8
                                 ? w.first[i]
                                 : static_cast<double>(static_cast<float>(w.first[i]));
        EXPECT_EQ(got[i], exact) << "first level, point " << i;
        // These values began as floats, so widening them is exact and the same expectation holds
        // for both output types.
        EXPECT_EQ(got[points + i], static_cast<double>(w.second[i])) << "second level " << i;
      }
      EXPECT_EQ(in.variable_type("field0"), NC_INT);
    }
  }
}

TEST(FieldChoicesTest, SixtyFourBitValuesOfLandPointsStayExact) {
  TempDir dir;
  const std::size_t points = kRows * kColumns;
  // Points 0, 3, 6 and 9 are sea, which leaves 8 land points of 12. Point 2, whose value is
  // missing, is among the land points, so a missing value also passes through the packed data.
  auto is_land = [](std::size_t i) { return i % 3 != 0; };
  FixtureFile file;
  FixtureEntry mask = fixture::make_entry(kRows, kColumns, 30, 395);
  mask.set(LBUSER1, 3).set(LBUSER7, 1).set(LBTIM, 0).set(LBVC, 129);
  std::vector<std::int32_t> land(points);
  for (std::size_t i = 0; i < points; ++i) land[i] = is_land(i) ? 1 : 0;
  file.add(mask.int_values(land));
  const std::vector<double> exact = exact_values(250, points);
  std::vector<double> kept;
  std::vector<float> narrowed(points);
  // Builds two forms of the same field: narrowed covers the full grid with sea set to missing,
  // while kept holds the land values alone in grid order. So kept[0] is point 1, kept[1] is point
  // 2 and kept[2] is point 4.
  for (std::size_t i = 0; i < points; ++i) {
    narrowed[i] = is_land(i) ? static_cast<float>(exact[i]) : kMissing;
    if (is_land(i)) kept.push_back(exact[i]);
  }
  FixtureEntry soil = fixture::make_entry(kRows, kColumns, 8223, 122);
  soil.set(LBUSER7, 1).set(LBVC, 6);
  file.add(soil.values(narrowed));
  fixture::Encoders encoders;
  // Returns the 8 land values rather than 12, because the entry is written packed to land points.
  encoders.reals64 = [kept](const FixtureEntry& e) {
    return e.get(LBUSER4) == 8223 ? kept : std::vector<double>();
  };
  // Position 1 is the soil field. The land mask was added before it, at position 0, and stays
  // unpacked; changing the order of the entries would mean changing this key.
  const std::string input = fixture::write_model_form(
      file, dir.file("in.ff"), fixture::model_form(ModelForm::fields_file, 8, true),
      {{1, fixture::Packing::land}}, encoders);
  talvern_options options = default_options();
  options.float64 = 1;
  const RunOutcome run = convert_with(input, dir.file("out.nc"), options);
  ASSERT_EQ(run.result, 0) << run.messages;
  NcIn in(dir.file("out.nc"));
  ASSERT_EQ(in.variable_type("field122"), NC_DOUBLE);
  const std::vector<double> got = in.doubles("field122");
  ASSERT_EQ(got.size(), points);
  for (std::size_t i = 0; i < points; ++i) {
    // Sea points have no stored value and must come back as missing, with the land values back at
    // their own grid points.
    EXPECT_EQ(got[i], is_land(i) ? exact[i] : static_cast<double>(kMissing)) << "point " << i;
  }
}

TEST(FieldChoicesTest, SixtyFourBitValuesOfAMergeStayExact) {
  TempDir dir;
  const std::size_t points = kRows * kColumns;
  const ModelForm form = fixture::model_form(ModelForm::fields_file, 8, true);
  std::vector<std::string> inputs;
  std::vector<WideInput> wides;
  for (int month = 0; month < 2; ++month) {
    WideInput w = wide_input(280 + month);
    // The inputs get different months, 9 to 10 and 10 to 11, so the merge sees two times of the
    // same variable. Their values differ too, starting from 280 and 281, which would expose
    // swapped times.
    for (FixtureEntry& e : w.file.entries) e.set(LBMON, 9 + month).set(LBMOND, 10 + month);
    inputs.push_back(fixture::write_model_form(w.file, dir.file("in" + std::to_string(month)), form,
                                               {}, w.encoders));
    // The move comes after the file is written, since writing still needs the entries and the
    // encoders.
    wides.push_back(std::move(w));
  }
  std::vector<const char*> paths;
  // The pointers are taken once inputs is complete. Taken while it was still growing, they could
  // dangle after a reallocation. Both vectors must outlive the call.
  for (const std::string& path : inputs) paths.push_back(path.c_str());
  talvern_options options = default_options();
  options.input_paths = paths.data();
  options.input_count = paths.size();
  options.float64 = 1;
  const auto talvern_convert = exported_talvern_convert();
  SideFiles side;
  const std::string output = dir.file("merged.nc");
  int result = -1;
  const std::string messages = capture_stderr([&] {
    // Called directly because the input path is null here and the inputs come from options,
    // whereas convert_with passes a path of its own.
    result = talvern_convert(nullptr, output.c_str(), side.xml.c_str(), side.globals.c_str(), 0,
                             &options);
  });
  ASSERT_EQ(result, 0) << messages;
  NcIn in(output);
  ASSERT_EQ(in.variable_type("field16"), NC_DOUBLE);
  const std::vector<double> got = in.doubles("field16");
  ASSERT_EQ(got.size(), 4 * points);  // two times of two levels
  for (std::size_t t = 0; t < 2; ++t) {
    for (std::size_t i = 0; i < points; ++i) {
      // The order is time, level, point, so the second time starts at index 24. The first level of
      // each time is checked, as that is the one with 64-bit values.
      EXPECT_EQ(got[(2 * t) * points + i], wides[t].first[i]) << "time " << t << " point " << i;
    }
  }
}

TEST(FieldChoicesTest, SixtyFourBitValuesOfPackedModesFail) {
  TempDir dir;
  const WideInput w = wide_input(280);
  const std::string input = fixture::write_model_form(
      w.file, dir.file("in.ff"), fixture::model_form(ModelForm::fields_file, 8, true), {},
      w.encoders);
  talvern_options options = default_options();
  options.float64 = 1;
  // The input is one that mode 0 converts exactly, so the refusal comes from combining float64
  // with mode 1.
  const RunOutcome run = convert_with(input, dir.file("out.nc"), options, 1);
  EXPECT_EQ(run.result, 1);
  EXPECT_EQ(run.messages, "Error: 64-bit values are kept only in packing mode 0.\n");
}

}  // namespace
}  // namespace tv
