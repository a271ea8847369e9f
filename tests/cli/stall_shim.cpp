// Loaded into talvern with LD_PRELOAD by the tests that hold its children
// mid-conversion. In a child process of the program, opening the file named
// by TALVERN_TEST_STALL_ON first waits until the named pipe
// TALVERN_TEST_STALL_FIFO has been opened for writing and closed again. The
// program itself, which reads the same file before it starts any child,
// never waits.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

const pid_t program_id = getpid();

using OpenFunction = int (*)(const char*, int, ...);

void wait_if_held(const char* path) {
  const char* held = std::getenv("TALVERN_TEST_STALL_ON");
  const char* fifo = std::getenv("TALVERN_TEST_STALL_FIFO");
  if (held == nullptr || fifo == nullptr || getpid() == program_id) return;
  if (path == nullptr || std::strcmp(path, held) != 0) return;
  static const auto real_open = reinterpret_cast<OpenFunction>(dlsym(RTLD_NEXT, "open"));
  const int fd = real_open(fifo, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char buffer[64];
  while (read(fd, buffer, sizeof buffer) > 0) {
  }
  close(fd);
}

int open_with(const char* name, const char* path, int flags, va_list arguments) {
  const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(arguments, mode_t) : 0;
  wait_if_held(path);
  const auto real = reinterpret_cast<OpenFunction>(dlsym(RTLD_NEXT, name));
  return real(path, flags, mode);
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
