// Outputs compared with inputs by the files they name.
#include "common/file_identity.h"

#include <sys/stat.h>

namespace tv {

// Compares device and inode from stat, which follows links, so a symbolic or hard link to an input
// still matches. An input that stat cannot find is skipped, and the search goes on.
std::optional<std::string> input_at_output(const std::string& output,
                                           const std::vector<std::string>& inputs) {
  struct stat output_status;
  if (output.empty() || stat(output.c_str(), &output_status) != 0) return std::nullopt;
  for (const std::string& input : inputs) {
    struct stat input_status;
    if (!input.empty() && stat(input.c_str(), &input_status) == 0 &&
        input_status.st_dev == output_status.st_dev &&
        input_status.st_ino == output_status.st_ino) {
      return input;
    }
  }
  return std::nullopt;
}

}  // namespace tv
