// A host for the merge benchmark: converts each named file in turn, in one
// process, through the library's exported function, so that the sum of the
// conversions one by one is measured without a process start for each.
#include <cstdio>
#include <cstdlib>

#include "talvern.h"

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: convert_each XML GLOBALS MODE INPUT...\n");
    return 2;
  }
  for (int i = 4; i < argc; ++i) {
    if (talvern(argv[i], argv[1], argv[2], std::atoi(argv[3])) != 0) return 1;
  }
  return 0;
}
