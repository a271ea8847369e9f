// Placeholder: data variables.
#include "ncwriter/data_variables.h"

namespace tv {
// Gives fixed answers whatever the arguments: the bool functions return true and leave their
// output parameters unchanged, and the text functions return empty strings.
bool find_axis_dimensions(NcFile&, const FieldGroup&, AxisDimensions&) { return true; }
std::string unique_variable_name(NcFile&, const FieldGroup&) { return ""; }
std::string cell_method_text(std::int32_t) { return ""; }
bool define_data_variables(NcFile&, FieldList&, const VariableMetadata&, PackingMode,
                           std::vector<PackingParameters>&) {
  return true;
}
}  // namespace tv
