// Random access into a gzip stream.
#include "umfile/gzip_reader.h"

namespace tv {

// Recognises gzip data by its two leading bytes, while open_gzip gives no reader for any path and
// a GzipReader reports size 0 and fails each read.
struct GzipIndex {};

GzipReader::GzipReader() = default;
GzipReader::~GzipReader() = default;
GzipReader::GzipReader(GzipReader&&) noexcept = default;
GzipReader& GzipReader::operator=(GzipReader&&) noexcept = default;

std::uint64_t GzipReader::size() const {
  return 0;
}

bool GzipReader::read(std::uint64_t, std::size_t, unsigned char*) {
  return false;
}

// The size test comes first, so a shorter buffer is not read.
bool has_gzip_magic(const unsigned char* bytes, std::size_t size) {
  return size >= 2 && bytes[0] == 0x1F && bytes[1] == 0x8B;
}

std::optional<GzipReader> open_gzip(const std::string&) {
  return std::nullopt;
}

}  // namespace tv
