// The directory a Zarr store is written in until it is complete: made by
// this process with room for no other writer, held by its descriptor, so
// that nobody who can write beside the output can put a link in the way of
// the store while the netCDF library writes it by name.
#pragma once

#include <sys/types.h>

#include <string>

namespace tv {

// The name of the store in its scratch directory.
inline constexpr const char* kStoreInScratch = "store";

struct ScratchDirectory {
  std::string path;   // its name beside the output
  std::string inner;  // the store's name in it
  int fd = -1;
  dev_t device = 0;
  ino_t inode = 0;

  ScratchDirectory() = default;
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  // Removes the directory, when it is still empty and still under its name.
  ~ScratchDirectory();
};

// Makes the directory at path, readable and writable by this process's user
// alone, and holds it; inner names the store in it. A directory this user
// left there before (a process of the same id that ended early) is removed
// first. False (errno set) when it cannot be made or is not the one made.
bool make_scratch_directory(const std::string& path, const std::string& inner,
                            ScratchDirectory& directory);

// A name of the store in the held directory that leads there whatever
// stands under the directory's own name by now: through the descriptor's
// name in /proc; without /proc, through the directory's name.
std::string held_store_name(const ScratchDirectory& directory);

// Whether the directory's name still names the held directory and the store
// in it is a directory, not a link.
bool store_still_held(const ScratchDirectory& directory);

// Removes what a process that ended early left in its scratch directory at
// path: the directory, when it is this user's and holds a Zarr store under
// the name inner (with the store) or nothing; anything else stays.
void remove_left_scratch_directory(const std::string& path, const std::string& inner);

}  // namespace tv
