// Where the program finds the metadata and global-attributes files that it
// uses when the caller names none: beside the program, as installed or as
// built.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tv::cli {

struct BundledFiles {
  std::string directory;
  std::string metadata_xml;       // directory + "/metadata.xml"
  std::string global_attributes;  // directory + "/global_attributes.txt"
};

// The directories searched, in order: $TALVERN_DATA_DIR when set, then
// <program directory>/../share/talvern, which is the same place in the
// installed layout (<prefix>/bin, <prefix>/share/talvern) and in the build
// tree (<build>/bin, <build>/share/talvern).
std::vector<std::string> bundled_search_path();

// The first directory of the search path that holds both files.
std::optional<BundledFiles> find_bundled_files();

// The directory of the running program, from /proc/self/exe.
std::string program_directory();

}  // namespace tv::cli
