// Fuzz target: the global-attributes reader and the writing of its records
// into a netCDF file.
#include <netcdfcpp.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "config/global_attributes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string base = "talvern-fuzz-globals-" + std::to_string(getpid());
  const std::string path = base + ".txt";
  const std::string output = base + ".nc";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  tv::GlobalAttributeSet set;
  std::string reason;
  const bool loaded = tv::load_global_attributes(set, path, reason);
  // A file that opens and fails always says why.
  if (!loaded && reason.empty()) std::abort();
  if (loaded) {
    NcError quiet(NcError::silent_nonfatal);
    NcFile file(output.c_str(), NcFile::Replace);
    if (file.is_valid()) tv::write_global_attributes(file, set);
  }
  std::remove(path.c_str());
  std::remove(output.c_str());
  return 0;
}
