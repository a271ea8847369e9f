// Delivering a field's values from where the input stores them: copied,
// byte-swapped, rounded from 64 bits, or decoded from WGDOS, run-length and
// land/sea-compressed forms, into one buffer that is reused field by field.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "form/input_bytes.h"
#include "form/model_form.h"

namespace tv {

// Which points of the grid are land: the mask's value is not 0.
struct LandMask {
  std::int32_t rows = 0;
  std::int32_t columns = 0;
  std::vector<unsigned char> land;  // rows x columns, row-major
  std::int64_t land_points = 0;
};

// The state of delivering one input's fields. It refers to the input and its
// read headers, which must outlive it.
struct FieldDecoding {
  InputBytes* input = nullptr;
  const ModelFile* file = nullptr;
  std::string path;                                 // as messages name the input
  const LandMask* mask = nullptr;                   // for land/sea-compressed fields
  void (*warn)(const std::string& line) = nullptr;  // anomalies that still convert

  // Scratch reused from field to field.
  std::vector<unsigned char> bytes;
  std::vector<std::uint32_t> stream;
  std::vector<double> reals;
  std::vector<float> stored;
  std::set<std::int32_t> warned;  // entries already warned about
  // Mapped words handed to the writer in place, handed back to the system
  // at the next delivery.
  const void* lent = nullptr;
  std::size_t lent_bytes = 0;

  FieldDecoding() = default;
  FieldDecoding(const FieldDecoding&) = delete;
  FieldDecoding& operator=(const FieldDecoding&) = delete;
  ~FieldDecoding();
};

// The rows x columns 32-bit words of the 0-based entry in use k of the
// decoding's file, in buffer or in place; nullptr with problem set to the
// run's line (without its newline) when they cannot be delivered.
const float* deliver_entry(FieldDecoding& decoding, std::int64_t k, std::vector<float>& buffer,
                           std::string& problem);

// Whether a field is stored as 64-bit reals, unpacked or land/sea-compressed,
// whose values deliver_entry_doubles gives exactly.
bool stored_as_doubles(const StoredField& stored);

// The same for the 0-based entry in use k of the decoding's file.
bool entry_holds_doubles(const FieldDecoding& decoding, std::int64_t k);

// The rows x columns 64-bit reals of entry k, which entry_holds_doubles
// says it holds, in buffer; nullptr with problem set as by deliver_entry.
const double* deliver_entry_doubles(FieldDecoding& decoding, std::int64_t k,
                                    std::vector<double>& buffer, std::string& problem);

// The land of the mask entry k of the decoding's file; false with problem set.
bool decode_land_mask(FieldDecoding& decoding, std::int64_t k, LandMask& mask,
                      std::string& problem);

}  // namespace tv
