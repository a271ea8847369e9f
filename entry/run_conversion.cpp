// The run: maps and loads the input, builds the field list, reads the side
// files and has the output written. Everything it acquires is owned by a local
// of this function, so every return releases all of it.
#include "entry/run_conversion.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "config/global_attributes.h"
#include "config/variable_metadata.h"
#include "entry/below_ground_mask.h"
#include "form/lookup_words.h"
#include "form/model_date.h"
#include "grouping/field_list.h"
#include "grouping/field_selection.h"
#include "output/netcdf_writer.h"
#include "source/input_loading.h"

namespace tv {

namespace {

// The packed layouts drop a 5-point rim: the trimmed one needs 11 rows and
// columns to keep a point, the block one 13 to keep a 3 x 3 block.
bool grid_fits_layout(const FieldList& field_list, PackingMode mode) {
  const Layout layout = layout_of(mode);
  if (layout == Layout::full) return true;
  const std::int32_t minimum = layout == Layout::trimmed ? 11 : 13;
  for (const FieldGroup& group : field_list) {
    const GridSpec& grid = group.records.front().grid;
    if (grid.row_count < minimum || grid.column_count < minimum) return false;
  }
  return true;
}

// The lookup entry and extra data of a record in the library's own form.
struct InputWordsInPlace {
  const UmFieldsFile* file = nullptr;
  // The entries in use where the mapping holds them.
  const std::int32_t* lookup = nullptr;
  std::size_t lookup_words = 0;
  std::vector<std::int32_t> words;  // the last record's extra data, copied out of the floats
};

const std::int32_t* lookup_entry_of(void* context, const FieldRecord& record) {
  const auto& in_place = *static_cast<InputWordsInPlace*>(context);
  const UmFieldsFile& file = *in_place.file;
  const std::int64_t entry_length = fixhd(file.fixed_header, FIXHD_LOOKUP_ENTRY_LENGTH);
  if (record.entry_index < 0 || entry_length < kLookupEntryWords) return nullptr;
  const std::int64_t offset = record.entry_index * entry_length;
  if (offset + kLookupEntryWords > static_cast<std::int64_t>(in_place.lookup_words)) {
    return nullptr;
  }
  return in_place.lookup + offset;
}

// The LBEXT words after the record's values, as far as its LBLREC record and
// the data block hold them.
const std::int32_t* extra_data_of(void* context, const FieldRecord& record, std::size_t& count) {
  auto& in_place = *static_cast<InputWordsInPlace*>(context);
  const UmFieldsFile& file = *in_place.file;
  count = 0;
  const std::int32_t* entry = lookup_entry_of(context, record);
  if (entry == nullptr || record.data == nullptr || file.data == nullptr ||
      record.data < file.data) {
    return nullptr;
  }
  const std::int64_t values =
      std::int64_t{std::max(record.grid.row_count, 0)} * std::max(record.grid.column_count, 0);
  const std::int64_t start = (record.data - file.data) + values;
  const std::int64_t available = static_cast<std::int64_t>(file.data_words) - start;
  const std::int64_t words = std::min({std::int64_t{int_word(entry, LBEXT)},
                                       std::int64_t{int_word(entry, LBLREC)} - values, available});
  if (words <= 0) return nullptr;
  in_place.words.resize(static_cast<std::size_t>(words));
  std::memcpy(in_place.words.data(), file.data + start,
              static_cast<std::size_t>(words) * sizeof(std::int32_t));
  count = in_place.words.size();
  return in_place.words.data();
}

}  // namespace

int run_conversion(const std::string& input_path, const std::string& output_path,
                   const std::string& xml_path, const std::string& global_attributes_path,
                   PackingMode mode, const WriterOptions& options) {
  const std::string input = input_path;
  const std::string output = output_path;
  const std::string xml = xml_path;
  const std::string global_attributes_file = global_attributes_path;

  // The records are made from the entries where the mapping holds them: a
  // copy of the table would be read once. Once grouped, the entries' pages
  // go back to the system; under the CF option the writer reads its entries
  // from the mapping again.
  std::optional<LoadedInput> loaded = load_input(input, LookupCopy::in_place);
  if (!loaded) return 1;
  UmFieldsFile& file = loaded->file;
  const FileBytes bytes = loaded->mapped.bytes();
  // The writer hands each field's pages back once it has read them.
  const InputPageRelease page_release(bytes);
  const ModelDate reference_date = reference_date_of(file.fixed_header);
  std::size_t lookup_words = 0;
  const std::int32_t* lookup = lookup_in_place(bytes, file.fixed_header, lookup_words);

  // No entry in use: nothing to convert, and no message.
  if (!load_data_block(bytes, file, lookup, lookup_words)) return 1;

  FieldList field_list;
  build_field_list(file.fixed_header, lookup, lookup_words, file.data, field_list);
  release_input_pages(lookup, lookup_words * sizeof(std::int32_t));

  InputWordsInPlace input_words{&file, lookup, lookup_words, {}};
  WriterOptions writer_options = options;
  if (writer_options.cf && writer_options.input_words.context == nullptr) {
    writer_options.input_words = {extra_data_of, lookup_entry_of, &input_words};
  }
  return convert_field_list(input, output, xml, global_attributes_file, mode, field_list,
                            reference_date, FieldValueSource(), writer_options);
}

int convert_field_list(const std::string& input_path, const std::string& output_path,
                       const std::string& xml_path, const std::string& global_attributes_path,
                       PackingMode mode, FieldList& field_list, const ModelDate& reference_date,
                       const FieldValueSource& values, const WriterOptions& options) {
  std::vector<std::string> warnings;
  select_fields(field_list, options.choices, warnings);
  for (const std::string& line : warnings) std::fputs(line.c_str(), stderr);
  const bool selects =
      !options.choices.include_codes.empty() || !options.choices.exclude_codes.empty();
  if (selects && field_list.empty()) {
    std::fprintf(stderr, "Error: Input file: %s has no field of the STASH codes chosen.\n",
                 input_path.c_str());
    return 1;
  }

  VariableMetadata metadata = load_variable_metadata(xml_path);
  if (!read_variable_metadata(metadata)) {
    if (options.precise_messages && !metadata.refusal.empty()) {
      std::fprintf(stderr, "Error: XML file: %s %s.\n", xml_path.c_str(), metadata.refusal.c_str());
    } else {
      std::fprintf(stderr, "Error: XML file: %s error in XML or file could not be opened.\n",
                   xml_path.c_str());
    }
    return 1;
  }

  GlobalAttributeSet global_attributes;
  std::string globals_problem;
  if (!load_global_attributes(global_attributes, global_attributes_path, globals_problem)) {
    if (options.precise_messages && !globals_problem.empty()) {
      std::fprintf(stderr, "Error: Global attributes file: %s %s.\n",
                   global_attributes_path.c_str(), globals_problem.c_str());
    } else {
      std::fprintf(stderr, "Error: Failed to load global attributes file: %s\n",
                   global_attributes_path.c_str());
    }
    return 1;
  }

  if (!grid_fits_layout(field_list, mode)) {
    std::fprintf(stderr, "Error: Input file: %s has a grid too small for packing mode %d.\n",
                 input_path.c_str(), static_cast<int>(mode));
    return 1;
  }

  if (masks_below_ground(options.choices)) {
    BelowGroundMask mask;
    std::vector<std::string> mask_warnings;
    prepare_below_ground_mask(mask, field_list, values, options.choices.below_ground_threshold,
                              mask_warnings);
    for (const std::string& line : mask_warnings) std::fputs(line.c_str(), stderr);
    WriterOptions masked_options = options;
    masked_options.doubles = unmasked_doubles(mask, options.doubles);
    return write_netcdf_file(output_path, field_list, reference_date, metadata, global_attributes,
                             mode, masked_source(mask), masked_options);
  }
  return write_netcdf_file(output_path, field_list, reference_date, metadata, global_attributes,
                           mode, values, options);
}

}  // namespace tv
