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

using ConvertFunction = int (*)(const char*, const char*, const char*, const char*, int,
                                const talvern_options*);
using OptionsInitFunction = void (*)(talvern_options*);

// talvern_convert and talvern_options_init of the same library; nullptr
// when it cannot be loaded.
inline ConvertFunction exported_talvern_convert() {
  static void* const library = dlopen(TALVERN_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return nullptr;
  return reinterpret_cast<ConvertFunction>(dlsym(library, "talvern_convert"));
}

inline OptionsInitFunction exported_options_init() {
  static void* const library = dlopen(TALVERN_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return nullptr;
  return reinterpret_cast<OptionsInitFunction>(dlsym(library, "talvern_options_init"));
}

}  // namespace tv::testing_support
