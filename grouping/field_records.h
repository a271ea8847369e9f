// Field records made from the words of lookup entries: the one place where
// the grouping reads the format's words. The field list of a lookup table is
// its records gathered in lookup order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "grouping/field_list.h"

namespace tv {

// The record of one lookup entry; data points at the field's words.
FieldRecord make_field_record(const std::int32_t* entry, const float* data_block,
                              std::int32_t data_start);

// Fills the empty field_list from the lookup_count entries of lookup.
void build_field_list(const std::vector<std::int32_t>& fixed_header,
                      const std::vector<std::int32_t>& lookup, const float* data_block,
                      FieldList& field_list);

// Called with each record before it is grouped, so that the caller may take
// what the record points at into its own keeping (and change the pointer).
struct RecordHook {
  void (*take)(void* context, FieldRecord& record) = nullptr;
  void* context = nullptr;
};

// The same from the lookup_words words at lookup, which the caller keeps.
void build_field_list(const std::vector<std::int32_t>& fixed_header, const std::int32_t* lookup,
                      std::size_t lookup_words, const float* data_block, FieldList& field_list,
                      const RecordHook& hook = RecordHook());

}  // namespace tv
