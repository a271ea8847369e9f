// talvern info, run as a program: the form and packing of model output,
// header facts, field lines, the groups that become variables, and the same
// messages as a conversion for bad files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/run_program.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/model_form_writer.h"
#include "tests/support/run_length_encoder.h"
#include "tests/support/test_files.h"
#include "tests/support/wgdos_encoder.h"

namespace {

using tv::cli_test::copy_sample;
using tv::cli_test::in_directory;
using tv::cli_test::ProgramResult;
using tv::cli_test::run_program;
using tv::testing_support::file_exists;
using tv::testing_support::TempDir;
using tv::testing_support::write_text;
namespace fx = tv::fixture;
using fx::model_form;

// The lines of text with every run of blanks made one blank.
std::vector<std::string> squeezed_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // Extraction with >> skips leading blanks too, so the indentation of a line is lost along with
    // its column padding. An empty line stays in the result as an empty string, which keeps
    // lines.front() the first line of the output.
    std::istringstream words(line);
    std::string word, squeezed;
    while (words >> word) squeezed += (squeezed.empty() ? "" : " ") + word;
    lines.push_back(squeezed);
  }
  return lines;
}

// Compares whole lines, so wanted has to be written as squeezed_lines leaves them: single blanks
// and no indentation. "3 in use" alone would not match a longer line that holds it.
bool has_line(const std::vector<std::string>& lines, const std::string& wanted) {
  for (const std::string& line : lines) {
    if (line == wanted) return true;
  }
  return false;
}

std::size_t lines_starting(const std::vector<std::string>& lines, const std::string& start) {
  std::size_t count = 0;
  // rfind with position 0 can match at the beginning of the line and nowhere else, so this is a
  // prefix test that does not search the rest of the line.
  for (const std::string& line : lines) count += line.rfind(start, 0) == 0 ? 1 : 0;
  return count;
}

TEST(InfoCommand, SummarisesTheHeaderTheFieldsAndTheVariablesOfAFile) {
  TempDir dir;
  fx::FixtureFile file;
  file.set_fixhd(tv::FIXHD_CALENDAR, 1).set_fixhd(tv::FIXHD_REF_YEAR, 1990);
  // 5 rows by 7 columns, STASH code 3236 and field code 16. The code is shown split by thousands,
  // 3236 as section 3 and item 236, and the variable name joins the parts again as s03i236.
  fx::FixtureEntry t = fx::make_entry(5, 7, 3236, 16);
  // LBUSER7 supplies the m01 of the variable names. LBVC 1 with BLEV 1.5 makes this a height
  // level, where the untouched defaults, seen on the third field, are LBVC 8 and level 1000.
  t.set(tv::LBTIM, 121).set(tv::LBVC, 1).set(tv::LBUSER7, 1).set_real(tv::BLEV, 1.5f);
  fx::FixtureEntry later = t;
  // Moves the period on by a month, from September to October, so that it starts where the first
  // one ends. Nothing else differs from t, so the two fields must fall into one variable with two
  // times.
  later.set(tv::LBMON, 10).set(tv::LBMOND, 11);
  // Shares field code 16 with the first two fields but has another STASH code, so it must form a
  // variable of its own. LBCODE 101 marks the rotated grid, whose pole is then shown from BPLAT
  // and BPLON.
  fx::FixtureEntry rotated = fx::make_entry(4, 6, 16203, 16);
  rotated.set(tv::LBCODE, 101)
      .set(tv::LBUSER7, 1)
      .set_real(tv::BPLAT, 37.5f)
      .set_real(tv::BPLON, 177.5f);
  fx::FixtureEntry ignored = fx::make_entry(5, 7, 5216, 90);  // after the first unused entry
  // The order matters: the unused entry stands fourth and ends the scan, so the good entry after
  // it is not counted. That gives 5 declared and 3 in use.
  file.add(t).add(later).add(rotated).add(fx::unused_entry()).add(ignored);
  fx::write_fixture(file, dir.file("f.pp"));

  const ProgramResult r = run_program({"info", "f.pp"}, in_directory(dir.path()));
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::vector<std::string> lines = squeezed_lines(r.out);
  EXPECT_TRUE(has_line(lines, "calendar 1 (gregorian)")) << r.out;
  EXPECT_TRUE(has_line(lines, "reference date 1990-09-01 00:00, day number 0")) << r.out;
  EXPECT_TRUE(has_line(lines, "lookup entries 5 declared, 3 in use, 64 words each")) << r.out;
  // Field lines: number, section, item, LBFC, LBPROC, LBVC, level, start, end, LBTIM, grid.
  EXPECT_TRUE(
      has_line(lines, "1 3 236 16 128 1 1.5 1978-09-01 00:00 1978-10-01 00:00 121 5 x 7 (1)"))
      << r.out;
  EXPECT_TRUE(
      has_line(lines, "2 3 236 16 128 1 1.5 1978-10-01 00:00 1978-11-01 00:00 121 5 x 7 (1)"))
      << r.out;
  EXPECT_TRUE(
      has_line(lines, "3 16 203 16 128 8 1000 1978-09-01 00:00 1978-10-01 00:00 122 4 x 6 (101)"))
      << r.out;
  EXPECT_EQ(lines_starting(lines, "4 "), 0u) << "entries after the first unused one are not read";
  // Two groups with field code 16: named as the conversion's CF output names
  // them by default, by STASH code and statistic, and labelled from the
  // bundled metadata.
  EXPECT_TRUE(has_line(lines, "m01s03i236_mean 3 236 air temperature at 1.5 m (K)")) << r.out;
  // Fields 1 and 2 are merged here: two periods at the one height of 1.5 m make 2 times x 1 level.
  EXPECT_TRUE(has_line(lines, "2 fields: 2 times x 1 level of height (LBVC 1), grid 5 x 7 regular"))
      << r.out;
  EXPECT_TRUE(has_line(lines, "m01s16i203_mean 16 203 air temperature on pressure levels (K)"))
      << r.out;
  EXPECT_TRUE(has_line(lines,
                       "1 field: 1 time x 1 level of pressure (LBVC 8), grid 4 x 6 rotated, pole "
                       "37.5 177.5"))
      << r.out;
}

TEST(InfoCommand, ListsEveryFieldOfTheSample) {
  TempDir dir;
  copy_sample(dir, "sample.pp");
  const ProgramResult r = run_program({"info", "sample.pp"}, in_directory(dir.path()));
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const std::vector<std::string> lines = squeezed_lines(r.out);
  EXPECT_TRUE(has_line(lines, "calendar 2 (360_day)")) << r.out;
  EXPECT_TRUE(has_line(lines, "lookup entries 45 declared, 45 in use, 64 words each")) << r.out;
  EXPECT_TRUE(has_line(lines, "Variables (6 groups of fields):")) << r.out;
  // Describing a file must not convert it: sample.pp.nc is the name a conversion would give its
  // output.
  EXPECT_FALSE(file_exists(dir.file("sample.pp.nc")));
}

// Temperature on two pressure levels and at 1.5 m: whole values, which
// WGDOS keeps exactly.
fx::FixtureFile forms_fixture() {
  fx::FixtureFile file;
  // The order of the entries is relied on elsewhere. Packing maps and override_word use indexes 0
  // to 2, while the program's messages number the same fields 1 to 3.
  for (float level : {1000.0f, 850.0f}) {
    fx::FixtureEntry e = fx::make_entry(6, 8);
    file.add(e.set_real(tv::BLEV, level));
  }
  fx::FixtureEntry screen = fx::make_entry(6, 8, 3236, 16);
  file.add(screen.set(tv::LBVC, 1).set_real(tv::BLEV, 1.5f));
  return file;
}

std::vector<float> floats_of(const fx::FixtureEntry& e) {
  // The data words hold the bits of floats, so they are copied as bytes and not converted as
  // numbers. This needs each element of data to be as wide as a float.
  std::vector<float> values(e.data.size());
  std::memcpy(values.data(), e.data.data(), values.size() * sizeof(float));
  return values;
}

fx::Encoders encoders() {
  // This is -2 to the power 30, which a float holds exactly. The lambdas below capture it by value
  // because they are called after this function has returned.
  const float missing = -1073741824.0f;
  fx::Encoders e;
  e.wgdos = [missing](const fx::FixtureEntry& entry) {
    return fx::encode_wgdos(entry.get(tv::LBROW), entry.get(tv::LBNPT), floats_of(entry), 0,
                            missing);
  };
  e.run_length = [missing](const fx::FixtureEntry& entry) {
    return fx::encode_run_length(floats_of(entry), missing);
  };
  return e;
}

// The output from the field lines on.
std::string from_field_lines(const std::string& out) {
  // Cuts off the file name, size, form and packing lines, which differ from form to form, and
  // leaves the part that has to be the same for all of them. Output without the heading gives an
  // empty string.
  const std::size_t at = out.find("Fields in use:");
  return at == std::string::npos ? "" : out.substr(at);
}

TEST(InfoCommand, ReadsEveryFormAsAConversionReadsIt) {
  using Kind = fx::ModelForm::Kind;
  using fx::Packing;
  // One way of writing forms_fixture, with the lines that must describe it. The keys of packing
  // are entry indexes from 0, and an entry without a key is written unpacked: keys 0 and 2 with
  // WGDOS give "WGDOS 2, unpacked 1" for the three fields.
  struct FormCase {
    const char* name;
    fx::ModelForm form;
    std::map<std::size_t, Packing> packing;
    const char* first_line;  // after the file's name
    const char* form_line;
    const char* fields_line;
  };
  const FormCase kForms[] = {
      {"library's own form",
       model_form(Kind::fields_file, 4, false),
       {},
       "UM fields file",
       "form fields file, 32-bit little-endian words",
       "fields 3 (unpacked 3)"},
      {"64-bit big-endian fields file",
       model_form(Kind::fields_file, 8, true),
       {},
       "UM fields file",
       "form fields file, 64-bit big-endian words",
       "fields 3 (unpacked 3)"},
      {"PP file",
       model_form(Kind::pp_file, 4, true),
       {},
       "UM PP file",
       "form PP file, 32-bit big-endian words, 4-byte markers",
       "fields 3 (unpacked 3)"},
      {"gzipped",
       model_form(Kind::fields_file, 8, true, 4, true),
       {},
       "UM fields file",
       "form fields file, 64-bit big-endian words, gzipped",
       "fields 3 (unpacked 3)"},
      {"WGDOS-packed",
       model_form(Kind::fields_file, 8, true),
       {{0, Packing::wgdos}, {2, Packing::wgdos}},
       "UM fields file",
       "form fields file, 64-bit big-endian words",
       "fields 3 (WGDOS 2, unpacked 1)"},
      {"CRAY 32-bit and run-length",
       model_form(Kind::pp_file, 8, false, 8),
       {{1, Packing::cray32}, {2, Packing::run_length}},
       "UM PP file",
       "form PP file, 64-bit little-endian words, 8-byte markers",
       "fields 3 (unpacked 1, CRAY 32-bit 1, run-length 1)"},
  };
  TempDir dir;
  const fx::FixtureFile file = forms_fixture();
  // The reference for the comparison at the end of the loop: the same fields in the form
  // write_fixture produces. It has to be read before the cases are run.
  fx::write_fixture(file, dir.file("narrow.pp"));
  const ProgramResult narrow = run_program({"info", "narrow.pp"}, in_directory(dir.path()));
  ASSERT_EQ(narrow.exit_status, 0) << narrow.err;
  for (const FormCase& c : kForms) {
    // The cases write over one another's file under the same name, apart from the gzipped one with
    // its .gz ending.
    const std::string name = std::string("run") + (c.form.gzip ? ".gz" : "");
    fx::write_model_form(file, dir.file(name), c.form, c.packing, encoders());
    const ProgramResult r = run_program({"info", name}, in_directory(dir.path()));
    ASSERT_EQ(r.exit_status, 0) << c.name << ": " << r.err;
    EXPECT_EQ(r.err, "") << c.name;
    const std::vector<std::string> lines = squeezed_lines(r.out);
    // The size expected is that of the file on disk, so for the gzipped case it is the compressed
    // size and not the size of the fields file inside.
    const std::string first = name + ": " + c.first_line + " of " +
                              std::to_string(std::filesystem::file_size(dir.file(name))) + " bytes";
    EXPECT_EQ(lines.front(), first) << c.name;
    EXPECT_TRUE(has_line(lines, c.form_line)) << c.name << "\n" << r.out;
    EXPECT_TRUE(has_line(lines, c.fields_line)) << c.name << "\n" << r.out;
    EXPECT_TRUE(has_line(lines, "calendar 2 (360_day)")) << c.name << "\n" << r.out;
    // The field lines and the variables are those of the library's own form.
    EXPECT_EQ(from_field_lines(r.out), from_field_lines(narrow.out)) << c.name;
  }
}

// A land-compressed field whose file holds no land-sea mask: a mask file
// gives the shape.
TEST(InfoCommand, TakesTheLandSeaMaskFromTheGivenFile) {
  TempDir dir;
  fx::FixtureFile file;
  fx::FixtureEntry mask = fx::make_entry(4, 5, 30, 395);
  std::vector<std::int32_t> land(20);
  // Every third point is land: indexes 0, 3 and so on to 18, which is 7 of the 20 points of the 4
  // x 5 grid.
  for (std::size_t i = 0; i < land.size(); ++i) land[i] = i % 3 == 0 ? 1 : 0;
  mask.set(tv::LBUSER1, 3).set(tv::LBUSER7, 1).set(tv::LBTIM, 0).set(tv::LBVC, 129);
  file.add(mask.int_values(land));
  fx::FixtureEntry soil = fx::make_entry(4, 5, 8223, 122);
  file.add(soil.set(tv::LBUSER7, 1));
  fx::FixtureFile mask_only;
  // Taken while the entry still has STASH code 30, by which a land-sea mask is recognised. The
  // change to 31 further down must not reach mask.ff, or the --land-mask run would find no mask in
  // it.
  mask_only.add(file.entries[0]);
  const fx::ModelForm form = model_form(fx::ModelForm::fields_file, 8, true);
  fx::write_model_form(mask_only, dir.file("mask.ff"), form);
  // Written with the mask, then the mask's STASH code changed.
  file.entries[0].override_word(tv::LBUSER4, 31);
  fx::write_model_form(file, dir.file("run.ff"), form, {{1, fx::Packing::land}});

  // With code 31 the first field no longer counts as a mask, so field 2, packed at index 1, has
  // nothing to give it a shape, and the run is refused.
  const ProgramResult refused = run_program({"info", "run.ff"}, in_directory(dir.path()));
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_EQ(refused.err,
            "Error: Input file: run.ff field 2 is land/sea-compressed and there is no land-sea "
            "mask to expand it.\n");

  const ProgramResult r =
      run_program({"info", "--land-mask", "mask.ff", "run.ff"}, in_directory(dir.path()));
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const std::vector<std::string> lines = squeezed_lines(r.out);
  // The unpacked field is the former mask, which is still listed as an ordinary field.
  EXPECT_TRUE(has_line(lines, "fields 2 (unpacked 1, land/sea-compressed 1)")) << r.out;
  EXPECT_TRUE(
      has_line(lines, "2 8 223 122 128 8 1000 1978-09-01 00:00 1978-10-01 00:00 122 4 x 5 (1)"))
      << r.out;

  // A mask file that does not exist ends with status 2, set apart from the status 1 of an input
  // that cannot be read.
  const ProgramResult absent =
      run_program({"info", "--land-mask", "none.ff", "run.ff"}, in_directory(dir.path()));
  EXPECT_EQ(absent.exit_status, 2);
  EXPECT_NE(absent.err.find("--land-mask none.ff: no such file"), std::string::npos) << absent.err;
}

// One bad input. The name make returns is relative to the test's directory, and it serves both as
// the program's argument and as the stem of the .nc file that must not appear.
struct BadFileCase {
  const char* name;
  // Writes the file into the directory and returns its name.
  std::string (*make)(const TempDir& dir);
  const char* says;  // part of the line; "" for none
};

// Creates nothing: the absence of the file is the case.
std::string missing_file(const TempDir&) {
  return "missing.pp";
}

std::string text_file(const TempDir& dir) {
  write_text(dir.file("notes.pp"), "a text file, not model output\n");
  return "notes.pp";
}

std::string cut_short_file(const TempDir& dir) {
  fx::FixtureFile file;
  file.add(fx::make_entry(5, 7));
  fx::WriteOptions options;
  // Less than the 1024 bytes of the fixed header, so the cut is noticed before any lookup entry
  // can be read.
  options.truncate_to_bytes = 600;
  fx::write_fixture(file, dir.file("short.pp"), options);
  return "short.pp";
}

std::string no_field_in_use(const TempDir& dir) {
  fx::FixtureFile file;
  // The unused entry comes first and ends the scan at once, so the good entry behind it is not
  // reached: 2 declared, 0 in use.
  file.add(fx::unused_entry()).add(fx::make_entry(5, 7));
  fx::write_fixture(file, dir.file("empty.pp"));
  return "empty.pp";
}

std::string directory_input(const TempDir& dir) {
  std::filesystem::create_directory(dir.file("folder.pp"));
  return "folder.pp";
}

void write_bytes(const std::string& path, const std::vector<unsigned char>& bytes) {
  // Binary mode keeps the bytes as they are on systems that translate line ends in text files.
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// A 64-bit big-endian fields file of forms_fixture, its first entry's
// LBPACK replaced when lbpack is not 0.
std::string model_file(const TempDir& dir, const char* name, std::int32_t lbpack,
                       std::int32_t dataset_type = 3) {
  fx::FixtureFile file = forms_fixture();
  file.set_fixhd(tv::FIXHD_DATASET_TYPE, dataset_type);
  // Changes the header word alone. No packing is asked of the writer, so the values stay plain and
  // the refusal has to come from what LBPACK claims.
  if (lbpack != 0) file.entries[0].override_word(tv::LBPACK, lbpack);
  fx::write_model_form(file, dir.file(name), model_form(fx::ModelForm::fields_file, 8, true));
  return name;
}

std::string grib_packed(const TempDir& dir) {
  // In LBPACK the units digit tells the packing, and 3 there is GRIB.
  return model_file(dir, "grib.ff", 3);
}

std::string field_index_compressed(const TempDir& dir) {
  // The tens digit of LBPACK tells the compression: 10 has 1 there, compression by a field index.
  return model_file(dir, "index.ff", 10);
}

std::string land_sea_without_mask(const TempDir& dir) {
  // 120 has 2 in the tens, compression by a mask, and 1 in the hundreds, land points.
  // forms_fixture holds no mask, so the field cannot be expanded.
  return model_file(dir, "land.ff", 120);
}

std::string boundary_conditions(const TempDir& dir) {
  // An lbpack of 0 leaves the entries alone. Dataset type 5 in the fixed header, in place of 3 for
  // a fields file, is what causes the refusal.
  return model_file(dir, "lbc.ff", 0, 5);
}

std::string gzip_cut_short(const TempDir& dir) {
  std::vector<unsigned char> bytes = fx::model_form_bytes(
      forms_fixture(), model_form(fx::ModelForm::fields_file, 8, true, 4, true));
  // Half of the compressed bytes keeps the gzip header but loses the end of the stream, so the
  // file is still recognised as gzip and fails while it is expanded.
  bytes.resize(bytes.size() / 2);
  write_bytes(dir.file("short.ff.gz"), bytes);
  return "short.ff.gz";
}

// Found only when the values are decoded.
std::string values_cut_short(const TempDir& dir) {
  std::vector<unsigned char> bytes =
      fx::model_form_bytes(forms_fixture(), model_form(fx::ModelForm::fields_file, 8, true));
  // Eight bytes are one 64-bit word, taken from the end of the file. The headers stay whole and
  // the last field, number 3, comes up short.
  bytes.resize(bytes.size() - 8);
  write_bytes(dir.file("cut.ff"), bytes);
  return "cut.ff";
}

std::string run_length_too_short(const TempDir& dir) {
  // Starts from the full set of encoders and replaces one, so the others remain usable.
  fx::Encoders short_stream = encoders();
  short_stream.run_length = [](const fx::FixtureEntry& entry) {
    // Asks a fresh set for the proper stream. Calling short_stream.run_length here would lead back
    // into this lambda.
    std::vector<double> stream = encoders().run_length(entry);
    // Without its last word the stream expands to fewer points than the header of the field
    // promises. Key 1 in the packing map makes that field 2 in the message.
    stream.pop_back();
    return stream;
  };
  fx::write_model_form(forms_fixture(), dir.file("rle.pp"),
                       model_form(fx::ModelForm::pp_file, 4, true), {{1, fx::Packing::run_length}},
                       short_stream);
  return "rle.pp";
}

// Messages that name a field count from 1, so an override of entries[0] is reported as field 1.
const BadFileCase kBadFiles[] = {
    {"missing", missing_file, "cannot be read: No such file or directory."},
    {"text", text_file, "is a text file, not a UM file."},
    {"cut short", cut_short_file,
     "is a UM fields file cut short: it ends after 600 bytes, where its fixed header needs 1024."},
    {"no field in use", no_field_in_use, ""},
    {"directory", directory_input, "could not be opened."},
    {"GRIB-packed", grib_packed, "field 1 is GRIB-packed, which cannot be read."},
    {"field-index compression", field_index_compressed,
     "field 1 has field-index compression, which cannot be read."},
    {"land/sea-compressed without a mask", land_sea_without_mask,
     "field 1 is land/sea-compressed and there is no land-sea mask to expand it."},
    {"boundary conditions", boundary_conditions,
     "is a boundary-condition file, which cannot be read."},
    {"gzip cut short", gzip_cut_short, "is not a whole gzip stream and cannot be read."},
    {"values cut short", values_cut_short, "field 3 holds fewer values than its grid."},
    {"run-length stream too short", run_length_too_short,
     "field 2 has a run-length stream that cannot be decoded: it expands to fewer points than the "
     "field has."},
};

std::string without_lines_starting(const std::string& text, const std::string& start) {
  std::istringstream in(text);
  std::string kept;
  for (std::string line; std::getline(in, line);) {
    // Each kept line gets its line end back, so text that ends in one and loses no line comes back
    // unchanged.
    if (line.rfind(start, 0) != 0) kept += line + "\n";
  }
  return kept;
}

TEST(InfoCommand, BadFilesGetTheSameLinesAsAConversion) {
  for (const BadFileCase& c : kBadFiles) {
    // A directory for each case, so that no file or output of an earlier case can be found by a
    // later one.
    TempDir dir;
    const std::string name = c.make(dir);
    const ProgramResult info = run_program({"info", name}, in_directory(dir.path()));
    // The same file is converted after info has read it, and the messages of the two runs are
    // compared below. The conversion is therefore the standard for info's wording, beyond the part
    // quoted in says.
    const ProgramResult conversion =
        run_program({"convert", "--quiet", name}, in_directory(dir.path()));
    EXPECT_EQ(info.exit_status, 1) << c.name;
    EXPECT_EQ(conversion.exit_status, 1) << c.name;
    // The conversion adds the system's reason on lines of its own.
    if (*c.says == '\0') {
      // This is the file with no field in use. Both commands fail, and once the conversion's own
      // "talvern: " lines are dropped neither has anything to say on the error stream.
      EXPECT_EQ(info.err, "") << c.name;
    } else {
      EXPECT_NE(info.err.find(c.says), std::string::npos) << c.name << ": " << info.err;
    }
    EXPECT_EQ(info.err, without_lines_starting(conversion.err, "talvern: ")) << c.name;
    // Checked after both runs, so a failed conversion must not leave an output either.
    EXPECT_FALSE(file_exists(dir.file(name + ".nc"))) << c.name;
  }
}

TEST(InfoCommand, AMetadataFileThatCannotBeReadGetsTheLibrarysLines) {
  struct XmlCase {
    const char* xml;
    const char* message;
  };
  const XmlCase kCases[] = {
      {"absent.xml", "file : absent.xml does not exist\n"},
      {"broken.xml",
       "Error in XML in file.\nError: XML file: broken.xml error in XML or file could not be "
       "opened.\n"},
  };
  for (const XmlCase& c : kCases) {
    TempDir dir;
    copy_sample(dir, "sample.pp");
    // Well-formed XML with an element that does not belong in levels, so the content is what gets
    // it refused. It is written for both cases, while absent.xml is never made.
    write_text(dir.file("broken.xml"), "<m><levels><oops/></levels></m>\n");
    const ProgramResult r =
        run_program({"info", "--xml", c.xml, "sample.pp"}, in_directory(dir.path()));
    EXPECT_EQ(r.exit_status, 1) << c.xml;
    // The metadata must fail before any of the description of the sample, itself a good file, has
    // been printed.
    EXPECT_EQ(r.out, "") << c.xml;
    EXPECT_EQ(r.err, c.message) << c.xml;
  }
}

TEST(InfoCommand, AFileWithNoFieldInUseIsDescribedAndFails) {
  TempDir dir;
  const std::string name = no_field_in_use(dir);
  const ProgramResult r = run_program({"info", name}, in_directory(dir.path()));
  EXPECT_EQ(r.exit_status, 1);
  // Status 1 comes without an error message here: the reason is given on standard output, at the
  // end of the description.
  EXPECT_EQ(r.err, "");
  const std::vector<std::string> lines = squeezed_lines(r.out);
  EXPECT_TRUE(has_line(lines, "lookup entries 2 declared, 0 in use, 64 words each")) << r.out;
  EXPECT_TRUE(
      has_line(lines, "No field in use: a conversion of this file writes nothing and fails."))
      << r.out;
}

}  // namespace

TEST(InfoCommand, AnInputCutShortWhileItIsReadEndsWithALineNotASignal) {
  // The preloaded shim cuts the input to half its size when the metadata
  // file is opened, after the input was mapped and before its fields are
  // decoded.
  const char* given = std::getenv("ASAN_OPTIONS");
  // Reading a mapped page that lies wholly beyond the new end of the file raises SIGBUS, which is
  // the failure wanted here. The values name the file whose opening triggers the cut and the file
  // to be cut, so they must match the names written below.
  const std::map<std::string, std::string> cutting = {
      {"LD_PRELOAD", TALVERN_TRUNCATE_SHIM},
      {"TALVERN_TEST_TRUNCATE_ON_OPEN", "metadata.xml"},
      {"TALVERN_TEST_TRUNCATE_FILE", "cut.pp"},
      // The sanitizer's runtime would otherwise insist on coming first and
      // take the signal for itself.
      {"ASAN_OPTIONS",
       std::string(given != nullptr ? given : "") + ":verify_asan_link_order=0:handle_sigbus=0"}};
  TempDir dir;
  fx::FixtureFile file;
  // The file has to be large, so that the half cut off spans many whole pages. A field holds 200 x
  // 300 = 60000 values of 4 bytes, 240000 bytes, and eight make about 1.9 MB, so roughly the last
  // four fields vanish. LBFT differs to tell the fields apart.
  for (int k = 0; k < 8; ++k) file.add(fx::make_entry(200, 300).set(tv::LBFT, k));
  fx::write_model_form(file, dir.file("cut.pp"), model_form(fx::ModelForm::Kind::pp_file, 4, true));
  // Serves twice: it is metadata that info can load, and its opening is the moment at which the
  // input is cut.
  write_text(dir.file("metadata.xml"), tv::testing_support::kMinimalXml);
  const ProgramResult r =
      run_program({"info", "--xml", "metadata.xml", "cut.pp"}, in_directory(dir.path(), cutting));
  // An ordinary exit with status 1 shows that the program outlived the signal and reported it,
  // where an unhandled SIGBUS would have ended it without a message of its own.
  EXPECT_EQ(r.exit_status, 1) << r.err;
  EXPECT_NE(r.err.find("talvern info: the reading of cut.pp ended by the signal SIGBUS (Bus "
                       "error); the file was cut short or could not be read while it was read"),
            std::string::npos)
      << r.err;
}
