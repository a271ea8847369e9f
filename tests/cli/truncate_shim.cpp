// Loaded into talvern with LD_PRELOAD by the tests of an input cut short
// while it is read: when a process opens a file whose name ends in
// TALVERN_TEST_TRUNCATE_ON_OPEN (the metadata file, which a summary reads
// after it has mapped its input), the file TALVERN_TEST_TRUNCATE_FILE is
// cut to half its size, once, so that reading the mapping's second half
// raises SIGBUS.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void truncate_on(const char* path) {
  static bool done = false;
  const char* trigger = std::getenv("TALVERN_TEST_TRUNCATE_ON_OPEN");
  const char* target = std::getenv("TALVERN_TEST_TRUNCATE_FILE");
  if (done || path == nullptr || trigger == nullptr || target == nullptr) return;
  const std::size_t length = std::strlen(path);
  const std::size_t trigger_length = std::strlen(trigger);
  if (length < trigger_length || std::strcmp(path + length - trigger_length, trigger) != 0) return;
  done = true;
  struct stat status;
  if (stat(target, &status) == 0 && truncate(target, status.st_size / 2) != 0) {
    // The test sees the summary complete and fails.
  }
}

using OpenFunction = int (*)(const char*, int, ...);
using FopenFunction = FILE* (*)(const char*, const char*);

int open_with(const char* name, const char* path, int flags, va_list arguments) {
  const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(arguments, mode_t) : 0;
  truncate_on(path);
  const auto real = reinterpret_cast<OpenFunction>(dlsym(RTLD_NEXT, name));
  return real(path, flags, mode);
}

FILE* fopen_with(const char* name, const char* path, const char* mode) {
  truncate_on(path);
  const auto real = reinterpret_cast<FopenFunction>(dlsym(RTLD_NEXT, name));
  return real(path, mode);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int open(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const int fd = open_with("open", path, flags, arguments);
  va_end(arguments);
  return fd;
}

extern "C" __attribute__((visibility("default"))) int open64(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const int fd = open_with("open64", path, flags, arguments);
  va_end(arguments);
  return fd;
}

extern "C" __attribute__((visibility("default"))) FILE* fopen(const char* path, const char* mode) {
  return fopen_with("fopen", path, mode);
}

extern "C" __attribute__((visibility("default"))) FILE* fopen64(const char* path,
                                                                const char* mode) {
  return fopen_with("fopen64", path, mode);
}
