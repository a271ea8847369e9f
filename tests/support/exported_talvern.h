// The exported functions, loaded from the built library as a host program
// loads them, and runs of them with their lines on standard error captured.
// TALVERN_LIBRARY_PATH is set by the build for the entry tests.
#pragma once

#include <dlfcn.h>

#include <string>

#include "talvern.h"
#include "tests/support/test_files.h"

namespace tv::testing_support {

// The exported function of that name; nullptr when the library cannot be
// loaded. The library stays loaded for the rest of the test program.
template <typename Function>
Function exported(const char* name) {
  static void* const library = dlopen(TALVERN_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  return library != nullptr ? reinterpret_cast<Function>(dlsym(library, name)) : nullptr;
}

using TalvernFunction = int (*)(const char*, const char*, const char*, int);
using ConvertFunction = int (*)(const char*, const char*, const char*, const char*, int,
                                const talvern_options*);
using OptionsInitFunction = void (*)(talvern_options*);

inline TalvernFunction exported_talvern() {
  return exported<TalvernFunction>("talvern");
}

// talvern_convert and talvern_options_init of the same library.
inline ConvertFunction exported_talvern_convert() {
  return exported<ConvertFunction>("talvern_convert");
}

using OptionsInitSizeFunction = void (*)(talvern_options*, size_t);

// The defaults of this header's layout, through talvern_options_init_size as
// the header's talvern_options_init does; nullptr when the library cannot be
// loaded.
inline OptionsInitFunction exported_options_init() {
  if (exported<OptionsInitSizeFunction>("talvern_options_init_size") == nullptr) return nullptr;
  return [](talvern_options* options) {
    exported<OptionsInitSizeFunction>("talvern_options_init_size")(options, sizeof *options);
  };
}

// What a run returned and wrote to standard error; result -1 when the
// library could not be loaded.
struct RunOutcome {
  int result = -1;
  std::string messages;
};

// talvern_convert of input into output with the default options but for the
// land-sea mask file.
inline RunOutcome run_convert(const std::string& input, const std::string& output,
                              const std::string& xml, const std::string& globals, int mode,
                              const char* land_mask = nullptr) {
  RunOutcome outcome;
  const auto talvern_convert = exported_talvern_convert();
  const auto options_init = exported_options_init();
  if (talvern_convert == nullptr || options_init == nullptr) return outcome;
  talvern_options options;
  options_init(&options);
  options.land_mask_path = land_mask;
  outcome.messages = capture_stderr([&] {
    outcome.result = talvern_convert(input.c_str(), output.c_str(), xml.c_str(), globals.c_str(),
                                     mode, &options);
  });
  return outcome;
}

// talvern of input, which writes input followed by ".nc".
inline RunOutcome run_talvern(const std::string& input, const std::string& xml,
                              const std::string& globals, int mode) {
  RunOutcome outcome;
  const auto talvern = exported_talvern();
  if (talvern == nullptr) return outcome;
  outcome.messages = capture_stderr(
      [&] { outcome.result = talvern(input.c_str(), xml.c_str(), globals.c_str(), mode); });
  return outcome;
}

}  // namespace tv::testing_support
