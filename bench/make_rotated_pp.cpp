// Writes the inputs of the rotated-grid benchmark (bench/rotated.sh): a
// 32-bit big-endian PP file of one field on a rotated grid of ROWS x COLUMNS
// points 0.11 degrees apart around a pole at (39.25, 198), as a regional
// model's domain over Europe, and its regular twin: the same words and
// values with LBCODE 1, a latitude/longitude grid of the same size.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/fixture_writer.h"
#include "tests/support/model_form_writer.h"

namespace tv {
namespace {

constexpr double kPi = 3.14159265358979323846;

fixture::FixtureFile one_field(std::int32_t rows, std::int32_t columns, std::int32_t grid_code) {
  fixture::FixtureEntry e = fixture::make_entry(rows, columns, 3236, 16);
  e.set(LBCODE, grid_code);
  e.set_real(BPLAT, 39.25f).set_real(BPLON, 198.0f);
  const float step = 0.11f;
  e.set_real(BDY, step).set_real(BZY, -0.5f * step * static_cast<float>(rows + 1));
  e.set_real(BDX, step).set_real(BZX, -0.5f * step * static_cast<float>(columns + 1));
  // A smooth temperature: warmer to the south, a wave along the rows.
  std::vector<float> values(static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns));
  for (std::int32_t i = 0; i < rows; ++i) {
    for (std::int32_t j = 0; j < columns; ++j) {
      const double wave = std::sin(2 * kPi * j / columns) * std::cos(kPi * i / rows);
      values[static_cast<std::size_t>(i) * static_cast<std::size_t>(columns) +
             static_cast<std::size_t>(j)] = static_cast<float>(290.0 - 0.05 * i + 4.0 * wave);
    }
  }
  e.values(values);
  fixture::FixtureFile file;
  file.add(e);
  return file;
}

}  // namespace
}  // namespace tv

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: make_rotated_pp ROWS COLUMNS ROTATED_PATH REGULAR_PATH\n");
    return 2;
  }
  const int rows = std::atoi(argv[1]);
  const int columns = std::atoi(argv[2]);
  if (rows < 1 || columns < 1) {
    std::fprintf(stderr, "make_rotated_pp: ROWS and COLUMNS must be positive\n");
    return 2;
  }
  const tv::fixture::ModelForm form =
      tv::fixture::model_form(tv::fixture::ModelForm::pp_file, 4, true);
  tv::fixture::write_model_form(tv::one_field(rows, columns, 101), argv[3], form);
  tv::fixture::write_model_form(tv::one_field(rows, columns, 1), argv[4], form);
  return 0;
}
