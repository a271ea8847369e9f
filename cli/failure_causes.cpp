// Finds the system's reason behind a library line about an input or side
// file it could not read, by asking the system about that path after the
// failure: whether it exists, can be opened, is a directory. The lines about
// an output need none: the library follows them with the reason it was
// given at the failure itself.
#include "cli/failure_causes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tv::cli {

namespace {

struct PathLine {
  const char* prefix;
  const char* suffix;
};

// The library's lines that name a path it could not read or write.
const PathLine kPathLines[] = {
    {"file : ", " does not exist"},
    {"Error: Input file: ", " could not be opened."},
    {"Error: XML file: ", " error in XML or file could not be opened."},
    {"Error: Failed to load global attributes file: ", ""},
};

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string cause_line(const std::string& path, int error) {
  return "talvern: " + path + ": " + std::strerror(error);
}

// Why a path cannot be read: it is missing for a reason other than not
// existing (a directory on the way that cannot be searched, say), it is a
// directory, or opening it fails.
std::optional<std::string> read_cause(const std::string& path) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) {
    // "does not exist" already says so.
    if (errno == ENOENT) return std::nullopt;
    return cause_line(path, errno);
  }
  if (S_ISDIR(status.st_mode)) return cause_line(path, EISDIR);
  // Non-blocking, so that a FIFO without a writer does not hold us here.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return cause_line(path, errno);
  close(fd);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> failure_cause(const std::string& library_line) {
  for (const PathLine& kind : kPathLines) {
    const std::string prefix = kind.prefix;
    const std::string suffix = kind.suffix;
    if (library_line.size() < prefix.size() + suffix.size() ||
        library_line.compare(0, prefix.size(), prefix) != 0 || !ends_with(library_line, suffix)) {
      continue;
    }
    const std::string path =
        library_line.substr(prefix.size(), library_line.size() - prefix.size() - suffix.size());
    if (path.empty()) return std::nullopt;
    return read_cause(path);
  }
  return std::nullopt;
}

}  // namespace tv::cli
