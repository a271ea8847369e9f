// The order of each group's records under the CF option, which makes every
// time and vertical axis strictly monotonic.
#pragma once

#include "grouping/field_list.h"

namespace tv {

// Sorts each group's records, keeping the order of equals, by their CF time
// and then by level (falling for the pressure-like level types 8, 9 and 10,
// rising for the others). The writer derives the axes from the order of first
// appearance, so the axes come out sorted and the fields placed to match.
// Run before the axes are collected.
void order_records_for_cf(FieldList& field_list);

}  // namespace tv
