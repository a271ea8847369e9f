// The directory a Zarr store is written in, held by its descriptor.
#include "output/scratch_directory.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "output/zarr_store.h"

namespace tv {
namespace {

// nftw stops at the first non-zero return, so one entry that cannot be removed ends the walk and
// the rest stays.
int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
  return std::remove(path);
}

// Whether the directory at path is this user's own, not a link.
bool own_directory(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == geteuid();
}

}  // namespace

ScratchDirectory::~ScratchDirectory() {
  if (fd < 0) return;
  struct stat status;
  // The name may have been moved or taken by another entry since; only the same device and inode
  // prove it is still the held directory. rmdir refuses one that is not empty.
  if (lstat(path.c_str(), &status) == 0 && status.st_dev == device && status.st_ino == inode) {
    rmdir(path.c_str());
  }
  ::close(fd);
}

bool make_scratch_directory(const std::string& path, const std::string& inner,
                            ScratchDirectory& directory) {
  // Depth first empties a directory before its own removal, and links are removed, not followed.
  // The result is not needed: whatever remains makes mkdir fail with EEXIST.
  if (own_directory(path)) nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
  if (mkdir(path.c_str(), 0700) != 0) return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat status;
  // The name could change between mkdir and open, so owner and mode are read from the descriptor,
  // not from the path.
  if (fd < 0 || fstat(fd, &status) != 0 || status.st_uid != geteuid() ||
      (status.st_mode & 0077) != 0) {
    if (fd >= 0) ::close(fd);
    errno = EEXIST;
    return false;
  }
  // Filled in only after all checks, so a failed call leaves the caller's object as it was.
  directory.path = path;
  directory.inner = inner;
  directory.fd = fd;
  directory.device = status.st_dev;
  directory.inode = status.st_ino;
  return true;
}

std::string held_store_name(const ScratchDirectory& directory) {
  const std::string name = "/proc/self/fd/" + std::to_string(directory.fd);
  return (access(name.c_str(), F_OK) == 0 ? name : directory.path) + "/" + directory.inner;
}

bool store_still_held(const ScratchDirectory& directory) {
  struct stat status;
  if (directory.fd < 0 || lstat(directory.path.c_str(), &status) != 0 ||
      status.st_dev != directory.device || status.st_ino != directory.inode) {
    return false;
  }
  // Looked up relative to the descriptor, so a directory swapped in under the name after the check
  // above cannot answer for this one.
  return fstatat(directory.fd, directory.inner.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISDIR(status.st_mode);
}

void remove_left_scratch_directory(const std::string& path, const std::string& inner) {
  if (!own_directory(path)) return;
  const std::string store = path + "/" + inner;
  if (is_zarr_store(store)) remove_zarr_store(store);
  rmdir(path.c_str());
}

}  // namespace tv
