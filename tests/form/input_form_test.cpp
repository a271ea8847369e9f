// Form detection: each form the model writes is told apart from the others by
// its first bytes, and described as talvern info prints it.
#include "form/input_form.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/fixture_writer.h"
#include "tests/support/model_form_writer.h"
#include "tests/support/test_files.h"

namespace tv {
namespace {

using fixture::model_form;
using fixture::ModelForm;

// A form to write and the exact description that must come back after the file is read again.
struct DetectionCase {
  ModelForm form;
  const char* text;
};

TEST(InputForm, EachFormIsDetectedAndDescribed) {
  ModelForm own = model_form(ModelForm::fields_file, 4, false);
  // The version word must not decide the form: this file, the ancillary and the old version expect
  // the same text as files with the default version.
  own.format_version = -32768;
  ModelForm ancillary = model_form(ModelForm::fields_file, 8, true);
  ancillary.format_version = -32768;
  ModelForm old_version = model_form(ModelForm::fields_file, 8, false);
  old_version.format_version = 15;
  // The marker width appears in the text of PP files only, and the gzip note comes last. Word size
  // and marker size vary separately, so 8-byte markers must not be taken as a sign of 64-bit
  // words.
  const DetectionCase cases[] = {
      {model_form(ModelForm::fields_file, 8, true), "fields file, 64-bit big-endian words"},
      {model_form(ModelForm::fields_file, 8, false), "fields file, 64-bit little-endian words"},
      {model_form(ModelForm::fields_file, 4, true), "fields file, 32-bit big-endian words"},
      {model_form(ModelForm::fields_file, 4, false), "fields file, 32-bit little-endian words"},
      {own, "fields file, 32-bit little-endian words"},
      {ancillary, "fields file, 64-bit big-endian words"},
      {old_version, "fields file, 64-bit little-endian words"},
      {model_form(ModelForm::pp_file, 4, true), "PP file, 32-bit big-endian words, 4-byte markers"},
      {model_form(ModelForm::pp_file, 4, false, 8),
       "PP file, 32-bit little-endian words, 8-byte markers"},
      {model_form(ModelForm::pp_file, 8, true, 8),
       "PP file, 64-bit big-endian words, 8-byte markers"},
      {model_form(ModelForm::pp_file, 8, false, 4),
       "PP file, 64-bit little-endian words, 4-byte markers"},
      {model_form(ModelForm::fields_file, 8, true, 4, true),
       "fields file, 64-bit big-endian words, gzipped"},
      {model_form(ModelForm::pp_file, 4, false, 4, true),
       "PP file, 32-bit little-endian words, 4-byte markers, gzipped"},
  };
  testing_support::TempDir dir;
  fixture::FixtureFile file;
  // Every row writes this same 3 x 4 field, so the files differ only in their form.
  file.add(fixture::make_entry(3, 4));
  for (const DetectionCase& c : cases) {
    const std::string path = dir.file(fixture::form_name(c.form));
    fixture::write_model_form(file, path, c.form);
    InputBytes input;
    // Detection reads from the opened input, so a failure here ends the test before it is used.
    ASSERT_EQ(open_input_bytes(path, input), InputOpening::opened) << c.text;
    InputForm detected;
    ASSERT_EQ(detect_input_form(input, detected), FormDetection::detected) << c.text;
    EXPECT_EQ(describe_input_form(detected), c.text) << fixture::form_name(c.form);
  }
}

TEST(InputForm, AFieldsFileWhoseLookupRunsPastItsEndIsNoForm) {
  testing_support::TempDir dir;
  fixture::FixtureFile file;
  file.add(fixture::make_entry(3, 4));
  file.declared_extra_entries = 1000;  // declared, but not in the file
  std::vector<unsigned char> bytes =
      fixture::model_form_bytes(file, model_form(ModelForm::fields_file, 8, true));
  // The header declares 1000 entries more than were written. Even at a single 8-byte word each
  // they would need 8000 bytes, so the lookup cannot end within 4096.
  bytes.resize(4096);
  const std::string path = dir.file("cut.ff");
  // Built from the iterator range because the bytes contain zeros, at which a string made from a
  // plain char pointer would stop.
  testing_support::write_text(path, std::string(bytes.begin(), bytes.end()));
  InputBytes input;
  // Opening succeeds even so: the refusal has to come from detection, which compares the header
  // with the file's size.
  ASSERT_EQ(open_input_bytes(path, input), InputOpening::opened);
  InputForm detected;
  EXPECT_EQ(detect_input_form(input, detected), FormDetection::unknown);
}

}  // namespace
}  // namespace tv
