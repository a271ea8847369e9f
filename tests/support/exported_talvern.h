// The exported function, loaded from the built library as a host program
// loads it. TALVERN_LIBRARY_PATH is set by the build for the entry tests.
#pragma once

#include <dlfcn.h>

namespace tv::testing_support {

using TalvernFunction = int (*)(const char*, const char*, const char*, int);

// nullptr when the library cannot be loaded. The library stays loaded for
// the rest of the test program.
inline TalvernFunction exported_talvern() {
  static void* const library = dlopen(TALVERN_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return nullptr;
  return reinterpret_cast<TalvernFunction>(dlsym(library, "talvern"));
}

}  // namespace tv::testing_support
