// Placeholder: the run.
#include "entry/run_conversion.h"

namespace tv {
int run_conversion(const std::string&, const std::string&, const std::string&, const std::string&,
                   PackingMode) {
  return 1;
}
}  // namespace tv
