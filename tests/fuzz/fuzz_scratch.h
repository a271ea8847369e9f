// The scratch directory of a fuzz target, made on first use and removed
// with everything in it when the target ends, and the fuzzed bytes written
// into a file of it.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace tv::fuzz {

struct ScratchDir {
  std::string dir;
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "talvern-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    dir = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  std::string file(const std::string& name) const { return dir + "/" + name; }
};

inline void write_fuzzed_bytes(const std::string& path, const std::uint8_t* data,
                               std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace tv::fuzz
