// A minimal host for the benchmarks: converts one fields file by calling the
// library's exported functions, and exits with its result. Without options
// it calls talvern; with any it calls talvern_convert with them.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "talvern.h"

namespace {

// The match is exact and case-sensitive. A miss leaves format unwritten, so main can pass
// options.format straight in without losing the default it holds.
bool format_of(const char* name, int& format) {
  static const struct {
    const char* name;
    int format;
  } kFormats[] = {{"classic", TALVERN_FORMAT_CLASSIC},
                  {"64bit-offset", TALVERN_FORMAT_64BIT_OFFSET},
                  {"netcdf4", TALVERN_FORMAT_NETCDF4},
                  {"netcdf4-classic", TALVERN_FORMAT_NETCDF4_CLASSIC},
                  {"zarr", TALVERN_FORMAT_ZARR}};
  for (const auto& known : kFormats) {
    if (std::strcmp(name, known.name) == 0) {
      format = known.format;
      return true;
    }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr,
                 "usage: convert_file INPUT XML GLOBALS MODE [--cf] [--format F] [--deflate N] "
                 "[--output PATH]\n");
    return 2;
  }
  // Exactly four arguments means no options were given. std::atoi turns a MODE with no leading
  // number into 0.
  if (argc == 5) return talvern(argv[1], argv[2], argv[3], std::atoi(argv[4]));
  talvern_options options;
  // The defaults must be in place before the loop, which overwrites just the fields named on the
  // command line.
  talvern_options_init(&options);
  const char* output = nullptr;
  for (int i = 5; i < argc; ++i) {
    const std::string option = argv[i];
    // An option that needs a value but stands last fails its branch's test and ends as a bad
    // option, so argv[i + 1] is not read past the arguments.
    const bool has_value = i + 1 < argc;
    if (option == "--cf") {
      options.cf = 1;
    } else if (option == "--format" && has_value && format_of(argv[i + 1], options.format)) {
      // The condition has already read the value through format_of; this steps over it.
      ++i;
    } else if (option == "--deflate" && has_value) {
      options.deflate = std::atoi(argv[++i]);
    } else if (option == "--output" && has_value) {
      output = argv[++i];
    } else {
      std::fprintf(stderr, "convert_file: bad option %s\n", argv[i]);
      return 2;
    }
  }
  return talvern_convert(argv[1], output, argv[2], argv[3], std::atoi(argv[4]), &options);
}
