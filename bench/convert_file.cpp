// A minimal host for the benchmarks: converts one fields file by calling the
// library's exported function, and exits with its result.
#include <cstdio>
#include <cstdlib>

#include "talvern.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: convert_file INPUT XML GLOBALS MODE\n");
    return 2;
  }
  return talvern(argv[1], argv[2], argv[3], std::atoi(argv[4]));
}
