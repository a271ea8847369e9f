// The bytes of an input file as the readers take them: mapped read-only, or
// decompressed on demand from a gzip stream, behind one interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "form/gzip_reader.h"
#include "form/own_form.h"

namespace tv {

struct InputBytes {
  // Exactly one of the two holds the input.
  std::optional<MappedFile> mapped;
  std::optional<GzipReader> gzip;

  std::uint64_t size() const;
  bool gzipped() const { return gzip.has_value(); }

  // Copies the n bytes at offset into out; false when they do not all lie in
  // the input (or the gzip stream is damaged).
  bool read(std::uint64_t offset, std::size_t n, unsigned char* out);

  // The n bytes at offset where they lie in the mapping; nullptr when the
  // input is gzipped or they do not all lie in it.
  const unsigned char* view(std::uint64_t offset, std::size_t n) const;
};

enum class InputOpening { opened, not_openable, not_gzip };

// The input at path: gzip when its bytes open with the gzip magic or its name
// ends in ".gz", mapped otherwise. not_openable when it cannot be opened or
// is not a regular file; not_gzip when it should be gzip but is no whole
// gzip stream.
InputOpening open_input_bytes(const std::string& path, InputBytes& input);

}  // namespace tv
