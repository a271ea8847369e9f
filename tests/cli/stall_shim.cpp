// Loaded into talvern with LD_PRELOAD by the tests that hold its children
// mid-conversion. In a child process of the program, opening the file named
// by TALVERN_TEST_STALL_ON first waits until the named pipe
// TALVERN_TEST_STALL_FIFO has been opened for writing and closed again. The
// program itself, which reads the same file before it starts any child,
// never waits; with TALVERN_TEST_STALL_ANY set, every process does (the
// Python module's tests, whose conversions run in a process started anew).
// With TALVERN_TEST_STALL_AFTER set instead, a process waits once, after it
// has opened the first file whose name holds that text (".part-": the
// moment the output's temporary file exists).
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

void wait_on_fifo() {
  const char* fifo = std::getenv("TALVERN_TEST_STALL_FIFO");
  if (fifo == nullptr) return;
  static const auto real_open = reinterpret_cast<OpenFunction>(dlsym(RTLD_NEXT, "open"));
  const int fd = real_open(fifo, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char buffer[64];
  while (read(fd, buffer, sizeof buffer) > 0) {
  }
  close(fd);
}

bool waits_here() {
  return getpid() != program_id || std::getenv("TALVERN_TEST_STALL_ANY") != nullptr;
}

void wait_if_held(const char* path) {
  const char* held = std::getenv("TALVERN_TEST_STALL_ON");
  if (held == nullptr || path == nullptr || std::strcmp(path, held) != 0 || !waits_here()) return;
  wait_on_fifo();
}

void wait_once_after(const char* path, int fd) {
  static bool waited = false;
  const char* part = std::getenv("TALVERN_TEST_STALL_AFTER");
  if (waited || fd < 0 || part == nullptr || path == nullptr ||
      std::strstr(path, part) == nullptr || !waits_here()) {
    return;
  }
  waited = true;
  wait_on_fifo();
}

int open_with(const char* name, const char* path, int flags, va_list arguments) {
  const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(arguments, mode_t) : 0;
  wait_if_held(path);
  const auto real = reinterpret_cast<OpenFunction>(dlsym(RTLD_NEXT, name));
  const int fd = real(path, flags, mode);
  wait_once_after(path, fd);
  return fd;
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
