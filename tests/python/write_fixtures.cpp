// Writes the model-form inputs of the Python tests into the directory given:
// a PP file as the model writes it (32-bit big-endian words, 4-byte record
// markers), a 64-bit big-endian fields file and its gzip, each holding
// temperatures on two pressure levels at two months and one other field.
#include <cstdio>
#include <string>
#include <vector>

#include "form/lookup_words.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/model_form_writer.h"

namespace {

using namespace tv;
using fixture::FixtureEntry;
using fixture::FixtureFile;
using fixture::ModelForm;

constexpr int kRows = 16;
constexpr int kColumns = 24;

FixtureFile run_fixture() {
  FixtureFile file;
  const std::size_t points = static_cast<std::size_t>(kRows * kColumns);
  for (int month : {1, 2}) {
    for (float level : {1000.0f, 850.0f}) {
      FixtureEntry e = fixture::make_entry(kRows, kColumns);
      e.set(LBMON, month).set(LBMOND, month + 1);
      e.set(LBVC, 8).set_real(BLEV, level).set(LBUSER7, 1);
      std::vector<float> values(points);
      for (std::size_t i = 0; i < points; ++i) {
        values[i] = 200.0f + level / 100 + 10.0f * month + 0.125f * static_cast<float>(i);
      }
      file.add(e.values(values));
    }
  }
  FixtureEntry other = fixture::make_entry(kRows, kColumns, 3236, 16);
  other.set(LBUSER7, 1);
  std::vector<float> values(points);
  for (std::size_t i = 0; i < points; ++i) values[i] = 280.0f - 0.5f * static_cast<float>(i);
  file.add(other.values(values));
  return file;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
    return 2;
  }
  const std::string directory = argv[1];
  const FixtureFile file = run_fixture();
  fixture::write_model_form(file, directory + "/model.pp",
                            fixture::model_form(ModelForm::pp_file, 4, true));
  fixture::write_model_form(file, directory + "/model.ff",
                            fixture::model_form(ModelForm::fields_file, 8, true));
  fixture::write_model_form(file, directory + "/model.ff.gz",
                            fixture::model_form(ModelForm::fields_file, 8, true, 4, true));
  return 0;
}
