// The bytes of an input: a read-only mapping or a gzip stream.
#include "form/input_bytes.h"

#include <cstring>
#include <utility>

namespace tv {

namespace {

bool has_gz_name(const std::string& path) {
  return path.size() >= 3 && path.compare(path.size() - 3, 3, ".gz") == 0;
}

}  // namespace

std::uint64_t InputBytes::size() const {
  if (gzip) return gzip->size();
  // Neither member is set after a failed opening, and the size is then 0.
  return mapped ? mapped->bytes().size : 0;
}

bool InputBytes::read(std::uint64_t offset, std::size_t n, unsigned char* out) {
  if (gzip) return gzip->read(offset, n, out);
  const unsigned char* bytes = view(offset, n);
  if (bytes == nullptr) return false;
  // Skipped for n = 0, where out may be null, which memcpy does not allow.
  if (n > 0) std::memcpy(out, bytes, n);
  return true;
}

const unsigned char* InputBytes::view(std::uint64_t offset, std::size_t n) const {
  if (!mapped) return nullptr;
  const FileBytes bytes = mapped->bytes();
  // Testing offset first keeps the subtraction from wrapping. Of 10 bytes, offset 8 leaves 2, so n
  // = 3 fails, while offset 10 with n = 0 passes.
  if (offset > bytes.size || n > bytes.size - offset) return nullptr;
  // Null means failure to read(), so an empty range needs a non-null address.
  if (bytes.data == nullptr) {
    static const unsigned char kNothing = 0;
    return &kNothing;  // an empty mapping holds the empty range only
  }
  return bytes.data + offset;
}

InputOpening open_input_bytes(const std::string& path, InputBytes& input) {
  // Drops what input held before, so a failure leaves neither member set.
  input = InputBytes{};
  std::optional<MappedFile> mapped = map_input_file(path);
  if (!mapped) return InputOpening::not_openable;
  const FileBytes bytes = mapped->bytes();
  if (!has_gzip_magic(bytes.data, bytes.size) && !has_gz_name(path)) {
    input.mapped = std::move(mapped);
    return InputOpening::opened;
  }
  // The mapping served only the magic test; open_gzip takes the path afresh.
  mapped.reset();
  input.gzip = open_gzip(path);
  return input.gzip ? InputOpening::opened : InputOpening::not_gzip;
}

}  // namespace tv
