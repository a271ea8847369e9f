// The run: opens the input through its source, reads the side files and has
// the output written, each failure with its line. Everything it acquires is
// owned by a local of this function, so every return releases all of it.
#include "entry/run_conversion.h"

#include <cstdio>
#include <string>
#include <vector>

#include "cf/cf_level_kinds.h"
#include "cf/cf_sections.h"
#include "config/global_attributes.h"
#include "config/variable_metadata.h"
#include "entry/below_ground_mask.h"
#include "grouping/cf_order.h"
#include "grouping/field_list.h"
#include "grouping/field_selection.h"
#include "output/netcdf_writer.h"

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

// The writer's 64-bit values of a record, asked of the input's source.
bool source_holds_doubles(void* context, const FieldRecord& record) {
  const auto& source = *static_cast<const FieldSource*>(context);
  return source.holds_doubles(source.context, record.entry_index);
}

const double* source_doubles(void* context, const FieldRecord& record, std::vector<double>& buffer,
                             std::string& problem) {
  const auto& source = *static_cast<const FieldSource*>(context);
  return source.doubles(source.context, record.entry_index, buffer, problem);
}

}  // namespace

int run_conversion(const InputRequest& request, const std::string& output_path,
                   const std::string& xml_path, const std::string& global_attributes_path,
                   int caller_mode, const WriterOptions& options) {
  const PackingMode mode = packing_mode_of(caller_mode);

  // The CF layer reads the fields' words as well as their values.
  InputRequest opening = request;
  opening.keep_words = options.cf;
  OpenedInput input;
  if (!open_input(opening, input)) return 1;

  std::vector<std::string> warnings;
  select_fields(input.field_list, options.choices, warnings);
  for (const std::string& line : warnings) std::fputs(line.c_str(), stderr);
  const bool selects =
      !options.choices.include_codes.empty() || !options.choices.exclude_codes.empty();
  if (selects && input.field_list.empty()) {
    std::fprintf(stderr, "Error: Input file: %s has no field of the STASH codes chosen.\n",
                 input.path.c_str());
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

  if (!grid_fits_layout(input.field_list, mode)) {
    std::fprintf(stderr, "Error: Input file: %s has a grid too small for packing mode %d.\n",
                 input.path.c_str(), static_cast<int>(mode));
    return 1;
  }

  WriterOptions writer_options = options;
  if (input.source.doubles != nullptr) {
    writer_options.doubles = {source_holds_doubles, source_doubles, &input.source};
  }
  // Pressure-level fields masked below ground take their values through a
  // source of their own over the input's.
  BelowGroundMask mask;
  const FieldSource* source = &input.source;
  FieldSource masked;
  if (masks_below_ground(options.choices)) {
    std::vector<std::string> mask_warnings;
    prepare_below_ground_mask(mask, input.field_list, input.source,
                              options.choices.below_ground_threshold, mask_warnings);
    for (const std::string& line : mask_warnings) std::fputs(line.c_str(), stderr);
    writer_options.doubles = unmasked_doubles(mask, writer_options.doubles);
    masked = masked_source(mask);
    source = &masked;
  }

  // Under the CF option the records take the levels their entries mean and
  // the section axes, and are written, and their axes taken, in the CF
  // order; the list is the run's own, so they are changed in place (a copy
  // would cost a record's worth of memory for each field).
  if (options.cf) {
    apply_cf_levels(input.field_list, input.source);
    apply_cf_sections(input.field_list);
    order_records_for_cf(input.field_list);
  }
  return write_netcdf_file(output_path, input.field_list, input.reference_date, metadata,
                           global_attributes, mode, *source, writer_options);
}

}  // namespace tv
