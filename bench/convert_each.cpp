// A host for the merge and rotated-grid benchmarks: converts each named file
// in turn, in one process, through the library's exported functions, so that
// the sum of the conversions one by one is measured without a process start
// for each. By default through talvern, which reads the library's own form;
// with --plain first through talvern_convert with its options at their
// defaults (the same output, from any form), with --cf first under the CF
// option.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "talvern.h"

int main(int argc, char** argv) {
  const bool plain = argc > 1 && std::strcmp(argv[1], "--plain") == 0;
  const bool cf = argc > 1 && std::strcmp(argv[1], "--cf") == 0;
  if (plain || cf) {
    --argc;
    ++argv;
  }
  if (argc < 5) {
    std::fprintf(stderr, "usage: convert_each [--plain|--cf] XML GLOBALS MODE INPUT...\n");
    return 2;
  }
  talvern_options options;
  talvern_options_init(&options);
  options.cf = cf ? 1 : 0;
  for (int i = 4; i < argc; ++i) {
    const int mode = std::atoi(argv[3]);
    const int status = plain || cf
                           ? talvern_convert(argv[i], nullptr, argv[1], argv[2], mode, &options)
                           : talvern(argv[i], argv[1], argv[2], mode);
    if (status != 0) return 1;
  }
  return 0;
}
