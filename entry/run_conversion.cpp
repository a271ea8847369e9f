// The run: opens the input through its source, reads the side files and has
// the output written, each failure with its line. Everything it acquires is
// owned by a local of this function, so every return releases all of it.
#include "entry/run_conversion.h"

#include <sys/stat.h>

#include <cstdio>

#include "cf/cf_level_kinds.h"
#include "cf/cf_sections.h"
#include "config/global_attributes.h"
#include "config/variable_metadata.h"
#include "grouping/cf_order.h"
#include "grouping/field_list.h"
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

// The output may not replace an input of a merge: the same file, by
// whatever name. True after the line when it would.
bool output_is_an_input(const InputRequest& request, const std::string& output_path) {
  struct stat output_status;
  if (stat(output_path.c_str(), &output_status) != 0) return false;
  for (const std::string& path : request.paths) {
    struct stat input_status;
    if (stat(path.c_str(), &input_status) == 0 && input_status.st_dev == output_status.st_dev &&
        input_status.st_ino == output_status.st_ino) {
      std::fprintf(stderr, "Error: Output file: %s is one of the inputs.\n", output_path.c_str());
      return true;
    }
  }
  return false;
}

}  // namespace

int run_conversion(const InputRequest& request, const std::string& output_path,
                   const std::string& xml_path, const std::string& global_attributes_path,
                   int caller_mode, const WriterOptions& options) {
  const PackingMode mode = packing_mode_of(caller_mode);
  if (request.merge && output_is_an_input(request, output_path)) return 1;

  // The CF layer reads the fields' words as well as their values.
  InputRequest opening = request;
  opening.keep_words = options.cf;
  OpenedInput input;
  if (!open_input(opening, input)) return 1;

  VariableMetadata metadata = load_variable_metadata(xml_path);
  if (!read_variable_metadata(metadata)) {
    std::fprintf(stderr, "Error: XML file: %s error in XML or file could not be opened.\n",
                 xml_path.c_str());
    return 1;
  }

  GlobalAttributeSet global_attributes;
  if (!load_global_attributes(global_attributes, global_attributes_path)) {
    std::fprintf(stderr, "Error: Failed to load global attributes file: %s\n",
                 global_attributes_path.c_str());
    return 1;
  }

  if (!grid_fits_layout(input.field_list, mode)) {
    std::fprintf(stderr, "Error: Input file: %s has a grid too small for packing mode %d.\n",
                 input.path.c_str(), static_cast<int>(mode));
    return 1;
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
                           global_attributes, mode, input.source, options);
}

}  // namespace tv
