// Finds the system's reason behind a library line about a path, by asking
// the system about that path after the failure: whether it exists, can be
// opened, is a directory, and whether the directory of an output takes a new
// file.
#include "cli/failure_causes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tv::cli {

namespace {

// What a library line says about its path, and the path.
enum class Subject { input, output };

struct PathLine {
  const char* prefix;
  const char* suffix;
  Subject subject;
};

// The library's lines that name a path it could not read or write.
const PathLine kPathLines[] = {
    {"file : ", " does not exist", Subject::input},
    {"Error: Input file: ", " could not be opened.", Subject::input},
    {"Error: XML file: ", " error in XML or file could not be opened.", Subject::input},
    {"Error: Failed to load global attributes file: ", "", Subject::input},
};
// The lines about an output need none: the library follows them with the
// reason the system or the netCDF library gave it at the failure itself.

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

// Why an output cannot be made: its name is a directory, or its directory
// is missing, not a directory, closed to us, read-only or full.
std::optional<std::string> write_cause(const std::string& path) {
  struct stat status;
  if (stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
    return cause_line(path, EISDIR);
  }
  const std::string directory = directory_of(path);
  if (stat(directory.c_str(), &status) != 0) return cause_line(directory, errno);
  if (!S_ISDIR(status.st_mode)) return cause_line(directory, ENOTDIR);
  if (access(directory.c_str(), W_OK | X_OK) != 0) return cause_line(directory, errno);
  struct statvfs space;
  if (statvfs(directory.c_str(), &space) == 0 && space.f_bavail == 0) {
    return cause_line(directory, ENOSPC);
  }
  return std::nullopt;
}

}  // namespace

std::string directory_of(const std::string& path) {
  std::size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;  // "dir/" names dir itself
  const std::size_t slash = path.rfind('/', end - 1);
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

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
    return kind.subject == Subject::input ? read_cause(path) : write_cause(path);
  }
  return std::nullopt;
}

}  // namespace tv::cli
