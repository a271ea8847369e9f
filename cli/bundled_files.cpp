// Finds the bundled side files relative to the running program.
#include "cli/bundled_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace tv::cli {

namespace {

// Tries the candidate directories in order until one holds both side files as regular files; links
// to such files count, since stat follows them. A directory with only one of the two is passed
// over, so the pair never comes from two places.
bool is_file(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

std::string program_directory() {
  std::string path(4096, '\0');
  const ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (length <= 0) return ".";
  // readlink writes no terminating null; its result is the only record of the path's length.
  path.resize(static_cast<std::size_t>(length));
  const std::size_t slash = path.rfind('/');
  // /usr/bin/prog gives /usr/bin, while /prog gives / rather than an empty string.
  return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

std::vector<std::string> bundled_search_path() {
  std::vector<std::string> directories;
  if (const char* override_dir = std::getenv("TALVERN_DATA_DIR");
      override_dir != nullptr && *override_dir != '\0') {
    directories.emplace_back(override_dir);
  }
  directories.push_back(program_directory() + "/../share/talvern");
  return directories;
}

std::optional<BundledFiles> find_bundled_files() {
  for (const std::string& directory : bundled_search_path()) {
    BundledFiles files{directory, directory + "/metadata.xml",
                       directory + "/global_attributes.txt"};
    if (is_file(files.metadata_xml) && is_file(files.global_attributes)) return files;
  }
  return std::nullopt;
}

}  // namespace tv::cli
