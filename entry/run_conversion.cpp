// The run: maps and loads the input, builds the field list, reads the side
// files and has the output written. Everything it acquires is owned by a local
// of this function, so every return releases all of it.
#include "entry/run_conversion.h"

#include <cstdio>
#include <optional>

#include "config/global_attributes.h"
#include "config/variable_metadata.h"
#include "entry/input_loading.h"
#include "grouping/field_list.h"
#include "ncwriter/netcdf_writer.h"
#include "umfile/lookup_words.h"
#include "umfile/model_date.h"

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

}  // namespace

int run_conversion(const std::string& input_path, const std::string& output_path,
                   const std::string& xml_path, const std::string& global_attributes_path,
                   PackingMode mode, const WriterOptions& options) {
  const std::string input = input_path;
  const std::string output = output_path;
  const std::string xml = xml_path;
  const std::string global_attributes_file = global_attributes_path;

  std::optional<LoadedInput> loaded = load_input(input);
  if (!loaded) return 1;
  UmFieldsFile& file = loaded->file;
  const FileBytes bytes = loaded->mapped.bytes();
  // The writer hands each field's pages back once it has read them.
  const InputPageRelease page_release(bytes);
  const ModelDate reference_date = reference_date_of(file.fixed_header);

  // No entry in use: nothing to convert, and no message.
  if (!load_data_block(bytes, file)) return 1;

  FieldList field_list;
  build_field_list(file.fixed_header, file.lookup, file.data, field_list);

  VariableMetadata metadata = load_variable_metadata(xml);
  if (!read_variable_metadata(metadata)) {
    std::fprintf(stderr, "Error: XML file: %s error in XML or file could not be opened.\n",
                 xml.c_str());
    return 1;
  }

  GlobalAttributeSet global_attributes;
  if (!load_global_attributes(global_attributes, global_attributes_file)) {
    std::fprintf(stderr, "Error: Failed to load global attributes file: %s\n",
                 global_attributes_file.c_str());
    return 1;
  }

  if (!grid_fits_layout(field_list, mode)) {
    std::fprintf(stderr, "Error: Input file: %s has a grid too small for packing mode %d.\n",
                 input.c_str(), static_cast<int>(mode));
    return 1;
  }

  return write_netcdf_file(output, field_list, reference_date, metadata, global_attributes, mode,
                           FieldValueSource(), options);
}

}  // namespace tv
