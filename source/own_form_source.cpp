// The library's own form as a source. The records are made from the entries
// where the mapping holds them, whose pages then go back to the system; each
// field's values are given where they lie, and their pages go back once the
// caller is done with them.
#include "source/own_form_source.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "form/lookup_words.h"
#include "grouping/field_records.h"
#include "source/entry_words.h"
#include "source/field_extra_data.h"
#include "source/input_loading.h"

namespace tv {

namespace {

// Where one entry's values lie in the data block, kept for every field in
// eight bytes: the block's words are addressed by 32-bit words of the form.
// points saturates at kManyPoints, for a field too large to count so; its
// count is then read from its lookup entry.
constexpr std::uint32_t kNoField = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint32_t kManyPoints = std::numeric_limits<std::uint32_t>::max();

struct InPlaceField {
  std::uint32_t offset = kNoField;  // words from the data block's start
  std::uint32_t points = 0;
};

struct OwnFormInput {
  MappedFile mapped;
  UmFieldsFile file;  // file.data points into the mapping
  // Hands each field's pages back once the caller is done with it; made
  // after the mapping, so it goes first.
  std::optional<InputPageRelease> page_release;
  // The entries in use where the mapping holds them.
  const std::int32_t* lookup = nullptr;
  std::size_t lookup_words = 0;
  std::vector<InPlaceField> fields;  // by entry
  std::vector<std::int32_t> extra;   // the last field's extra data, copied out of the floats
};

const InPlaceField* field_of(const OwnFormInput& input, std::int64_t entry) {
  if (entry < 0 || static_cast<std::uint64_t>(entry) >= input.fields.size()) return nullptr;
  const InPlaceField& field = input.fields[static_cast<std::size_t>(entry)];
  return field.offset != kNoField ? &field : nullptr;
}

const float* values_in_place(void* context, std::int64_t entry, std::vector<float>&,
                             std::string& problem) {
  const auto& input = *static_cast<const OwnFormInput*>(context);
  const InPlaceField* field = field_of(input, entry);
  if (field == nullptr) {
    problem = "Error: a record has no field in the input.";
    return nullptr;
  }
  return input.file.data + field->offset;
}

const std::int32_t* header_in_place(void* context, std::int64_t entry) {
  const auto& input = *static_cast<const OwnFormInput*>(context);
  const std::int64_t entry_length = fixhd(input.file.fixed_header, FIXHD_LOOKUP_ENTRY_LENGTH);
  if (entry < 0 || entry_length < kLookupEntryWords) return nullptr;
  const std::int64_t offset = entry * entry_length;
  if (offset + kLookupEntryWords > static_cast<std::int64_t>(input.lookup_words)) return nullptr;
  return input.lookup + offset;
}

std::size_t point_count(std::int32_t rows, std::int32_t columns) {
  if (rows <= 0 || columns <= 0) return 0;
  return static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns);
}

void done_in_place(void* context, std::int64_t entry) {
  const auto& input = *static_cast<const OwnFormInput*>(context);
  const InPlaceField* field = field_of(input, entry);
  if (field == nullptr) return;
  std::size_t points = field->points;
  if (field->points == kManyPoints) {
    const std::int32_t* header = header_in_place(context, entry);
    if (header == nullptr) return;
    points = point_count(int_word(header, LBROW), int_word(header, LBNPT));
  }
  release_input_pages(input.file.data + field->offset, points * sizeof(float));
}

bool level_words_in_place(void* context, std::int64_t entry, LevelWords& words) {
  const std::int32_t* header = header_in_place(context, entry);
  if (header == nullptr) return false;
  words = level_words_of(header);
  return true;
}

std::int32_t in_place_sub_model(void* context, std::int64_t entry) {
  return sub_model_of(header_in_place(context, entry));
}

bool grid_vectors_in_place(void* context, std::int64_t entry, GridVectors& vectors) {
  auto& input = *static_cast<OwnFormInput*>(context);
  const std::int32_t* header = header_in_place(context, entry);
  const InPlaceField* field = field_of(input, entry);
  if (header == nullptr || field == nullptr) return false;
  const std::int64_t points =
      std::int64_t{std::max(int_word(header, LBROW), 0)} * std::max(int_word(header, LBNPT), 0);
  return own_form_extra_data(header, input.file.data + field->offset, points, input.file.data,
                             input.file.data_words, input.extra) &&
         parse_extra_data(input.extra.data(), input.extra.size(), vectors);
}

// Keeps where the record's values lie, and leaves the record pointing at
// nothing.
void take_place(void* context, FieldRecord& record) {
  auto& input = *static_cast<OwnFormInput*>(context);
  const auto entry = static_cast<std::size_t>(record.entry_index);
  if (record.entry_index < 0 || entry >= input.fields.size() || record.data == nullptr) return;
  const std::ptrdiff_t offset = record.data - input.file.data;
  // Every field lies in the data block, which 32-bit words address.
  if (offset < 0 || offset >= kNoField) return;
  const std::size_t points = point_count(record.grid.row_count, record.grid.column_count);
  input.fields[entry] = {static_cast<std::uint32_t>(offset),
                         static_cast<std::uint32_t>(std::min<std::size_t>(points, kManyPoints))};
  record.data = nullptr;
}

}  // namespace

bool open_own_form(const std::string& path, std::optional<MappedFile> mapped, bool keep_words,
                   OpenedInput& input) {
  auto own = std::make_shared<OwnFormInput>();
  // The records are made from the entries where the mapping holds them: a
  // copy of the table would be read once. Once grouped, the entries' pages
  // go back to the system; the CF layer reads its entries from the mapping
  // again.
  std::optional<LoadedInput> loaded =
      mapped ? load_mapped_input(path, std::move(*mapped), LookupCopy::in_place)
             : load_input(path, LookupCopy::in_place);
  if (!loaded) return false;
  own->mapped = std::move(loaded->mapped);
  own->file = std::move(loaded->file);
  UmFieldsFile& file = own->file;
  const FileBytes bytes = own->mapped.bytes();
  own->page_release.emplace(bytes);
  input.reference_date = reference_date_of(file.fixed_header);
  own->lookup = lookup_in_place(bytes, file.fixed_header, own->lookup_words);

  // No entry in use: nothing to convert, and no message.
  if (!load_data_block(bytes, file, own->lookup, own->lookup_words)) return false;

  // The records keep no pointer into the input: the source gives their
  // values, from where each record's entry says they lie.
  const std::int64_t entry_length = fixhd(file.fixed_header, FIXHD_LOOKUP_ENTRY_LENGTH);
  if (entry_length > 0) {
    own->fields.resize(own->lookup_words / static_cast<std::size_t>(entry_length));
  }
  build_field_list(file.fixed_header, own->lookup, own->lookup_words, file.data, input.field_list,
                   {take_place, own.get()});
  release_input_pages(own->lookup, own->lookup_words * sizeof(std::int32_t));

  FieldSource& source = input.source;
  source = FieldSource{};
  source.values = values_in_place;
  source.done = done_in_place;
  source.in_place = true;
  if (keep_words) {
    source.header = header_in_place;
    source.level_words = level_words_in_place;
    source.sub_model = in_place_sub_model;
    source.grid_vectors = grid_vectors_in_place;
  }
  source.context = own.get();
  input.path = path;
  input.state = std::move(own);
  return true;
}

}  // namespace tv
