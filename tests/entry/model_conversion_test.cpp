// Converting the forms the model writes: each form of one fixture gives,
// byte for byte, what talvern writes for the library's own form of it; the
// forms that cannot be read are refused with their own line and no output.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "form/lookup_words.h"
#include "tests/support/exported_talvern.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/model_form_writer.h"
#include "tests/support/test_files.h"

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

// The 14 by 16 grid gives 224 points. The byte counts in the PP rows of kRefusals (1472 and 2336)
// are worked out from it, so a new grid size needs new messages there. It must also stay large
// enough for packing mode 2, which refuses the 6 by 6 grid used further down.
constexpr std::int32_t kRows = 14;
constexpr std::int32_t kColumns = 16;
// This is -2^30, which a float holds exactly, so it can pass through the forms without rounding.
constexpr float kMissing = -1073741824.0f;

// Row plus column modulo 3 draws diagonal stripes, so land and sea alternate within each row.
// Point 0 is sea (0 + 0), point 1 is land (0 + 1), and point 18, at row 1 and column 2, is sea
// again. Over the 224 points this makes 149 land and 75 sea, so a mix-up of the two kinds also
// changes the number of stored values.
bool is_land(std::size_t i) {
  return (i / kColumns + i % kColumns) % 3 != 0;
}

// Fields of every kind the forms store differently: reals on two levels,
// integers, a logical land-sea mask, fields kept at land and at sea points
// only, and one in CRAY 32-bit; two unused entries declared after them.
FixtureFile mixed_fixture() {
  // The order of the entries is part of the contract. Indices 0 and 1 are the reals, 2 the
  // integers, 3 the mask, 4 the land field, 5 the sea field and 6 the CRAY field. The packing maps
  // and the tests that reach for entries[3] use these indices, while messages count fields from 1,
  // so index 4 is "field 5".
  FixtureFile file;
  const std::size_t points = static_cast<std::size_t>(kRows * kColumns);
  for (float level : {1000.0f, 850.0f}) {
    FixtureEntry e = fixture::make_entry(kRows, kColumns);
    e.set_real(BLEV, level);
    std::vector<float> values(points);
    // The steps are eighths on a base of 210 (level 1000) or 208.5 (level 850), which a float
    // represents exactly. The level is part of the value, so two swapped levels give different
    // data.
    for (std::size_t i = 0; i < points; ++i) values[i] = 200.0f + level / 100 + 0.125f * i;
    file.add(e.values(values));
  }
  FixtureEntry integers = fixture::make_entry(kRows, kColumns, 33001, 0);
  integers.set(LBUSER1, 2);
  std::vector<std::int32_t> counts(points);
  // The cast comes before the subtraction because i is unsigned: i * 7 - 300 would wrap for small
  // i. The values run from -300 to 1261, so negative integers, whose sign must survive the change
  // of word size, are covered.
  for (std::size_t i = 0; i < points; ++i) counts[i] = static_cast<std::int32_t>(i * 7) - 300;
  file.add(integers.int_values(counts));

  FixtureEntry mask = fixture::make_entry(kRows, kColumns, 30, 395);
  mask.set(LBUSER1, 3).set(LBUSER7, 1).set(LBTIM, 0).set(LBVC, 129);
  std::vector<std::int32_t> land(points);
  // The mask comes from the same is_land that shapes the two compressed fields below. Were they to
  // differ, compression would drop real values and the expanded field could no longer equal the
  // narrow form.
  for (std::size_t i = 0; i < points; ++i) land[i] = is_land(i) ? 1 : 0;
  file.add(mask.int_values(land));

  // True comes first, which puts the land field at index 4 and the sea field at index 5, as
  // kMixedPacking expects.
  for (bool at_land : {true, false}) {
    FixtureEntry e = fixture::make_entry(kRows, kColumns, at_land ? 8223 : 507, 122);
    e.set(LBUSER7, 1);
    std::vector<float> values(points);
    for (std::size_t i = 0; i < points; ++i) {
      // A point of the other kind holds the missing value, so dropping it on compression loses
      // nothing. Point 1 is land: it is 0.25 in the land field and missing in the sea field.
      values[i] = is_land(i) == at_land ? 0.25f * static_cast<float>(i) : kMissing;
    }
    file.add(e.values(values));
  }

  FixtureEntry cray = fixture::make_entry(kRows, kColumns, 1201, 0);
  std::vector<float> fluxes(points);
  // Reciprocals such as 1/3 fill the whole fraction of a float, so a conversion that loses low
  // bits shows up in the byte comparison.
  for (std::size_t i = 0; i < points; ++i) fluxes[i] = 1.0f / (1.0f + static_cast<float>(i));
  file.add(cray.values(fluxes));
  file.declared_extra_entries = 2;
  return file;
}

// The keys are zero-based entry indices in mixed_fixture: the land field, the sea field and the
// reciprocals. Inserting an entry before them means shifting these keys too.
const std::map<std::size_t, Packing> kMixedPacking = {
    {4, Packing::land}, {5, Packing::sea_cray32}, {6, Packing::cray32}};

// There are seven fields-file forms and eight PP forms, fifteen in all. Each form's name becomes a
// file name in the test that loops over them, so a new form needs a name of its own from
// form_name.
std::vector<ModelForm> all_forms() {
  std::vector<ModelForm> forms;
  for (int ws : {8, 4}) {
    for (bool be : {true, false}) forms.push_back(model_form(ModelForm::fields_file, ws, be));
  }
  ModelForm ieee = model_form(ModelForm::fields_file, 4, true);
  ieee.ieee = true;
  forms.push_back(ieee);
  // This form needs a packing map without CRAY 32-bit data. The test that loops over the forms
  // picks that map by looking at zero_lbegin.
  ModelForm running = model_form(ModelForm::fields_file, 8, true);
  running.zero_lbegin = true;
  forms.push_back(running);
  ModelForm own = model_form(ModelForm::fields_file, 4, false);
  own.format_version = -32768;  // the library's own words, with packed entries
  forms.push_back(own);
  for (int ws : {4, 8}) {
    // The size of the PP record markers varies independently of the word size, so 4-byte words
    // also occur between 8-byte markers and the reverse.
    for (int marker : {4, 8}) {
      for (bool be : {true, false}) forms.push_back(model_form(ModelForm::pp_file, ws, be, marker));
    }
  }
  return forms;
}

// Side files whose metadata and globals both reach the output.
constexpr const char* kXml =
    "<metadata><levels><level type=\"8\"><units>hPa</units></level></levels><variables/>"
    "</metadata>\n";
constexpr const char* kGlobals = "title string 1 forms\n";

TEST(ModelConversion, EveryFormGivesTheBytesOfItsNarrowForm) {
  const SideFiles side(kXml, kGlobals);
  const FixtureFile file = mixed_fixture();
  // The narrow file is written once and converted again for each mode. It is the reference: every
  // other form of the same fixture has to lead to the same output.
  const std::string narrow = fixture::write_fixture(file, side.dir.file("narrow.pp"));
  // LBEGIN 0 steps over LBLREC file words, which CRAY 32-bit does not fill.
  const std::map<std::size_t, Packing> running_packing = {{4, Packing::land}, {5, Packing::sea}};
  for (int mode : {0, 1, 2}) {
    ASSERT_EQ(testing_support::run_talvern(narrow, side.xml, side.globals, mode).result, 0);
    // talvern writes beside its input, to the same path in each mode, so the bytes are taken into
    // memory before the next mode runs.
    const std::vector<unsigned char> expected = testing_support::read_bytes(narrow + ".nc");
    // Without this check, two empty results would compare equal and the test would pass with
    // nothing converted.
    ASSERT_FALSE(expected.empty());
    for (const ModelForm& f : all_forms()) {
      const std::string name = fixture::form_name(f) + " mode " + std::to_string(mode);
      const std::string input = side.dir.file(fixture::form_name(f));
      fixture::write_model_form(file, input, f, f.zero_lbegin ? running_packing : kMixedPacking);
      const std::string output = input + ".out.nc";
      const RunOutcome outcome = run_convert(input, output, side.xml, side.globals, mode);
      EXPECT_EQ(outcome.result, 0) << name;
      // An exact empty string also rules out warnings, not just errors.
      EXPECT_EQ(outcome.messages, "") << name;
      // Comparing inside EXPECT_TRUE keeps a failure to the name of the form and mode instead of
      // printing bytes from both vectors.
      EXPECT_TRUE(testing_support::read_bytes(output) == expected) << name;
      // The path does not contain the mode, so the next mode writes to the same place. Removing
      // the file keeps a run that writes nothing from being compared with an earlier output.
      std::remove(output.c_str());
    }
  }
}

TEST(ModelConversion, OutputPathDefaultsToTheInputFollowedByNc) {
  const SideFiles side(kXml, kGlobals);
  const std::string input = side.dir.file("run.pp");
  fixture::write_model_form(mixed_fixture(), input, model_form(ModelForm::pp_file, 4, true),
                            kMixedPacking);
  const auto talvern_convert = testing_support::exported_talvern_convert();
  // The function is reached through a pointer, so the test has to stop here if there is none;
  // going on would call through null.
  ASSERT_NE(talvern_convert, nullptr);
  // The null second argument stands in the place of the output path, which is what makes the
  // default name apply.
  EXPECT_EQ(
      talvern_convert(input.c_str(), nullptr, side.xml.c_str(), side.globals.c_str(), 0, nullptr),
      0);
  EXPECT_TRUE(testing_support::file_exists(input + ".nc"));
}

TEST(ModelConversion, LandMaskFromAnotherFile) {
  const SideFiles side(kXml, kGlobals);
  FixtureFile file = mixed_fixture();
  // The mask file holds the mask alone; the input has none of its own.
  FixtureFile mask_file;
  // Index 3 is the mask entry of mixed_fixture.
  mask_file.add(file.entries[3]);
  const std::string mask = side.dir.file("mask.ff");
  fixture::write_model_form(mask_file, mask, model_form(ModelForm::fields_file, 8, true));
  const std::string input = side.dir.file("run.ff");
  fixture::write_model_form(file, input, model_form(ModelForm::fields_file, 8, false),
                            kMixedPacking);
  // Written with the mask, then the mask's STASH code changed in the input.
  FixtureFile without = file;
  // With another code the entry stays in the file as an ordinary field but no longer serves as the
  // mask, so the field numbers do not move and the compressed land field is still field 5.
  without.entries[3].override_word(LBUSER4, 31);
  fixture::write_model_form(without, input, model_form(ModelForm::fields_file, 8, false),
                            {{4, Packing::land}, {5, Packing::sea}});
  // The reference is made from the changed fixture too, so its entry 3 carries the same code as
  // the input's. Using the unchanged fixture would make the outputs differ for a reason unrelated
  // to the mask.
  const std::string narrow = fixture::write_fixture(without, side.dir.file("narrow.pp"));
  ASSERT_EQ(testing_support::run_talvern(narrow, side.xml, side.globals, 0).result, 0);

  // The first run passes no mask file. Field 5 is the first compressed field in the file, so it is
  // the one named.
  const RunOutcome refused = run_convert(input, input + ".nc", side.xml, side.globals, 0);
  EXPECT_EQ(refused.result, 1);
  EXPECT_EQ(refused.messages, "Error: Input file: " + input +
                                  " field 5 is land/sea-compressed and there is no land-sea mask "
                                  "to expand it.\n");
  // This also prepares the next step: since no output exists yet, the file compared at the end
  // must come from the run with the mask.
  EXPECT_FALSE(testing_support::file_exists(input + ".nc"));

  // The input is unchanged from the refused run; the last argument, the mask file, is the one
  // difference.
  const RunOutcome outcome =
      run_convert(input, input + ".nc", side.xml, side.globals, 0, mask.c_str());
  EXPECT_EQ(outcome.result, 0) << outcome.messages;
  EXPECT_TRUE(testing_support::read_bytes(input + ".nc") ==
              testing_support::read_bytes(narrow + ".nc"));
}

TEST(ModelConversion, AMaskWithMorePointsThanTheFieldHoldsIsNamed) {
  const SideFiles side(kXml, kGlobals);
  FixtureFile file = mixed_fixture();
  FixtureFile without = file;
  without.entries[3].override_word(LBUSER4, 31);
  const std::string input = side.dir.file("run.ff");
  fixture::write_model_form(without, input, model_form(ModelForm::fields_file, 8, false),
                            {{4, Packing::land}, {5, Packing::sea}});
  // Every point of this mask is land: more than field 5 stores values for.
  FixtureFile mask_file;
  const std::int32_t rows = file.entries[3].get(LBROW), columns = file.entries[3].get(LBNPT);
  // The entry is copied before its values are replaced, so the fixture's own mask stays as it was.
  // All 224 points become land, while is_land marks 149, so field 5 cannot supply a value for each
  // land point.
  mask_file.add(FixtureEntry(file.entries[3])
                    .values(std::vector<float>(static_cast<std::size_t>(rows * columns), 1.0f)));
  const std::string mask = side.dir.file("mask.ff");
  fixture::write_model_form(mask_file, mask, model_form(ModelForm::fields_file, 8, true));

  const RunOutcome refused =
      run_convert(input, input + ".nc", side.xml, side.globals, 0, mask.c_str());
  EXPECT_EQ(refused.result, 1);
  // The message is checked in two parts so that the number of stored values between them stays
  // open. The count of land points, 224, is fixed by the closing part.
  const std::string opening = "Error: Input file: " + input + " field 5 holds ";
  const std::string closing = " values, fewer than the " + std::to_string(rows * columns) +
                              " land points of its land-sea mask.\n";
  // Searching backwards from position 0 can match at the very start alone, so this tests that the
  // message begins with the opening.
  EXPECT_EQ(refused.messages.rfind(opening, 0), 0u) << refused.messages;
  EXPECT_NE(refused.messages.find(closing), std::string::npos) << refused.messages;
  EXPECT_FALSE(testing_support::file_exists(input + ".nc"));
}

// ---------------------------------------------------------------------------
// Refusals

// A two-field 64-bit big-endian fields file, or the form a row chooses.
FixtureFile small_fixture() {
  FixtureFile file;
  file.add(fixture::make_entry(kRows, kColumns));
  // A second entry lets a row damage either one, which shows that messages give the right field
  // number: entries[1] is reported as "field 2".
  file.add(fixture::make_entry(kRows, kColumns, 16202, 1));
  return file;
}

// Sets the ws-byte big-endian word at byte offset.
void put_be(std::vector<unsigned char>& bytes, std::size_t offset, std::uint64_t value, int ws) {
  // The first byte gets the highest bits. With ws 4 and value 257 the shifts are 24, 16, 8 and 0,
  // giving the bytes 0, 0, 1, 1. The caller must see that offset + ws lies within the vector, as
  // nothing is checked or resized here.
  for (int i = 0; i < ws; ++i) {
    bytes[offset + static_cast<std::size_t>(i)] =
        static_cast<unsigned char>(value >> ((ws - 1 - i) * 8));
  }
}

// Byte offset of lookup word w of entry k in a 64-bit fixture fields file
// without constants.
std::size_t lookup_offset(std::size_t k, int w) {
  // k counts from 0 and w from 1, as the header word names do. With a 256-word fixed header and
  // 64-word entries, word 1 of entry 1 lies at (256 + 64 + 0) * 8 = 2560. The factor 8 ties this
  // to the forms made by ff64.
  return (kFixedHeaderWords + k * kLookupEntryWords + static_cast<std::size_t>(w - 1)) * 8;
}

// 4096 bytes that begin with the magic bytes of another format.
std::vector<unsigned char> with_start(const char* magic, std::size_t length) {
  // The rest stays zero, so the leading bytes alone identify the format. The length must not
  // exceed 4096, and it leaves out the literal's terminating null.
  std::vector<unsigned char> bytes(4096, 0);
  std::memcpy(bytes.data(), magic, length);
  return bytes;
}

struct RefusalCase {
  const char* name;
  // A plain function pointer is enough because the lambdas capture nothing. The bytes are built
  // when the test reaches the row, not while static objects are initialised.
  std::vector<unsigned char> (*input)();
  // The test puts the path before this text and a newline after it and compares the whole, so a
  // row must contain the full wording with its final stop.
  const char* message;  // after "Error: Input file: PATH "
};

// Eight-byte big-endian words are what put_be with ws 8 and lookup_offset assume, so rows that
// patch bytes by those two must start from this form.
std::vector<unsigned char> ff64(const FixtureFile& file,
                                const std::map<std::size_t, Packing>& packing = {}) {
  return fixture::model_form_bytes(file, model_form(ModelForm::fields_file, 8, true), packing);
}

// The LBPACK rows depend on its decimal digits: units give the packing, tens the compression,
// hundreds the kind of points kept and thousands the number format. The first name appears again
// lower down for a file that starts with GRIB bytes; names serve failure output alone and need not
// be unique.
const RefusalCase kRefusals[] = {
    {"GRIB",
     [] {
       FixtureFile f = small_fixture();
       f.entries[1].override_word(LBPACK, 3);
       return ff64(f);
     },
     "field 2 is GRIB-packed, which cannot be read."},
    {"field-index compression",
     [] {
       FixtureFile f = small_fixture();
       f.entries[0].override_word(LBPACK, 10);
       return ff64(f);
     },
     "field 1 has field-index compression, which cannot be read."},
    {"IBM numbers, even in the library's own words",
     [] {
       FixtureFile f = small_fixture();
       f.entries[1].override_word(LBPACK, 1000);
       // The inner lambda is called on the spot to build the form within the argument. Its version
       // of -32768 marks the library's own words, so the row shows that this form does not get
       // round the check on packing codes.
       return fixture::model_form_bytes(f, [] {
         ModelForm own = model_form(ModelForm::fields_file, 4, false);
         own.format_version = -32768;
         return own;
       }());
     },
     "field 2 has packing code 1000, which cannot be read."},
    {"packing digit 5",
     [] {
       FixtureFile f = small_fixture();
       f.entries[0].override_word(LBPACK, 5);
       return ff64(f);
     },
     "field 1 has packing code 5, which cannot be read."},
    {"compression definition without compression",
     [] {
       FixtureFile f = small_fixture();
       f.entries[0].override_word(LBPACK, 100);
       return ff64(f);
     },
     "field 1 has packing code 100, which cannot be read."},
    {"a digit above the number format",
     [] {
       FixtureFile f = small_fixture();
       f.entries[0].override_word(LBPACK, 10000);
       return ff64(f);
     },
     "field 1 has packing code 10000, which cannot be read."},
    {"CRAY 32-bit integers",
     [] {
       FixtureFile f = small_fixture();
       // The type is set on index 1 and the packing map names the same index. Either alone would
       // be accepted; it is the pair that is refused.
       f.entries[1].set(LBUSER1, 2);
       return ff64(f, {{1, Packing::cray32}});
     },
     "field 2 is an integer or logical field stored packed or compressed, which cannot be read."},
    {"land/sea-compressed WGDOS",
     [] {
       FixtureFile f = small_fixture();
       // Read by digits, 121 is WGDOS packing (1), compression by mask (2) and land points (1).
       f.entries[1].override_word(LBPACK, 121);
       return ff64(f);
     },
     "field 2 is land/sea-compressed WGDOS or run-length data, which cannot be read."},
    {"land/sea-compressed without a mask",
     [] {
       FixtureFile f = small_fixture();
       // 120 is the same compression without WGDOS packing, so it gets past the check on codes.
       // Neither entry of the small fixture is a land-sea mask, and the refusal comes from that.
       f.entries[0].override_word(LBPACK, 120);
       return ff64(f);
     },
     "field 1 is land/sea-compressed and there is no land-sea mask to expand it."},
    {"boundary conditions", [] { return ff64(small_fixture().set_fixhd(FIXHD_DATASET_TYPE, 5)); },
     "is a boundary-condition file, which cannot be read."},
    {"fixed-header word beyond 32 bits",
     [] {
       std::vector<unsigned char> bytes = ff64(small_fixture());
       // The value has its one set bit above the low 32, so a reader that merely cut the word down
       // would see a harmless 0. The values 2^40 and 2^35 in the next two rows work the same way.
       // Offset 11 * 8 is the twelfth word.
       put_be(bytes, 11 * 8, std::uint64_t{1} << 33, 8);
       return bytes;
     },
     "has a header word outside the 32-bit range."},
    {"lookup word beyond 32 bits",
     [] {
       std::vector<unsigned char> bytes = ff64(small_fixture());
       put_be(bytes, lookup_offset(1, LBUSER5), std::uint64_t{1} << 40, 8);
       return bytes;
     },
     "field 2 has a lookup word outside the 32-bit range."},
    {"integer data beyond 32 bits",
     [] {
       FixtureFile f = small_fixture();
       f.entries[1].set(LBUSER1, 2);
       std::vector<unsigned char> bytes = ff64(f);
       // The last value of the last field.
       put_be(bytes, bytes.size() - 8, std::uint64_t{1} << 35, 8);
       return bytes;
     },
     "field 2 has an integer value outside the 32-bit range."},
    {"unpacked data cut short",
     [] {
       std::vector<unsigned char> bytes = ff64(small_fixture());
       // Dropping one 8-byte word leaves field 2 with 223 of its 224 values. The headers are
       // whole, so the message speaks of the grid and not of a file cut short.
       bytes.resize(bytes.size() - 8);
       return bytes;
     },
     "field 2 holds fewer values than its grid."},
    {"PP markers of the second record disagree",
     [] {
       std::vector<unsigned char> bytes =
           fixture::model_form_bytes(small_fixture(), model_form(ModelForm::pp_file, 4, true));
       // Field 1: header record 264 bytes, data record 8 + 4 x 224 bytes;
       // field 2's header record's trailing marker.
       const std::size_t second = 264 + 8 + 4 * kRows * kColumns;
       // From the start of field 2's header record, 4 bytes of leading marker and 256 bytes of
       // header lead to the trailing marker. 257 there no longer matches the leading 256.
       put_be(bytes, second + 4 + 256, 257, 4);
       return bytes;
     },
     "field 2 has PP record markers that disagree."},
    {"PP whose first marker alone is byte-swapped",
     [] {
       std::vector<unsigned char> bytes =
           fixture::model_form_bytes(small_fixture(), model_form(ModelForm::pp_file, 4, true));
       // The correct marker is 256, or 0x00000100; with its bytes reversed it is 0x00010000. The
       // rest of the file stays big-endian, so the form must still be recognised as PP for the
       // message to name field 1.
       put_be(bytes, 0, 0x00010000, 4);
       return bytes;
     },
     "field 1 has PP record markers that disagree."},
    {"no form at all", [] { return std::vector<unsigned char>(4096, 0x01); },
     "is not a valid UM file."},
    // What an input that is no UM file is, by its first bytes.
    {"empty", [] { return std::vector<unsigned char>(); }, "is empty, not a UM file."},
    {"text", [] { return std::vector<unsigned char>(4096, 0x5A); },
     "is a text file, not a UM file."},
    {"netCDF", [] { return with_start("CDF\x01", 4); }, "is a netCDF file, not a UM file."},
    {"netCDF 64-bit offset", [] { return with_start("CDF\x02", 4); },
     "is a netCDF file, not a UM file."},
    {"HDF5", [] { return with_start("\x89HDF\r\n\x1a\n", 8); },
     "is an HDF5 (netCDF-4) file, not a UM file."},
    {"GRIB", [] { return with_start("GRIB", 4); }, "is a GRIB file, not a UM file."},
    {"fields file cut in its fixed header",
     [] {
       std::vector<unsigned char> bytes = ff64(small_fixture());
       // 1000 bytes end inside the fixed header, which takes 256 words of 8 bytes, or 2048.
       bytes.resize(1000);
       return bytes;
     },
     "is a UM fields file cut short: it ends after 1000 bytes, where its fixed header needs "
     "2048."},
    {"fields file cut in its lookup table",
     [] {
       std::vector<unsigned char> bytes = ff64(small_fixture());
       bytes.resize(2048 + 64 * 8);  // the fixed header and one of two entries
       return bytes;
     },
     "is a UM fields file cut short: it ends after 2560 bytes, where its lookup table needs "
     "3072."},
    {"own form cut in its lookup table",
     [] {
       // The temporary directory lives until the end of this whole statement, so the file is read
       // before the directory object is destroyed. Splitting the statement would end its life
       // before the read.
       std::vector<unsigned char> bytes = testing_support::read_bytes(
           fixture::write_fixture(small_fixture(), TempDir().file("own.pp")));
       // The words are 4 bytes here, so the header takes 1024 bytes and each entry 256. One entry
       // leaves 1280 bytes where two need 1536.
       bytes.resize(1024 + 64 * 4);
       return bytes;
     },
     "is a UM fields file cut short: it ends after 1280 bytes, where its lookup table needs "
     "1536."},
    {"PP file cut in its first record",
     [] {
       std::vector<unsigned char> bytes =
           fixture::model_form_bytes(small_fixture(), model_form(ModelForm::pp_file, 4, true));
       // The first header record takes 264 bytes: 256 for 64 words and 4 for each marker.
       bytes.resize(100);
       return bytes;
     },
     "is a UM PP file cut short: it ends after 100 bytes, where its first field needs 264."},
    {"PP file cut in the data of its second field",
     [] {
       std::vector<unsigned char> bytes =
           fixture::model_form_bytes(small_fixture(), model_form(ModelForm::pp_file, 4, true));
       // Field 1: 264 + 8 + 4 x 224 bytes; field 2's header record 264, then
       // its data record's marker.
       bytes.resize(264 + 8 + 4 * kRows * kColumns + 264 + 40);
       return bytes;
     },
     "is a UM PP file cut short: it ends after 1472 bytes, where its field 2 needs 2336."},
};

TEST(ModelConversion, RefusalsNameTheFileAndWriteNothing) {
  const SideFiles side(kXml, kGlobals);
  for (const RefusalCase& c : kRefusals) {
    // All the rows share this path, so each row overwrites the input of the one before.
    const std::string input = side.dir.file("refused.ff");
    testing_support::write_bytes(input, c.input());
    const std::string output = input + ".nc";
    const RunOutcome outcome = run_convert(input, output, side.xml, side.globals, 0);
    EXPECT_EQ(outcome.result, 1) << c.name;
    EXPECT_EQ(outcome.messages, "Error: Input file: " + input + " " + c.message + "\n") << c.name;
    EXPECT_FALSE(testing_support::file_exists(output)) << c.name;
    // A case that wrongly writes an output fails by itself; removing the file keeps the rows after
    // it from failing as well.
    std::remove(output.c_str());
  }
}

// A missing input's line names the system's reason; talvern's own line is
// the one it always wrote.
TEST(ModelConversion, AnInputThatCannotBeReachedIsNamedWithTheSystemsReason) {
  const SideFiles side(kXml, kGlobals);
  // Because "plain" is a regular file, opening "plain/run.pp" fails with "Not a directory" instead
  // of a missing file. The path "gone.pp" is simply not created.
  testing_support::write_text(side.dir.file("plain"), "a file, not a directory\n");
  const struct {
    std::string input;
    const char* reason;
  } cases[] = {{side.dir.file("gone.pp"), "No such file or directory"},
               {side.dir.file("plain/run.pp"), "Not a directory"}};
  for (const auto& c : cases) {
    const RunOutcome outcome = run_convert(c.input, c.input + ".nc", side.xml, side.globals, 0);
    EXPECT_EQ(outcome.result, 1) << c.input;
    EXPECT_EQ(outcome.messages,
              "Error: Input file: " + c.input + " cannot be read: " + c.reason + ".\n");
    // The same path is given to talvern as well, whose line does not tell the two reasons apart.
    EXPECT_EQ(testing_support::run_talvern(c.input, side.xml, side.globals, 0).messages,
              "file : " + c.input + " does not exist\n");
  }
}

TEST(ModelConversion, RewrittenFormIsJudgedAsTalvernJudgesItsOwn) {
  const SideFiles side(kXml, kGlobals);
  // A 64-bit file whose first entry is not in use: no message, result 1.
  FixtureFile empty = small_fixture();
  empty.entries[0].set(LBFC, -99);
  const std::string input = side.dir.file("empty.ff");
  testing_support::write_bytes(input, ff64(empty));
  RunOutcome outcome = run_convert(input, input + ".nc", side.xml, side.globals, 0);
  EXPECT_EQ(outcome.result, 1);
  EXPECT_EQ(outcome.messages, "");
  // A vertical coordinate type outside the library's test.
  testing_support::write_bytes(input, ff64(small_fixture().set_fixhd(FIXHD_VERT_COORD_TYPE, 7)));
  outcome = run_convert(input, input + ".nc", side.xml, side.globals, 0);
  EXPECT_EQ(outcome.messages, "Error: Input file: " + input + " is not a valid UM file.\n");
  // A grid too small for mode 2, with the library's line.
  FixtureFile small;
  small.add(fixture::make_entry(6, 6));
  testing_support::write_bytes(input, ff64(small));
  outcome = run_convert(input, input + ".nc", side.xml, side.globals, 2);
  EXPECT_EQ(outcome.messages,
            "Error: Input file: " + input + " has a grid too small for packing mode 2.\n");
  // The three runs share one input path and so one output path; this single check at the end
  // covers them all.
  EXPECT_FALSE(testing_support::file_exists(input + ".nc"));
}

// Fields of the model's forms whose header marks them as not written (LBREL
// neither 2 nor 3) are left out with one warning each: the output is that of
// the file without them. An unwritten field's other words are not judged (its
// LBPACK here would refuse the file). The library's own form defines no
// header release: there every field in use is converted, as talvern does.
TEST(ModelConversion, FieldsMarkedAsNotWrittenAreSkippedWithAWarningEach) {
  const SideFiles side(kXml, kGlobals);
  FixtureFile written;
  written.add(fixture::make_entry(kRows, kColumns));
  written.add(fixture::make_entry(kRows, kColumns, 16202, 1).set(LBREL, 2));
  const std::string expected_input = fixture::write_fixture(written, side.dir.file("written.pp"));
  ASSERT_EQ(testing_support::run_talvern(expected_input, side.xml, side.globals, 0).result, 0);
  const std::vector<unsigned char> expected = testing_support::read_bytes(expected_input + ".nc");

  struct Unwritten {
    std::size_t before;  // its place among the written entries
    std::int32_t release;
  };
  // The places 0, 1 and 2 put an unwritten field before, between and after the two written ones,
  // each with another LBREL that is neither 2 nor 3.
  const Unwritten unwritten[] = {{0, 0}, {1, -99}, {2, 1}};
  FixtureFile file;
  std::vector<std::pair<std::size_t, std::int32_t>> skipped;  // field number, LBREL
  std::size_t next = 0;
  // The loop runs one step past the last written entry, or the unwritten field placed at the end
  // would not be added. The file becomes unwritten, written, unwritten, written, unwritten.
  for (std::size_t k = 0; k <= written.entries.size(); ++k) {
    for (const Unwritten& u : unwritten) {
      if (u.before != k) continue;
      FixtureEntry e = fixture::make_entry(kRows, kColumns, 3236, 16);
      file.add(e.set(LBREL, u.release).set(LBPACK, -99));
      // The entry has already been added, so the size is its field number counted from 1. The
      // pairs come out as (1, 0), (3, -99) and (5, 1).
      skipped.emplace_back(file.entries.size(), u.release);
    }
    if (next < written.entries.size()) file.add(written.entries[next++]);
  }

  const ModelForm forms[] = {model_form(ModelForm::fields_file, 4, true),
                             model_form(ModelForm::fields_file, 8, true),
                             model_form(ModelForm::pp_file, 4, true)};
  for (const ModelForm& f : forms) {
    const std::string name = fixture::form_name(f);
    const std::string input = side.dir.file(name);
    fixture::write_model_form(file, input, f, {});
    const RunOutcome outcome = run_convert(input, input + ".nc", side.xml, side.globals, 0);
    EXPECT_EQ(outcome.result, 0) << name << ": " << outcome.messages;
    std::string lines;
    // The warnings are expected in file order and compared as one string, so a missing, repeated
    // or reordered line fails. The numbers count the skipped fields too.
    for (const auto& [field, release] : skipped) {
      lines += "talvern: warning: " + input + " field " + std::to_string(field) +
               " is marked as not written (LBREL " + std::to_string(release) +
               ") and is skipped.\n";
    }
    EXPECT_EQ(outcome.messages, lines) << name;
    EXPECT_TRUE(testing_support::read_bytes(input + ".nc") == expected) << name;
  }

  // The library's own form is read as talvern reads it: every entry in use,
  // whatever its LBREL, and the LBPACK of the unwritten fields refuses it.
  const std::string own = fixture::write_fixture(file, side.dir.file("own.pp"));
  EXPECT_EQ(testing_support::run_talvern(own, side.xml, side.globals, 0).result, 1)
      << "talvern refuses the LBPACK of the unwritten fields";
  EXPECT_EQ(run_convert(own, own + ".nc", side.xml, side.globals, 0).result, 1);
  FixtureFile plain = file;
  // With LBPACK cleared, nothing but LBREL still sets the unwritten fields apart, so the next runs
  // show how the library's own form treats that word.
  for (FixtureEntry& e : plain.entries) e.set(LBPACK, 0);
  fixture::write_fixture(plain, own);
  ASSERT_EQ(testing_support::run_talvern(own, side.xml, side.globals, 0).result, 0);
  const std::vector<unsigned char> all = testing_support::read_bytes(own + ".nc");
  // A difference shows that the unwritten fields did reach talvern's output. If it equalled the
  // two-field output, the comparison below would say nothing about LBREL.
  EXPECT_FALSE(all == expected);
  // run_convert writes to the same path that talvern used, which is why talvern's bytes were read
  // beforehand.
  const RunOutcome own_outcome = run_convert(own, own + ".nc", side.xml, side.globals, 0);
  EXPECT_EQ(own_outcome.result, 0);
  EXPECT_EQ(own_outcome.messages, "");
  EXPECT_TRUE(testing_support::read_bytes(own + ".nc") == all);

  // Nothing written: the file is refused with its line.
  FixtureFile none;
  // The only field has LBREL 0, so skipping it would leave nothing to convert. The single refusal
  // line takes the place of the usual warning.
  none.add(fixture::make_entry(kRows, kColumns).set(LBREL, 0));
  const std::string input = side.dir.file("none.ff");
  testing_support::write_bytes(input, ff64(none));
  const RunOutcome outcome = run_convert(input, input + ".nc", side.xml, side.globals, 0);
  EXPECT_EQ(outcome.result, 1);
  EXPECT_EQ(outcome.messages, "Error: Input file: " + input +
                                  " has no field that is written: every field's header marks it "
                                  "as not written (LBREL neither 2 nor 3).\n");
  EXPECT_FALSE(testing_support::file_exists(input + ".nc"));
}

}  // namespace
}  // namespace tv
