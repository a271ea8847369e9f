// Writes the monthly files of a run for the merge benchmark: COUNT files of
// consecutive 360-day months, each with the same fields (STASH codes on
// pressure levels) on one global grid, values differing from month to month.
// Ten STASH codes on three levels give 30 fields a file; LEVELS levels in
// their place (1000 hPa down in steps of 30 hPa) give ten times LEVELS.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/fixture_writer.h"

namespace {

using tv::fixture::FixtureEntry;
using tv::fixture::FixtureFile;

constexpr std::int32_t kStashCodes[] = {16203, 16202, 15201, 15202, 30204,
                                        30205, 16222, 3236,  5216,  2207};

FixtureFile month_file(int month, std::int32_t rows, std::int32_t columns,
                       const std::vector<float>& levels) {
  FixtureFile file;
  const int start = 8 + month;  // months after January 1978
  const int end = start + 1;
  std::vector<float> values(static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns));
  for (std::int32_t stash : kStashCodes) {
    for (float level : levels) {
      FixtureEntry e = tv::fixture::make_entry(rows, columns, stash);
      e.set(tv::LBYR, 1978 + start / 12).set(tv::LBMON, start % 12 + 1).set(tv::LBDAT, 1);
      e.set(tv::LBYRD, 1978 + end / 12).set(tv::LBMOND, end % 12 + 1).set(tv::LBDATD, 1);
      e.set_real(tv::BZY, -90.0f - 180.0f / static_cast<float>(rows - 1));
      e.set_real(tv::BDY, 180.0f / static_cast<float>(rows - 1));
      e.set_real(tv::BZX, -360.0f / static_cast<float>(columns));
      e.set_real(tv::BDX, 360.0f / static_cast<float>(columns));
      e.set_real(tv::BLEV, level);
      for (std::size_t i = 0; i < values.size(); ++i) {
        values[i] = 200.0f + static_cast<float>((i * 7 + static_cast<std::size_t>(month) * 13 +
                                                 static_cast<std::size_t>(stash)) %
                                                1000) *
                                 0.1f;
      }
      e.values(values);
      file.add(e);
    }
  }
  return file;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 5 && argc != 6) {
    std::fprintf(stderr, "usage: make_monthly_files DIRECTORY COUNT [ROWS COLUMNS [LEVELS]]\n");
    return 2;
  }
  const std::string directory = argv[1];
  const int count = std::atoi(argv[2]);
  const std::int32_t rows = argc >= 5 ? std::atoi(argv[3]) : 145;
  const std::int32_t columns = argc >= 5 ? std::atoi(argv[4]) : 192;
  const int level_count = argc == 6 ? std::atoi(argv[5]) : 0;
  if (count < 1 || rows < 2 || columns < 2 || level_count < 0 || level_count > 33) {
    std::fprintf(stderr,
                 "make_monthly_files: COUNT, ROWS and COLUMNS must be positive, LEVELS 1 to 33\n");
    return 2;
  }
  std::vector<float> levels = {1000.0f, 850.0f, 500.0f};
  if (level_count > 0) {
    levels.clear();
    for (int i = 0; i < level_count; ++i) levels.push_back(1000.0f - 30.0f * static_cast<float>(i));
  }
  for (int month = 0; month < count; ++month) {
    char name[32];
    std::snprintf(name, sizeof name, "/month%04d.ff", month + 1);
    tv::fixture::write_fixture(month_file(month, rows, columns, levels), directory + name);
    std::printf("%s%s\n", directory.c_str(), name);
  }
  return 0;
}
