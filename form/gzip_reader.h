// A gzip-compressed input read as if it were uncompressed, at any offset,
// without a copy of the whole of it in memory or on disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tv {

struct GzipIndex;  // points to restart decompression from

class GzipReader {
 public:
  GzipReader();
  ~GzipReader();
  GzipReader(GzipReader&&) noexcept;
  GzipReader& operator=(GzipReader&&) noexcept;

  std::uint64_t size() const;  // of the uncompressed bytes
  // How many places reads can start inflating from: the start, and a point
  // every few MiB of uncompressed bytes.
  std::size_t restart_points() const;

  // Copies the n uncompressed bytes at offset into out. False when they do
  // not lie in the stream or it is damaged.
  bool read(std::uint64_t offset, std::size_t n, unsigned char* out);

 private:
  friend std::optional<GzipReader> open_gzip(const std::string& path);
  std::unique_ptr<GzipIndex> index_;
};

// True when the bytes open with the gzip magic 1F 8B.
bool has_gzip_magic(const unsigned char* bytes, std::size_t size);

// The gzip file at path, with one pass over it to learn its size and where
// to restart; nothing when it cannot be opened or is not a whole gzip stream.
std::optional<GzipReader> open_gzip(const std::string& path);

}  // namespace tv
