// How the writer gets the values of a field when it writes that field: in
// place in the input's words (the library's own form), or delivered by the
// decoder that the field's packing chose, into a buffer that is reused from
// field to field.
#pragma once

#include <string>
#include <vector>

#include "grouping/field_list.h"

namespace tv {

struct FieldValueSource {
  // Puts the row_count x column_count 32-bit words of record's field (float
  // values, or the integer words of integer and logical fields) in buffer,
  // or finds them in place, and returns where they are; valid until the next
  // call. nullptr when the field cannot be decoded, with problem set to the
  // line that says why. A null deliver means every record's data already
  // points at its words.
  const float* (*deliver)(void* context, const FieldRecord& record, std::vector<float>& buffer,
                          std::string& problem) = nullptr;
  void* context = nullptr;
};

// The 64-bit values of the fields that hold them, for the doubles a caller
// may ask for instead of their values rounded to 32 bits.
struct DoubleValueSource {
  // Whether record's values are 64-bit reals that deliver gives exactly.
  bool (*holds_doubles)(void* context, const FieldRecord& record) = nullptr;
  // The row_count x column_count values of such a record in buffer;
  // nullptr with problem set when they cannot be delivered.
  const double* (*deliver)(void* context, const FieldRecord& record, std::vector<double>& buffer,
                           std::string& problem) = nullptr;
  void* context = nullptr;
};

inline bool holds_doubles(const DoubleValueSource* source, const FieldRecord& record) {
  return source != nullptr && source->deliver != nullptr &&
         source->holds_doubles(source->context, record);
}

inline const float* values_of(const FieldValueSource& source, const FieldRecord& record,
                              std::vector<float>& buffer, std::string& problem) {
  if (source.deliver == nullptr) return record.data;
  return source.deliver(source.context, record, buffer, problem);
}

}  // namespace tv
