// The floor of a mode-0 conversion on this machine: what writing the output
// costs without any of the conversion around it. The input is mapped, its
// 32-bit words turned big-endian in vector lanes into a block of the
// writer's size and the block written, block after block, into a new file
// beside an optional old output that is replaced the way the writer
// replaces one. Run beside cp in bench/run.sh's conditions (page cache
// warm, dirty pages written back first) to see how much of a conversion's
// time is the floor.
//
// With "kernel" the bytes are copied inside the kernel (copy_file_range),
// as cp copies them, so that the two floors are measured by one program.
//
// usage: copy_floor INPUT OUTPUT [swap|plain|kernel]
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "writer/direct_data.h"

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: copy_floor INPUT OUTPUT [swap|plain|kernel]\n");
    return 2;
  }
  const std::string how = argc < 4 ? "swap" : argv[3];
  if (how != "swap" && how != "plain" && how != "kernel") {
    std::fprintf(stderr, "copy_floor: unknown way %s\n", how.c_str());
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  const int in = open(argv[1], O_RDONLY);
  struct stat status;
  if (in < 0 || fstat(in, &status) != 0) return 1;
  const auto size = static_cast<std::size_t>(status.st_size);
  const std::string temporary = std::string(argv[2]) + ".part";
  const int out = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (out < 0) return 1;
  if (how == "kernel") {
    for (std::size_t done = 0; done < size;) {
      const ssize_t n = copy_file_range(in, nullptr, out, nullptr, size - done, 0);
      if (n <= 0) return 1;
      done += static_cast<std::size_t>(n);
    }
  } else {
    void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, in, 0);
    if (mapped == MAP_FAILED) return 1;
    std::vector<unsigned char> block(tv::DirectOutput::kBlockBytes);
    const auto* from = static_cast<const unsigned char*>(mapped);
    for (std::size_t done = 0; done < size;) {
      const std::size_t n = std::min(block.size(), (size - done) / 4 * 4);
      if (n == 0) break;
      if (how == "swap") {
        tv::copy_big_endian_32(from + done, n / 4, block.data());
      } else {
        std::memcpy(block.data(), from + done, n);
      }
      if (pwrite(out, block.data(), n, static_cast<off_t>(done)) != static_cast<ssize_t>(n)) {
        return 1;
      }
      done += n;
    }
  }
  close(out);
  const auto written = std::chrono::steady_clock::now();
  if (renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, argv[2], RENAME_EXCHANGE) == 0) {
    unlink(temporary.c_str());
  } else if (rename(temporary.c_str(), argv[2]) != 0) {
    return 1;
  }
  const auto placed = std::chrono::steady_clock::now();
  auto ms = [](auto a, auto b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
  std::printf("write %.1f ms, put in place %.1f ms\n", ms(start, written), ms(written, placed));
  return 0;
}
