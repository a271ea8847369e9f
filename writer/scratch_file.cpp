// The scratch file of an output, held by its descriptor and checked by its
// identity.
#include "writer/scratch_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tv {

ScratchFile::~ScratchFile() {
  if (fd >= 0) ::close(fd);
}

bool hold_created_file(const std::string& path, ScratchFile& file) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat status;
  // A second name would be a link made to another file in the moment since
  // the creation; the creation makes a file of this user with one name.
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink != 1 ||
      status.st_uid != geteuid()) {
    ::close(fd);
    errno = EEXIST;
    return false;
  }
  if (file.fd >= 0) ::close(file.fd);
  file.fd = fd;
  file.device = status.st_dev;
  file.inode = status.st_ino;
  return true;
}

std::string held_file_name(const ScratchFile& file, const std::string& path) {
  if (file.fd < 0) return path;
  const std::string name = "/proc/self/fd/" + std::to_string(file.fd);
  return access(name.c_str(), F_OK) == 0 ? name : path;
}

bool still_named(const ScratchFile& file, const std::string& path) {
  struct stat status;
  return file.fd >= 0 && lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
         status.st_dev == file.device && status.st_ino == file.inode;
}

void keep_mode_of_replaced(const ScratchFile& file, const std::string& output_path) {
  struct stat old_output;
  if (file.fd < 0 || lstat(output_path.c_str(), &old_output) != 0 || !S_ISREG(old_output.st_mode)) {
    return;
  }
  // The group first: changing it clears the set-group-id bit, which the
  // mode then gives back where the old output had it.
  struct stat held;
  if (fstat(file.fd, &held) == 0 && held.st_gid != old_output.st_gid) {
    if (fchown(file.fd, static_cast<uid_t>(-1), old_output.st_gid) != 0) {
      // Not a member of the group: the file keeps this process's group.
    }
  }
  if (fchmod(file.fd, old_output.st_mode & 0777) != 0) {
    // A file of this user can always take a mode; nothing else to do.
  }
}

}  // namespace tv
