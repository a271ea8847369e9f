// Placeholder: model dates.
#include "umfile/model_date.h"

namespace tv {
// Reduces a code to its last decimal digit (121 gives 1); the date functions return constants
// whatever their arguments.
int calendar_digit(std::int32_t code) { return (code % 100) % 10; }
double days_between(const ModelDate&, const ModelDate&) { return 0; }
double day_offset(const ModelDate&) { return 0; }
float time_day_offset(const ModelDate&, float) { return 0; }
std::string calendar_name(std::int32_t) { return ""; }
}  // namespace tv
