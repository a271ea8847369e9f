// The library's one exported function: checks the paths and hands over to the run.
#include "talvern.h"

#include <sys/stat.h>

#include <cstdio>
#include <exception>
#include <new>
#include <string>

#include "entry/run_conversion.h"

namespace {

// A null path is treated as a path that does not exist, with an empty text.
const char* path_text(const char* path) {
  return path != nullptr ? path : "";
}

bool path_exists(const char* path) {
  struct stat status;
  return path != nullptr && stat(path, &status) == 0;
}

int convert(const char* input_path, const char* xml_path, const char* global_attributes_path,
            int mode) {
  for (const char* path : {input_path, xml_path, global_attributes_path}) {
    if (!path_exists(path)) {
      std::fprintf(stderr, "file : %s does not exist\n", path_text(path));
      return 1;
    }
  }
  if (mode > 2) mode = 0;
  const std::string input = input_path;
  return tv::run_conversion(input, input + ".nc", xml_path, global_attributes_path, mode);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int talvern(const char* input_path,
                                                              const char* xml_path,
                                                              const char* global_attributes_path,
                                                              int mode) {
  try {
    return convert(input_path, xml_path, global_attributes_path, mode);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "Error: Out of memory while converting %s\n", path_text(input_path));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Error: %s while converting %s\n", e.what(), path_text(input_path));
  } catch (...) {
    std::fprintf(stderr, "Error: Unexpected failure while converting %s\n", path_text(input_path));
  }
  return 1;
}
