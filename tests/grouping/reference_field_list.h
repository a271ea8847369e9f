// The field list built the literal way, as the reference that the indexed
// build_field_list must match: every record is offered to the groups one by
// one through group_accepts, and a group's records are sorted with the
// 26-bin merge sort after every append.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <list>
#include <vector>

#include "form/lookup_words.h"
#include "grouping/field_list.h"
#include "grouping/field_records.h"

namespace tv::reference {

using Records = std::list<FieldRecord>;

// Merges the later run into the earlier run: a record of the later run moves
// in front of the first record of the earlier run that it goes before.
inline void merge_runs(Records& earlier, Records& later) {
  auto current = earlier.begin();
  while (current != earlier.end() && !later.empty()) {
    if (goes_before(later.front(), *current)) {
      earlier.splice(current, later, later.begin());
    } else {
      ++current;
    }
  }
  earlier.splice(earlier.end(), later);
}

inline void sort_records(Records& records) {
  constexpr std::size_t kBins = 26;
  if (records.size() < 2) return;
  std::array<Records, kBins> bins;
  Records carry;
  std::size_t fill = 0;
  while (!records.empty()) {
    carry.splice(carry.begin(), records, records.begin());
    std::size_t i = 0;
    for (; i < fill && !bins[i].empty(); ++i) {
      merge_runs(bins[i], carry);
      bins[i].swap(carry);
    }
    if (i == kBins - 1) {
      merge_runs(bins[i - 1], carry);
    } else {
      bins[i].swap(carry);
      if (i == fill) ++fill;
    }
  }
  for (std::size_t i = 1; i < fill; ++i) merge_runs(bins[i], bins[i - 1]);
  records.splice(records.end(), bins[fill - 1]);
}

inline void build_field_list(const std::vector<std::int32_t>& fixed_header,
                             const std::vector<std::int32_t>& lookup, const float* data_block,
                             FieldList& field_list) {
  const std::int32_t lookup_count = fixhd(fixed_header, FIXHD_LOOKUP_COUNT);
  const std::int64_t entry_length = fixhd(fixed_header, FIXHD_LOOKUP_ENTRY_LENGTH);
  const std::int32_t data_start = fixhd(fixed_header, FIXHD_DATA_START);
  if (lookup_count <= 0 || entry_length < kLookupEntryWords) return;
  for (std::int64_t k = 0; k < lookup_count; ++k) {
    const std::int64_t first_word = k * entry_length;
    if (first_word + kLookupEntryWords > static_cast<std::int64_t>(lookup.size())) break;
    const FieldRecord record =
        make_field_record(lookup.data() + first_word, data_block, data_start);
    FieldGroup* accepting = nullptr;
    for (FieldGroup& group : field_list) {
      if (group_accepts(group, record)) {
        accepting = &group;
        break;
      }
    }
    if (accepting != nullptr) {
      accepting->records.push_back(record);
      sort_records(accepting->records);
    } else {
      FieldGroup group;
      group.records.push_back(record);
      field_list.push_back(std::move(group));
    }
  }
}

}  // namespace tv::reference
