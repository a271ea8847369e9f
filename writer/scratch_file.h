// The scratch file an output is written under, held by a descriptor from the
// moment it is created, so that nothing is ever opened again by its name.
#pragma once

#include <sys/types.h>

#include <string>

namespace tv {

// A descriptor of the scratch file and the file's identity. Closed with it.
struct ScratchFile {
  int fd = -1;
  dev_t device = 0;
  ino_t inode = 0;

  ScratchFile() = default;
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  ~ScratchFile();
};

// Opens the file the netCDF library has just created at path, without
// following a symbolic link; false (errno set) unless it is a regular file
// of one name that belongs to this process's user, the file a creation that
// refuses an existing name leaves.
bool hold_created_file(const std::string& path, ScratchFile& file);

// A name that leads to the held file whatever stands under its own name by
// now, for libraries that open files only by name: the descriptor's name in
// /proc; without /proc, path itself (whose identity the caller checks again
// before the file is put in place).
std::string held_file_name(const ScratchFile& file, const std::string& path);

// Whether path still names the held file and not another one put there.
bool still_named(const ScratchFile& file, const std::string& path);

// Gives the held file the permissions and, where the system allows it, the
// group of the file it is about to replace at output_path; nothing when
// there is none.
void keep_mode_of_replaced(const ScratchFile& file, const std::string& output_path);

}  // namespace tv
