// The floor of converting small rotated files in the plain output, whose
// bytes are fixed: each of COUNT outputs holds the field and, for a rotated
// grid, the true latitude and longitude of every point, three times the
// bytes of its regular twin's. Times, for COUNT files of one ROWS x COLUMNS
// field each, one after another:
//   write    new files of the regular output's bytes, then of the rotated
//            output's (two more arrays of the field's size), written in the
//            netCDF library's 64 KiB blocks from a buffer, nothing computed;
//   compute  the true coordinates of the grid of bench/make_rotated_pp, as
//            the plain output computes them (on the conversion's threads),
//            nothing written.
// Run in bench/rotated.sh's conditions (page cache warm, dirty pages written
// back first); the rotated files' floor over the regular ones' is
// (regular conversion + extra writing + computing) / regular conversion.
//
// usage: rotated_floor DIR [COUNT [ROWS COLUMNS]]
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "writer/true_coordinates.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Writes count new files of bytes each in 64 KiB blocks and removes them
// afterwards (untimed); the seconds, or -1 when a write fails.
double write_files(const std::string& dir, int count, std::size_t bytes) {
  constexpr std::size_t kBlock = 64 * 1024;
  std::vector<char> block(kBlock, 1);
  std::vector<std::string> paths;
  const Clock::time_point start = Clock::now();
  for (int k = 0; k < count; ++k) {
    paths.push_back(dir + "/floor" + std::to_string(k) + ".nc");
    const int fd = open(paths.back().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return -1;
    for (std::size_t done = 0; done < bytes; done += kBlock) {
      const std::size_t n = bytes - done < kBlock ? bytes - done : kBlock;
      if (pwrite(fd, block.data(), n, static_cast<off_t>(done)) != static_cast<ssize_t>(n)) {
        close(fd);
        return -1;
      }
    }
    if (close(fd) != 0) return -1;
  }
  const double seconds = seconds_since(start);
  for (const std::string& path : paths) unlink(path.c_str());
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3 && argc != 5) {
    std::fprintf(stderr, "usage: rotated_floor DIR [COUNT [ROWS COLUMNS]]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const int count = argc > 2 ? std::atoi(argv[2]) : 200;
  const int rows = argc > 4 ? std::atoi(argv[3]) : 432;
  const int columns = argc > 4 ? std::atoi(argv[4]) : 720;
  if (count < 1 || rows < 1 || columns < 1) {
    std::fprintf(stderr, "rotated_floor: COUNT, ROWS and COLUMNS must be positive\n");
    return 2;
  }
  const std::size_t field = static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns) * 4;
  // The regular output is about its field, the rotated one two arrays more.
  const double regular = write_files(dir, count, field);
  const double rotated = write_files(dir, count, 3 * field);
  if (regular < 0 || rotated < 0) {
    std::fprintf(stderr, "rotated_floor: could not write into %s\n", dir.c_str());
    return 1;
  }

  tv::OutputGrid output;
  tv::GridSpec& grid = output.grid;
  grid.grid_code = 101;
  grid.row_count = rows;
  grid.column_count = columns;
  grid.latitude_step = 0.11f;
  grid.longitude_step = 0.11f;
  grid.zeroth_latitude = -0.5f * 0.11f * static_cast<float>(rows + 1);
  grid.zeroth_longitude = -0.5f * 0.11f * static_cast<float>(columns + 1);
  grid.pole_latitude = 39.25f;
  grid.pole_longitude = 198.0f;
  const Clock::time_point start = Clock::now();
  float sum = 0;
  for (int k = 0; k < count; ++k) {
    output.true_latitudes.clear();
    output.true_longitudes.clear();
    sum += tv::fill_true_coordinates(output).latitudes.back();
  }
  const double compute = seconds_since(start);

  std::printf("%d files of %d x %d (checksum %g)\n", count, rows, columns, sum);
  std::printf("write, regular bytes   %8.3f s  %6.2f ms a file\n", regular, 1e3 * regular / count);
  std::printf("write, rotated bytes   %8.3f s  %6.2f ms a file\n", rotated, 1e3 * rotated / count);
  std::printf("compute true positions %8.3f s  %6.2f ms a file\n", compute, 1e3 * compute / count);
  std::printf("extra a rotated file   %8.3f s  (writing %.3f, computing %.3f)\n",
              rotated - regular + compute, rotated - regular, compute);
  return 0;
}
