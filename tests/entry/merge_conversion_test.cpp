// Merging many inputs into one output through the exported talvern_convert:
// the output is byte for byte what talvern writes for the one narrow file
// that holds the entries of every input; bad inputs fail the merge or are
// skipped; monthly files merge into the time series of their conversions.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "form/lookup_words.h"
#include "talvern.h"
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
using testing_support::read_text;
using testing_support::TempDir;
using testing_support::write_text;

using Outcome = testing_support::RunOutcome;
using testing_support::ConvertFunction;
using testing_support::exported;
using testing_support::OptionsInitFunction;

// A directory with the side files, and the runs of the exported functions.
struct MergeRun {
  // The members are initialised in the order they are declared, and xml and globals call dir.file,
  // so dir has to stay first.
  TempDir dir;
  std::string xml = dir.file("metadata.xml");
  std::string globals = dir.file("globals.txt");

  MergeRun() {
    write_text(xml, testing_support::kMinimalXml);
    write_text(globals, "");
  }

  // The options start from the library's own initialisation, or from a whole copy of given, and
  // then get the input list and keep_going. Whatever given says about those three fields is
  // therefore lost, and given itself is never changed. A result of -1 means the library was not
  // loaded and no merge was tried.
  Outcome merge(const std::vector<std::string>& inputs, const std::string& output, int mode = 0,
                bool keep_going = false, talvern_options* given = nullptr) const {
    const auto convert = exported<ConvertFunction>("talvern_convert");
    const auto init = testing_support::exported_options_init();
    if (convert == nullptr || init == nullptr) return {-1, "library not loaded"};
    // These pointers lead into the strings of inputs, and options keeps the address of the array.
    // The array must be full before data() is taken, since a later push_back could move it, and
    // both must live until convert returns.
    std::vector<const char*> paths;
    for (const std::string& input : inputs) paths.push_back(input.c_str());
    talvern_options options;
    init(&options);
    if (given != nullptr) options = *given;
    options.input_paths = paths.data();
    options.input_count = paths.size();
    options.keep_going = keep_going ? 1 : 0;
    Outcome outcome;
    // The result is stored from inside the lambda because capture_stderr returns the text and not
    // what the call returned.
    outcome.messages = testing_support::capture_stderr([&] {
      outcome.result =
          convert(nullptr, output.c_str(), xml.c_str(), globals.c_str(), mode, &options);
    });
    return outcome;
  }

  // talvern's own output for a narrow file, moved to output.
  Outcome convert_narrow(const std::string& input, const std::string& output, int mode) const {
    if (testing_support::exported_talvern() == nullptr) return {-1, "library not loaded"};
    const Outcome outcome = testing_support::run_talvern(input, xml, globals, mode);
    // run_talvern is given no output name: the file it makes is the input's path with .nc added.
    // It is moved so that the caller can choose the name, and only when the conversion succeeded.
    if (outcome.result == 0) std::rename((input + ".nc").c_str(), output.c_str());
    return outcome;
  }
};

// ---------------------------------------------------------------------------
// Inputs

// A monthly mean of the given month after September 1978 (0: September), on
// a grid of 14 x 14, values offset by the month so every file differs.
FixtureEntry monthly_entry(int month, std::int32_t stash, float level) {
  // The months are counted from the start of 1978 so that the year carries over by division. Month
  // 3 gives start 11, which is December 1978, and end 12, which is 12 / 12 = 1 year on and 12 % 12
  // + 1 = 1, January 1979.
  FixtureEntry e = fixture::make_entry(14, 14, stash);
  const int start = 8 + month;  // 0-based month of the year
  const int end = start + 1;
  e.set(LBYR, 1978 + start / 12).set(LBMON, start % 12 + 1).set(LBDAT, 1);
  e.set(LBYRD, 1978 + end / 12).set(LBMOND, end % 12 + 1).set(LBDATD, 1);
  e.set_real(BLEV, level);
  std::vector<float> values(14 * 14);
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Each term is a multiple of 0.25, so a float holds the sum exactly. Month 1, point 2 of code
    // 16203 is 250 + 3.5 + 0.5 = 254; any other code lies 40 higher, which keeps the two fields of
    // a month apart.
    values[i] = 250.0f + static_cast<float>(month) * 3.5f + static_cast<float>(i) * 0.25f +
                (stash == 16203 ? 0.0f : 40.0f);
  }
  e.values(values);
  return e;
}

// The file of one month: temperature on two pressure levels and a field of
// another code.
FixtureFile monthly_file(int month) {
  // The order of the entries matters: the packing maps in kIdentities number them from 0, so 0 and
  // 1 are the two levels of code 16203 and 2 is code 16222.
  FixtureFile file;
  file.add(monthly_entry(month, 16203, 1000.0f));
  file.add(monthly_entry(month, 16203, 850.0f));
  file.add(monthly_entry(month, 16222, 1000.0f));
  file.integer_constants = {7, 14, 14, 0, 0, 2};
  return file;
}

// An entry as the rewritten form holds it: LBNREC gives its words.
FixtureEntry rewritten(FixtureEntry entry) {
  // For the 14 x 14 grid this is 196. The entry is taken by value, so the fixture that the input
  // was written from keeps its own LBNREC.
  entry.set(LBNREC, entry.get(LBROW) * entry.get(LBNPT));
  return entry;
}

// The one narrow file of the merge: the header and constants of first, the
// entries in use of every file in order.
FixtureFile merged_narrow(const FixtureFile& first, const std::vector<const FixtureFile*>& all) {
  FixtureFile merged;
  merged.fixed_header = first.fixed_header;
  merged.integer_constants = first.integer_constants;
  for (const FixtureFile* file : all) {
    for (const FixtureEntry& entry : file->entries) {
      // The first entry with a negative LBFC ends its file, so an entry placed after it is left
      // out even when it is filled in. The loop then goes on with the next file.
      if (entry.get(LBFC) < 0) break;
      merged.add(rewritten(entry));
    }
  }
  return merged;
}

// ---------------------------------------------------------------------------
// The identity

using fixture::ModelForm;

// An input: a fixture file, in the library's own form or in a form the model
// writes.
struct Input {
  // The file describes the contents in plain values whatever the form, so the expected output can
  // be built from it without unpacking anything. The packing has an effect only when form is set,
  // as write_fixture takes none.
  FixtureFile file;
  std::optional<ModelForm> form;  // nothing: the library's own form
  std::map<std::size_t, fixture::Packing> packing = {};
};

// The data are 32-bit words that hold the bits of floats, so they are copied as bytes; converting
// word by word would turn the bit patterns into large numbers.
std::vector<float> floats_of(const FixtureEntry& e) {
  std::vector<float> values(e.data.size());
  std::memcpy(values.data(), e.data.data(), values.size() * sizeof(float));
  return values;
}

// The model's packers. The values of monthly_entry are multiples of 2^-2,
// which WGDOS of that precision keeps exactly.
fixture::Encoders encoders() {
  // The -2 is the power of two of the precision, 0.25. Exactness matters because the merged output
  // is compared byte for byte with one made from unpacked values. The last argument is the number
  // that land_field puts at points without data.
  fixture::Encoders e;
  e.wgdos = [](const FixtureEntry& entry) {
    return fixture::encode_wgdos(entry.get(LBROW), entry.get(LBNPT), floats_of(entry), -2,
                                 -1073741824.0f);
  };
  e.run_length = [](const FixtureEntry& entry) {
    return fixture::encode_run_length(floats_of(entry), -1073741824.0f);
  };
  return e;
}

// The form is taken by value and a changed copy returned, so this can wrap a temporary inside the
// table.
template <typename T>
T gzipped(T form) {
  form.gzip = true;
  return form;
}

ModelForm fields_form(int word_bytes, bool big_endian) {
  return fixture::model_form(ModelForm::fields_file, word_bytes, big_endian);
}

// The marker size is a separate argument from the word size, though the cases below use the same
// number for both.
ModelForm pp_form(int word_bytes, bool big_endian, int marker_bytes) {
  return fixture::model_form(ModelForm::pp_file, word_bytes, big_endian, marker_bytes);
}

// The lambdas of the table capture nothing, so they convert to plain function pointers. The
// fixtures are then built when a case runs, afresh for each mode, and the table itself stays
// constant. An index may occur more than once in order, which names the same path again.
struct IdentityCase {
  const char* name;
  std::vector<Input> (*inputs)();
  std::vector<int> (*order)();  // which inputs are named, in order
};

const IdentityCase kIdentities[] = {
    {"two 32-bit narrow files",
     [] {
       return std::vector<Input>{{monthly_file(0), std::nullopt}, {monthly_file(1), std::nullopt}};
     },
     [] {
       return std::vector<int>{0, 1};
     }},
    {"a 64-bit fields file and a 32-bit big-endian PP file",
     [] {
       return std::vector<Input>{{monthly_file(0), fields_form(8, true)},
                                 {monthly_file(1), pp_form(4, true, 4)}};
     },
     [] {
       return std::vector<int>{0, 1};
     }},
    {"a PP file first gives the merged form its header",
     [] {
       // Month 2 comes before month 0, so the expected entries are in the order the inputs are
       // named and not in the order of time. The PP file has no header to copy, which is why the
       // expected one comes from pp_header_of.
       return std::vector<Input>{{monthly_file(2), pp_form(4, false, 4)},
                                 {monthly_file(0), std::nullopt}};
     },
     [] {
       return std::vector<int>{0, 1};
     }},
    {"the same file given twice",
     [] {
       return std::vector<Input>{{monthly_file(0), std::nullopt}};
     },
     [] {
       return std::vector<int>{0, 0};
     }},
    {"unused entries and months out of order",
     [] {
       FixtureFile later = monthly_file(3);
       // The entry of month 9 follows the unused one, so merged_narrow drops it, and the merge
       // must do so too. Month 3 is also named before month 1, which puts December ahead of
       // October.
       later.add(fixture::unused_entry()).add(monthly_entry(9, 16203, 500.0f));
       later.declared_extra_entries = 5;
       ModelForm found_in_turn = fields_form(8, false);
       found_in_turn.zero_lbegin = true;
       return std::vector<Input>{{later, std::nullopt}, {monthly_file(1), found_in_turn}};
     },
     [] {
       return std::vector<int>{0, 1};
     }},
    {"gzipped WGDOS and run-length fields, and CRAY 32-bit ones",
     [] {
       using fixture::Packing;
       // The expected file holds these fields unpacked, so every packing has to give back the very
       // floats it was made from. The entries that a map does not name are written without a
       // packing of their own.
       return std::vector<Input>{
           {monthly_file(1),
            gzipped(fields_form(8, true)),
            {{0, Packing::wgdos}, {2, Packing::wgdos}}},
           {monthly_file(2), gzipped(pp_form(4, false, 4)), {{1, Packing::run_length}}},
           {monthly_file(3), fields_form(8, false), {{0, Packing::cray32}, {1, Packing::cray32}}}};
     },
     [] {
       return std::vector<int>{0, 1, 2};
     }},
    {"a 32-bit big-endian fields file, a 64-bit PP file and the first again",
     [] {
       return std::vector<Input>{{monthly_file(4), fields_form(4, true)},
                                 {monthly_file(5), pp_form(8, true, 8)}};
     },
     [] {
       // The first file is named again after one of another word size and kind, so what was learnt
       // about one input must not be carried over to the next.
       return std::vector<int>{0, 1, 0};
     }},
};

// The rewritten header of a PP file, as its fixture: -32768 but for what it
// is and its first field's date.
FixtureFile pp_header_of(const FixtureFile& file) {
  // The integer constants of file are not copied: the header keeps those a new FixtureFile has,
  // and merged_narrow passes them on. The file needs at least one entry, since front() of an empty
  // list is undefined.
  FixtureFile header;
  header.fixed_header.assign(kFixedHeaderWords, -32768);
  const FixtureEntry& first = file.entries.front();
  const std::pair<int, std::int32_t> words[] = {
      {FIXHD_SUB_MODEL, 1},
      {FIXHD_VERT_COORD_TYPE, 1},
      {FIXHD_HORIZ_GRID_TYPE, 0},
      {FIXHD_DATASET_TYPE, 3},
      {FIXHD_CALENDAR, first.get(LBTIM) % 10},
      {FIXHD_REF_YEAR, first.get(LBYR)},
      {FIXHD_REF_MONTH, first.get(LBMON)},
      {FIXHD_REF_DAY, first.get(LBDAT)},
      {FIXHD_REF_HOUR, first.get(LBHR)},
      {FIXHD_REF_MINUTE, first.get(LBMIN)},
      {FIXHD_REF_DAY_NUMBER, 0},
      {FIXHD_LOOKUP_ENTRY_LENGTH, kLookupEntryWords},
  };
  // This has to follow the assign above, which would otherwise wipe the words set here.
  for (const auto& [n, value] : words) header.set_fixhd(n, value);
  return header;
}

// Seven cases in three modes make 21 runs. In each, the inputs are written once in their own
// forms, and the same entries are written as one narrow file. Talvern's conversion of that file is
// the reference, so the test holds no expected bytes of its own, and a change that alters both
// paths alike does not fail it.
TEST(MergeConversion, IsTalvernsOutputForTheOneNarrowFileOfEveryInputsEntries) {
  for (const IdentityCase& c : kIdentities) {
    for (int mode : {0, 1, 2}) {
      SCOPED_TRACE(std::string(c.name) + ", mode " + std::to_string(mode));
      MergeRun run;
      // The pointers in files lead into this vector, which is why it is const and lives for the
      // whole run.
      const std::vector<Input> inputs = c.inputs();
      std::vector<std::string> paths;
      for (std::size_t i = 0; i < inputs.size(); ++i) {
        const std::string path = run.dir.file("input" + std::to_string(i));
        if (inputs[i].form) {
          fixture::write_model_form(inputs[i].file, path, *inputs[i].form, inputs[i].packing,
                                    encoders());
        } else {
          fixture::write_fixture(inputs[i].file, path);
        }
        paths.push_back(path);
      }
      std::vector<std::string> named;
      std::vector<const FixtureFile*> files;
      for (int i : c.order()) {
        named.push_back(paths[static_cast<std::size_t>(i)]);
        files.push_back(&inputs[static_cast<std::size_t>(i)].file);
      }
      // The header comes from the first input named, which order decides, and not from the first
      // one written.
      const Input& first = inputs[static_cast<std::size_t>(c.order().front())];
      const FixtureFile header = first.form && first.form->kind == ModelForm::pp_file
                                     ? pp_header_of(first.file)
                                     : first.file;
      const std::string narrow =
          fixture::write_fixture(merged_narrow(header, files), run.dir.file("narrow"));

      const Outcome expected = run.convert_narrow(narrow, run.dir.file("expected.nc"), mode);
      ASSERT_EQ(expected.result, 0) << expected.messages;
      const Outcome merged = run.merge(named, run.dir.file("merged.nc"), mode);
      ASSERT_EQ(merged.result, 0) << merged.messages;
      // The messages are compared as well, so a warning given by one path and not by the other
      // fails the test.
      EXPECT_EQ(merged.messages, expected.messages);
      const std::string want = read_text(run.dir.file("expected.nc"));
      const std::string got = read_text(run.dir.file("merged.nc"));
      // The sizes are compared first so that a difference in length is reported as two numbers.
      // The contents are compared inside EXPECT_TRUE, which keeps whole binary files out of the
      // failure report.
      ASSERT_EQ(got.size(), want.size());
      EXPECT_TRUE(got == want) << "the merged output differs from the narrow file's";
    }
  }
}

// A land-sea mask of 14 x 14 (land where (row + column) % 3 == 0), as a
// field of the month.
FixtureEntry mask_entry(int month) {
  FixtureEntry e = monthly_entry(month, 30, 1000.0f);
  e.set(LBUSER7, 1).set(LBVC, 129);
  std::vector<float> land(14 * 14);
  // Dividing by 14 gives the row and the remainder the column. Point 16 is row 1, column 2, whose
  // sum of 3 makes it land; point 1 is row 0, column 1, and is sea.
  for (std::size_t i = 0; i < land.size(); ++i) land[i] = (i / 14 + i % 14) % 3 == 0 ? 1.0f : 0.0f;
  return e.values(land);
}

// The month's soil field stored at the land points of mask_entry only, and
// the same field expanded over the mask, as the rewritten form holds it.
std::pair<FixtureEntry, FixtureEntry> land_field(int month) {
  // Of the 196 points, 65 are land, so stored holds 65 floats and expanded all 196. In month 1,
  // point 16 is land with 0.5 x 16 + 1 = 9, and point 1 gets the number that stands for no data.
  FixtureEntry full = monthly_entry(month, 8223, 0.1f);
  full.set(LBVC, 6);
  std::vector<float> stored;
  std::vector<float> expanded(14 * 14);
  for (std::size_t i = 0; i < expanded.size(); ++i) {
    const bool land = (i / 14 + i % 14) % 3 == 0;
    const float value = 0.5f * static_cast<float>(i) + static_cast<float>(month);
    if (land) stored.push_back(value);
    expanded[i] = land ? value : -1073741824.0f;
  }
  FixtureEntry compressed = full;
  // The rows and columns are zero here, so the size of the grid has to come from the mask. The
  // copy is made before full gets its values, and so each of the two ends up with its own.
  compressed.set(LBPACK, 120).set(LBROW, 0).set(LBNPT, 0).values(stored);
  full.values(expanded);
  return {compressed, full};
}

// Each of the two sources of the mask is tried in modes 0 and 2. The reference is a narrow file of
// fields that are already expanded, so the merge must place every stored value at its land point
// and fill the others.
TEST(MergeConversion, ExpandsLandSeaCompressedFieldsWithTheMaskOfEachFileOrOfTheMaskFile) {
  constexpr int kMonths = 6;  // more inputs than stay open: each is opened again
  for (const bool mask_file : {false, true}) {
    for (int mode : {0, 2}) {
      SCOPED_TRACE(std::string(mask_file ? "the mask file" : "each file's own mask") + ", mode " +
                   std::to_string(mode));
      MergeRun run;
      std::vector<std::string> inputs;
      FixtureFile narrow;
      for (int month = 0; month < kMonths; ++month) {
        FixtureFile file;
        const auto [compressed, expanded] = land_field(month);
        if (!mask_file) file.add(mask_entry(month));
        file.add(compressed);
        inputs.push_back(fixture::write_fixture(file, run.dir.file("m" + std::to_string(month))));
        // A mask stored in an input is a field like any other and appears in the output, so the
        // narrow file needs it too. The fields of the separate mask file are not merged and must
        // not be added.
        if (!mask_file) narrow.add(rewritten(mask_entry(month)));
        narrow.add(rewritten(expanded));
      }
      talvern_options options;
      testing_support::exported_options_init()(&options);
      // This is declared outside the if because options keeps a pointer to its characters until
      // the merge is done.
      const std::string mask_path = run.dir.file("mask");
      if (mask_file) {
        FixtureFile masks;
        masks.add(mask_entry(0));
        fixture::write_fixture(masks, mask_path);
        options.land_mask_path = mask_path.c_str();
      }
      fixture::write_fixture(narrow, run.dir.file("narrow"));
      const Outcome expected =
          run.convert_narrow(run.dir.file("narrow"), run.dir.file("expected.nc"), mode);
      ASSERT_EQ(expected.result, 0) << expected.messages;
      const Outcome merged = run.merge(inputs, run.dir.file("merged.nc"), mode, false, &options);
      ASSERT_EQ(merged.result, 0) << merged.messages;
      EXPECT_TRUE(read_text(run.dir.file("merged.nc")) == read_text(run.dir.file("expected.nc")));
    }
  }
}

// ---------------------------------------------------------------------------
// Bad inputs

TEST(MergeConversion, AnInputThatCannotBeReadFailsTheMergeAndAnOldOutputSurvives) {
  // The function make puts the bad file at a path, and line gives the exact message expected for
  // that path. For the missing file make does nothing, so the path stays unused.
  struct BadCase {
    const char* name;
    void (*make)(const std::string& path);
    std::string (*line)(const std::string& path);
  };
  const BadCase kBad[] = {
      {"missing", [](const std::string&) {},
       [](const std::string& p) {
         return "Error: Input file: " + p + " cannot be read: No such file or directory.\n";
       }},
      {"not model output", [](const std::string& p) { write_text(p, "notes, not a model file\n"); },
       [](const std::string& p) {
         return "Error: Input file: " + p + " is a text file, not a UM file.\n";
       }},
      {"a field cut short",
       [](const std::string& p) {
         fixture::write_fixture(monthly_file(1), p, fixture::WriteOptions{false, 3000});
       },
       [](const std::string& p) {
         return "Error: Input file: " + p + " field 2 holds fewer values than its grid.\n";
       }},
  };
  for (const BadCase& c : kBad) {
    SCOPED_TRACE(c.name);
    MergeRun run;
    const std::string good = fixture::write_fixture(monthly_file(0), run.dir.file("good"));
    const std::string bad = run.dir.file("bad");
    c.make(bad);
    const std::string output = run.dir.file("out.nc");
    write_text(output, "older output");

    // The bad file stands between two good ones, so the merge must fail although inputs on both
    // sides of it can be read. The message must equal the one line exactly, which rules out any
    // further output.
    const Outcome failed = run.merge({good, bad, good}, output);
    EXPECT_EQ(failed.result, 1);
    EXPECT_EQ(failed.messages, c.line(bad));
    EXPECT_EQ(read_text(output), "older output");

    // Skipped with keep_going: the rest merged as if the file were not named.
    const Outcome kept = run.merge({good, bad, good}, output, 0, true);
    EXPECT_EQ(kept.result, 0) << kept.messages;
    // The warning is built from the error line: its line end and the seven characters of "Error: "
    // are taken off, and the rest follows the path. "Error: Input file: P is a text file, not a UM
    // file." becomes "talvern: warning: skipping P: Input file: P is a text file, not a UM file."
    std::string reason = c.line(bad);
    reason.pop_back();
    if (reason.rfind("Error: ", 0) == 0) reason.erase(0, 7);
    EXPECT_EQ(kept.messages, "talvern: warning: skipping " + bad + ": " + reason + "\n");
    const Outcome without = run.merge({good, good}, run.dir.file("without.nc"));
    ASSERT_EQ(without.result, 0) << without.messages;
    EXPECT_TRUE(read_text(output) == read_text(run.dir.file("without.nc")));
  }
}

TEST(MergeConversion, RefusesAnOutputThatIsOneOfTheInputsByAnyName) {
  MergeRun run;
  const std::string first = fixture::write_fixture(monthly_file(0), run.dir.file("first"));
  const std::string second = fixture::write_fixture(monthly_file(1), run.dir.file("second"));
  const std::string link = run.dir.file("second.nc");
  // A hard link is a second name of the same file, so comparing paths would not find it among the
  // inputs. The leading colons are needed because the variable link hides the function.
  ASSERT_EQ(::link(second.c_str(), link.c_str()), 0);
  const std::string before = read_text(second);
  for (const std::string& output : {second, link}) {
    SCOPED_TRACE(output);
    const Outcome outcome = run.merge({first, second}, output);
    EXPECT_EQ(outcome.result, 1);
    EXPECT_EQ(outcome.messages, "Error: Output file: " + output + " is one of the inputs.\n");
    // Both names share one content, so reading it through second shows damage done through either
    // of them.
    EXPECT_EQ(read_text(second), before);
  }
}

TEST(MergeConversion, FailsWithALineWhenNothingCanBeMergedOrTheCallIsMalformed) {
  MergeRun run;
  const std::string bad = run.dir.file("bad");
  write_text(bad, "not model output\n");
  // Every naming of a bad input gives its own warning, even when the path is the same. With
  // keep_going a merge in which nothing is left still fails, after the warnings, and makes no
  // output.
  const Outcome none = run.merge({bad, bad}, run.dir.file("out.nc"), 0, true);
  EXPECT_EQ(none.result, 1);
  EXPECT_EQ(none.messages, "talvern: warning: skipping " + bad + ": Input file: " + bad +
                               " is a text file, not a UM file.\n"
                               "talvern: warning: skipping " +
                               bad + ": Input file: " + bad +
                               " is a text file, not a UM file.\n"
                               "Error: No input of the merge could be read.\n");
  EXPECT_FALSE(testing_support::file_exists(run.dir.file("out.nc")));

  // The function is called directly here, because MergeRun::merge passes a null input path and a
  // real output path and so cannot make a malformed call.
  const auto convert = exported<ConvertFunction>("talvern_convert");
  const auto init = testing_support::exported_options_init();
  ASSERT_NE(convert, nullptr);
  talvern_options options;
  init(&options);
  const char* paths[] = {bad.c_str()};
  options.input_paths = paths;
  options.input_count = 1;
  const char* const kLine =
      "Error: A merge takes its inputs in input_paths, no input_path, and an output_path.\n";
  // The first round gives an input path beside the input list, the second leaves out the output
  // path; both must get the same line. The casts give the two elements one type, without which the
  // list of the loop could not be deduced.
  for (const char* input :
       {static_cast<const char*>(bad.c_str()), static_cast<const char*>(nullptr)}) {
    const char* output = input == nullptr ? nullptr : "out.nc";
    int result = 0;
    const std::string messages = testing_support::capture_stderr([&] {
      result = convert(input, output, run.xml.c_str(), run.globals.c_str(), 0, &options);
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(messages, kLine);
  }
}

// ---------------------------------------------------------------------------
// Monthly files as one time series

void record_progress(void* context, std::size_t done, std::size_t total) {
  // The context comes back as a plain pointer, so this cast must name the exact type of the vector
  // whose address was set as progress_context.
  static_cast<std::vector<std::pair<std::size_t, std::size_t>>*>(context)->emplace_back(done,
                                                                                        total);
}

TEST(MergeConversion, MonthlyFilesMergeIntoTheirConversionsConcatenatedAlongTime) {
  MergeRun run;
  constexpr int kMonths = 6;
  std::vector<std::string> inputs;
  for (int month = 0; month < kMonths; ++month) {
    inputs.push_back(
        fixture::write_fixture(monthly_file(month), run.dir.file("month" + std::to_string(month))));
  }
  std::vector<std::pair<std::size_t, std::size_t>> progress;
  const auto init = testing_support::exported_options_init();
  ASSERT_NE(init, nullptr);
  talvern_options options;
  init(&options);
  options.progress = record_progress;
  options.progress_context = &progress;
  const std::string merged_path = run.dir.file("run.nc");
  const Outcome merged = run.merge(inputs, merged_path, 0, false, &options);
  ASSERT_EQ(merged.result, 0) << merged.messages;
  std::vector<std::pair<std::size_t, std::size_t>> expected_progress;
  // One call is expected after each input, counting from 1: (1, 6), (2, 6) and so on to (6, 6). A
  // call with 0 done, or one repeated, would fail the comparison.
  for (std::size_t i = 1; i <= kMonths; ++i) expected_progress.emplace_back(i, kMonths);
  EXPECT_EQ(progress, expected_progress);

  std::vector<std::string> separate;
  for (const std::string& input : inputs) {
    // The name differs from the input's path with .nc added, which is where talvern first writes
    // its output.
    separate.push_back(input + ".out.nc");
    ASSERT_EQ(run.convert_narrow(input, separate.back(), 0).result, 0);
  }
  const nc_read::NcIn whole(merged_path);
  ASSERT_TRUE(whole.ok());
  const int time_dimension = whole.unlimited_dimension();
  ASSERT_GE(time_dimension, 0);
  const std::string time_name = whole.dimension_names()[static_cast<std::size_t>(time_dimension)];
  // Each monthly file holds a single time, so six inputs give a length of 6, although every file
  // has three fields.
  EXPECT_EQ(whole.dimension_length(time_name), static_cast<std::size_t>(kMonths));
  int compared = 0;
  for (const std::string& variable : whole.variable_names()) {
    const std::vector<std::string> dimensions = whole.variable_dimensions(variable);
    // Variables without time in front, such as fixed coordinates, are the same in every part and
    // would not add up by concatenation, so they are left out.
    if (dimensions.empty() || dimensions.front() != time_name) continue;
    SCOPED_TRACE(variable);
    std::vector<double> concatenated;
    for (const std::string& path : separate) {
      const nc_read::NcIn part(path);
      ASSERT_TRUE(part.has_variable(variable));
      const std::vector<double> values = part.doubles(variable);
      // Time is the first dimension and varies slowest, so the values of one month lie together.
      // Appending the parts in the order of the inputs therefore gives the layout of the merged
      // variable.
      concatenated.insert(concatenated.end(), values.begin(), values.end());
    }
    EXPECT_EQ(whole.doubles(variable), concatenated);
    ++compared;
  }
  // The time coordinate and the two variables at least.
  EXPECT_GE(compared, 3);
}

// The CF output of a merge names its variables by the sub-model of each
// field, as the conversion of one file does: two files of one STASH code,
// one of the atmosphere and one of the ocean, give two variables.
TEST(MergeConversion, TheCfOutputNamesFieldsByTheirSubModels) {
  MergeRun run;
  std::vector<std::string> inputs;
  // The third file has LBUSER7 0, which names no sub-model. It must still get a variable of its
  // own, with a made-up name and question marks in place of the model number, and not be joined to
  // one of the others.
  for (std::int32_t model : {1, 2, 0}) {
    FixtureFile file;
    FixtureEntry e = fixture::make_entry(6, 8, 101, 0);
    file.add(e.set(LBUSER7, model));
    inputs.push_back(
        fixture::write_fixture(file, run.dir.file("model" + std::to_string(model) + ".pp")));
  }
  talvern_options options;
  testing_support::exported_options_init()(&options);
  options.cf = 1;
  options.names = TALVERN_NAMES_STASH;
  const std::string output = run.dir.file("merged.nc");
  const Outcome merged = run.merge(inputs, output, 0, false, &options);
  ASSERT_EQ(merged.result, 0) << merged.messages;
  const nc_read::NcIn in(output);
  EXPECT_EQ(in.text_attribute("m01s00i101_mean", "um_stash_source"), "m01s00i101");
  EXPECT_EQ(in.text_attribute("m02s00i101_mean", "standard_name"),
            "sea_water_potential_temperature");
  EXPECT_EQ(in.text_attribute("field0_mean", "um_stash_source"), "m??s00i101");
}

// ---------------------------------------------------------------------------
// The CF output of a merge means what a conversion's means

std::int32_t word_of(float value) {
  // The bits are copied and not the value converted: 1.0f gives 1065353216, not 1.
  std::int32_t word;
  std::memcpy(&word, &value, sizeof word);
  return word;
}

// Extra-data blocks after an entry's values: a code word n x 1000 + kind
// and n reals each.
FixtureEntry& with_extra_data(FixtureEntry& e,
                              const std::vector<std::pair<int, std::vector<float>>>& blocks) {
  std::int32_t words = 0;
  for (const auto& [kind, values] : blocks) {
    // Five values of kind 1 give the code word 5001, and three of kind 2 give 3002. LBEXT counts
    // the code words too, so these two blocks make 6 + 4 = 10. The blocks are appended to the
    // data, so the entry must have its values before this is called.
    e.data.push_back(static_cast<std::uint32_t>(values.size() * 1000 + kind));
    for (float v : values) e.data.push_back(static_cast<std::uint32_t>(word_of(v)));
    words += 1 + static_cast<std::int32_t>(values.size());
  }
  return e.set(LBEXT, words);
}

// The fields of one hour of a forecast from 2024-06-01 00:00 (LBTIM 11: T1
// valid, T2 the data time, LBFT the hours between): a 1.5 m temperature
// whose BLEV says -1, an ocean field on two pseudo-levels, temperature on
// two hybrid heights, a pressure-latitude section whose pressures are in
// its extra data, and a field on a variable-resolution grid whose
// coordinates are. Values differ by hour.
std::vector<FixtureEntry> forecast_hour(int hour) {
  std::vector<FixtureEntry> entries;
  auto forecast = [hour](std::int32_t rows, std::int32_t columns, std::int32_t stash) {
    FixtureEntry e = fixture::make_entry(rows, columns, stash, 16);
    e.set(LBYR, 2024).set(LBMON, 6).set(LBDAT, 1).set(LBHR, hour);
    e.set(LBYRD, 2024).set(LBMOND, 6).set(LBDATD, 1).set(LBHRD, 0);
    e.set(LBTIM, 11).set(LBPROC, 0).set(LBFT, hour).set(LBUSER7, 1);
    std::vector<float> values(static_cast<std::size_t>(rows) * columns);
    for (std::size_t i = 0; i < values.size(); ++i) {
      // Hour 2 of code 16004 starts at 200 + 4 = 204 and rises by 0.25 a point, so a field taken
      // from the wrong hour shows. The two pseudo-levels of an hour have equal values, as have its
      // two heights.
      values[i] = static_cast<float>(100 * hour + stash % 100) + 0.25f * static_cast<float>(i);
    }
    return e.values(values);
  };
  FixtureEntry screen = forecast(4, 5, 3236);
  // The test expects a height of 1.5 for this field, so the BLEV of -1 must not be taken as the
  // level.
  entries.push_back(screen.set(LBVC, 1).set(LBLEV, 9999).set_real(BLEV, -1));
  for (int pseudo : {4, 8}) {
    FixtureEntry e = forecast(3, 2, 30211);
    entries.push_back(e.set(LBVC, 129).set(LBUSER5, pseudo).set(LBUSER7, 2));
  }
  for (int level = 1; level <= 2; ++level) {
    FixtureEntry e = forecast(4, 5, 16004);
    e.set(LBVC, 65).set(LBLEV, level).set_real(BLEV, 20.0f * level);
    entries.push_back(e.set_real(BHLEV, 1 - 0.01f * level));
  }
  FixtureEntry section = forecast(3, 5, 16202);
  section.set(LBCODE, 11001).set(LBVC, 0);
  // The origin lies one step before the first point, so the five columns are at 135 - 45 = 90,
  // then 45, 0, -45 and -90 degrees. The zeros for the other axis leave the pressures to be found
  // in the extra data alone.
  section.set_real(BZX, 135).set_real(BDX, -45).set_real(BZY, 0).set_real(BDY, 0);
  entries.push_back(
      with_extra_data(section, {{1, std::vector<float>(5, 0)}, {2, {10, 500, 1000}}}));
  FixtureEntry variable = forecast(3, 4, 16222);
  // With origin and step zero on both axes, no regular grid can be worked out, and the uneven
  // coordinates have to come from the two blocks.
  variable.set_real(BZX, 0).set_real(BDX, 0).set_real(BZY, 0).set_real(BDY, 0);
  entries.push_back(with_extra_data(variable, {{1, {0, 1, 3, 6}}, {2, {-10, -5, 5}}}));
  return entries;
}

FixtureFile forecast_header() {
  // Each input and the whole file use this same header, so the header the merge takes from its
  // first input matches that of the file it is compared with.
  FixtureFile file;
  file.set_fixhd(FIXHD_CALENDAR, 1)
      .set_fixhd(FIXHD_REF_YEAR, 2024)
      .set_fixhd(FIXHD_REF_MONTH, 6)
      .set_fixhd(FIXHD_REF_DAY, 1);
  return file;
}

TEST(MergeConversion, TheCfOutputOfAMergeIsTheCfOutputOfTheOneFileOfEveryInputsEntries) {
  // Six hours, more than the merge keeps open, so inputs are opened again
  // for their extra data; model forms among them.
  constexpr int kHours = 6;
  constexpr const char* kHistory = "talvern merge";
  MergeRun run;
  std::vector<std::string> inputs;
  FixtureFile whole = forecast_header();
  for (int hour = 1; hour <= kHours; ++hour) {
    FixtureFile file = forecast_header();
    for (const FixtureEntry& e : forecast_hour(hour)) {
      file.add(e);
      // Both files get the entries in the same order, hour by hour, so the whole file is the
      // merge's inputs laid end to end.
      whole.add(e);
    }
    const std::string path = run.dir.file("hour" + std::to_string(hour));
    if (hour == 2) {
      fixture::write_model_form(file, path, fields_form(8, true), {}, encoders());
    } else if (hour == 3) {
      fixture::write_model_form(file, path, fields_form(4, false), {}, encoders());
    } else {
      fixture::write_fixture(file, path);
    }
    inputs.push_back(path);
  }
  talvern_options options;
  testing_support::exported_options_init()(&options);
  options.cf = 1;
  options.history = kHistory;
  const std::string merged_path = run.dir.file("merged.nc");
  const Outcome merged = run.merge(inputs, merged_path, 0, false, &options);
  ASSERT_EQ(merged.result, 0) << merged.messages;
  const std::string one = fixture::write_fixture(whole, run.dir.file("whole"));
  const std::string one_path = run.dir.file("whole.nc");
  int status = -1;
  const std::string messages = testing_support::capture_stderr([&] {
    // The same options can serve here because MergeRun::merge worked on a copy: they hold no input
    // list, and a call with both a list and an input path would be refused.
    status = testing_support::exported_talvern_convert()(
        one.c_str(), one_path.c_str(), run.xml.c_str(), run.globals.c_str(), 0, &options);
  });
  ASSERT_EQ(status, 0) << messages;
  EXPECT_EQ(merged.messages, messages);

  // What the headers mean, over every hour.
  const nc_read::NcIn in(merged_path);
  ASSERT_TRUE(in.ok());
  std::vector<double> hours;
  for (int hour = 1; hour <= kHours; ++hour) hours.push_back(hour);
  struct Coordinate {
    const char* variable;
    const char* attribute;
    const char* text;
  };
  const Coordinate texts[] = {
      {"z0", "standard_name", "height"},
      {"z1", "long_name", "pseudo_level"},
      {"z2", "standard_name", "atmosphere_hybrid_height_coordinate"},
      {"model_level_number2", "standard_name", "model_level_number"},
      {"pressure2", "standard_name", "air_pressure"},
      {"forecast_period0", "units", "hours"},
      {"forecast_reference_time0", "units", "days since 2024-06-01 00:00:00"},
  };
  for (const Coordinate& c : texts) {
    SCOPED_TRACE(c.variable);
    ASSERT_TRUE(in.has_variable(c.variable));
    EXPECT_EQ(in.text_attribute(c.variable, c.attribute), c.text);
  }
  EXPECT_EQ(in.floats("z0"), std::vector<float>{1.5f});
  EXPECT_EQ(in.floats("z1"), (std::vector<float>{4, 8}));
  EXPECT_EQ(in.ints("model_level_number2"), (std::vector<int>{1, 2}));
  EXPECT_EQ(in.doubles("pressure2"), (std::vector<double>{10, 500, 1000}));
  EXPECT_EQ(in.doubles("longitude3"), (std::vector<double>{0, 1, 3, 6}));
  EXPECT_EQ(in.doubles("latitude3"), (std::vector<double>{-10, -5, 5}));
  EXPECT_EQ(in.doubles("forecast_period0"), hours);
  // The data time is the same in all six hours, so one value remains, and it is 0 because the
  // units count from that very time. The forecast period keeps one value an hour, 1 to 6.
  EXPECT_EQ(in.doubles("forecast_reference_time0"), std::vector<double>{0});
  EXPECT_EQ(in.dimension_length("time0"), static_cast<std::size_t>(kHours));

  // And byte for byte the conversion of the one file.
  const std::string want = testing_support::without_conversion_time(read_text(one_path), kHistory);
  const std::string got =
      testing_support::without_conversion_time(read_text(merged_path), kHistory);
  ASSERT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want) << "the merged output differs from the one file's";

  const std::string checker = TALVERN_CF_CHECKER;
  // The checks above have all run by now, so a machine without the checker skips just the part
  // that follows.
  if (!testing_support::file_exists(checker)) return;
  std::string report;
  // The quotes keep a path with spaces in one piece, and the error stream is joined to the output
  // so that a checker that fails to start leaves its reason in the report.
  FILE* pipe = popen(("'" + checker + "' -v 1.8 '" + merged_path + "' 2>&1").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) report.append(buffer, n);
  pclose(pipe);
  // The verdict is read from the text of the report and not from the exit status, so a checker
  // that stops before its summary fails the test too.
  EXPECT_NE(report.find("ERRORS detected: 0"), std::string::npos) << report;
  EXPECT_NE(report.find("WARNINGS given: 0"), std::string::npos) << report;
}

}  // namespace
}  // namespace tv
