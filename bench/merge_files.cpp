// A minimal host for the merge benchmark: merges the named files into one
// output through the library's exported function, and exits with its result.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "talvern.h"

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: merge_files OUTPUT XML GLOBALS MODE INPUT...\n");
    return 2;
  }
  std::vector<const char*> inputs(argv + 5, argv + argc);
  talvern_options options;
  talvern_options_init(&options);
  options.input_paths = inputs.data();
  options.input_count = inputs.size();
  return talvern_convert(nullptr, argv[1], argv[2], argv[3], std::atoi(argv[4]), &options);
}
