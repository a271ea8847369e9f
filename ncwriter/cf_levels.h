// Hybrid levels under the CF option: their coefficients as variables of
// their own and, where the file holds the surface field they need,
// formula_terms.
#pragma once

#include <vector>

#include "grouping/field_list.h"
#include "ncwriter/axis_collection.h"
#include "ncwriter/cf_values.h"
#include "ncwriter/extra_data.h"
#include "ncwriter/group_output.h"

class NcFile;

namespace tv {

// For every vertical axis "z" + n of hybrid pressure levels (type 9): the
// coefficients z + n + "_ap" (Pa, BHLEV) and z + n + "_b" (BLEV); of hybrid
// height levels (type 65): z + n + "_b" (BHLEV, from the lookup entry of a
// record on each level; the axis's values are the a coefficients). When a
// variable on the axis shares its grid and time axis with the surface
// pressure (STASH 409) or the orography (STASH 33), the axis gets
// formula_terms naming them, and computed_standard_name. The values are
// queued in pending. False when a netCDF call fails.
bool define_hybrid_terms(NcFile& file, const std::vector<ZAxis>& z_axes,
                         const FieldList& field_list, const GroupOutputs& outputs,
                         const InputWordsSource& input_words, CfPending& pending);

}  // namespace tv
