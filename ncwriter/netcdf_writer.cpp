// Placeholder: the writer's entry.
#include "ncwriter/netcdf_writer.h"

namespace tv {
int write_netcdf_file(const std::string&, FieldList&, const ModelDate&, const VariableMetadata&,
                      const GlobalAttributeSet&, PackingMode) {
  return 1;
}
}  // namespace tv
