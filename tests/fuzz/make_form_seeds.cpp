// Writes the seed corpus of the form fuzz target: one small fixture in every
// model form, with unpacked, CRAY 32-bit and land/sea-compressed fields.
#include <cstdio>
#include <cstring>
#include <string>

#include "tests/support/fixture_writer.h"
#include "tests/support/model_form_writer.h"
#include "tests/support/run_length_encoder.h"
#include "tests/support/wgdos_encoder.h"

namespace fx = tv::fixture;

// Builds one six-entry fixture in memory and writes it in every form, so the seeds hold the same
// fields and differ only in layout. A wrong argument count returns 2 before anything is written.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_form_seeds FORMS_DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  fx::FixtureFile file;
  file.add(fx::make_entry(4, 5));
  fx::FixtureEntry mask = fx::make_entry(4, 5, 30, 395);
  mask.set(tv::LBUSER1, 3).set(tv::LBUSER7, 1);
  mask.int_values({0, 1, 1, 0, 1, 1, 1, 0, 0, 1, 1, 1, 1, 1, 0, 0, 0, 1, 1, 1});
  file.add(mask);
  file.add(fx::make_entry(4, 5, 8223, 122));
  file.add(fx::make_entry(4, 5, 1201, 0));
  file.add(fx::make_entry(4, 5, 16203, 16));
  // The 20 points put missing values at the start (2), alone in the middle (1) and at the end (3),
  // between real runs of 3 and 11.
  fx::FixtureEntry runs = fx::make_entry(4, 5, 507, 1);
  runs.values({-1073741824.0f,
               -1073741824.0f,
               1,
               2,
               3,
               -1073741824.0f,
               4,
               5,
               6,
               7,
               8,
               9,
               10,
               11,
               12,
               13,
               14,
               -1073741824.0f,
               -1073741824.0f,
               -1073741824.0f});
  file.add(runs);
  file.declared_extra_entries = 1;
  // The keys are positions in the order of the add calls, counted from 0: 2 is the entry made with
  // 8223, 5 is runs. An entry added earlier would shift them. Entries 0 and 1 have no key.
  const std::map<std::size_t, fx::Packing> packing = {{2, fx::Packing::land},
                                                      {3, fx::Packing::cray32},
                                                      {4, fx::Packing::wgdos},
                                                      {5, fx::Packing::run_length}};
  auto floats = [](const fx::FixtureEntry& e) {
    std::vector<float> values(e.data.size());
    // The data words hold the bits of reals, so they are copied as bytes; converting them by value
    // would give other numbers.
    std::memcpy(values.data(), e.data.data(), values.size() * sizeof(float));
    return values;
  };
  fx::Encoders encoders;
  encoders.wgdos = [&](const fx::FixtureEntry& e) {
    return fx::encode_wgdos(e.get(tv::LBROW), e.get(tv::LBNPT), floats(e), -2, -1073741824.0f);
  };
  encoders.run_length = [&](const fx::FixtureEntry& e) {
    return fx::encode_run_length(floats(e), -1073741824.0);
  };
  for (int ws : {8, 4}) {
    for (bool be : {true, false}) {
      for (auto kind : {fx::ModelForm::fields_file, fx::ModelForm::pp_file}) {
        // A fresh form for each of the eight combinations keeps the gzip and marker settings of
        // the second write out of the next pass.
        fx::ModelForm form;
        form.kind = kind;
        form.word_bytes = ws;
        form.big_endian = be;
        fx::write_model_form(file, dir + "/" + fx::form_name(form), form, packing, encoders);
        form.gzip = true;
        form.marker_bytes = 8;
        fx::write_model_form(file, dir + "/" + fx::form_name(form), form, packing, encoders);
      }
    }
  }
  return 0;
}
