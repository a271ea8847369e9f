// How the writer gets the values of a record when it writes it: asked of the
// input's source by the record's lookup entry, or, without a source (records
// made in memory), where the record's words lie.
#pragma once

#include <string>
#include <vector>

#include "grouping/field_list.h"
#include "source/field_source.h"

namespace tv {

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

// The record's row_count x column_count words, in buffer or in place; valid
// until the next call. nullptr with problem set when the source cannot
// deliver them.
inline const float* values_of(const FieldSource& source, const FieldRecord& record,
                              std::vector<float>& buffer, std::string& problem) {
  if (source.values == nullptr) return record.data;
  return source.values(source.context, record.entry_index, buffer, problem);
}

// The writer is done with the values values_of last gave for record.
inline void done_with(const FieldSource& source, const FieldRecord& record) {
  if (source.done != nullptr) source.done(source.context, record.entry_index);
}

// Every record's values lie in place and may be read in any order.
inline bool values_in_place(const FieldSource& source) {
  return source.values == nullptr || source.in_place;
}

}  // namespace tv
