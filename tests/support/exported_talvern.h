// The exported function, loaded from the built library as a host program
// loads it. TALVERN_LIBRARY_PATH is set by the build for the entry tests.
#pragma once

#include <dlfcn.h>

#include "talvern.h"

namespace tv::testing_support {

using TalvernFunction = int (*)(const char*, const char*, const char*, int);

// nullptr when the library cannot be loaded. The library stays loaded for
// the rest of the test program.
inline TalvernFunction exported_talvern() {
  static void* const library = dlopen(TALVERN_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return nullptr;
  return reinterpret_cast<TalvernFunction>(dlsym(library, "talvern"));
}

using TalvernConvertFunction = int (*)(const char*, const char*, const char*, const char*, int,
                                       const struct talvern_options*);
using TalvernOptionsInitFunction = void (*)(struct talvern_options*);

inline void* exported_symbol(const char* name) {
  static void* const library = dlopen(TALVERN_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  return library == nullptr ? nullptr : dlsym(library, name);
}

inline TalvernConvertFunction exported_talvern_convert() {
  return reinterpret_cast<TalvernConvertFunction>(exported_symbol("talvern_convert"));
}

inline TalvernOptionsInitFunction exported_talvern_options_init() {
  return reinterpret_cast<TalvernOptionsInitFunction>(exported_symbol("talvern_options_init"));
}

}  // namespace tv::testing_support
