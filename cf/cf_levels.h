// Vertical levels under the CF option: the coefficients of hybrid levels as
// variables of their own, formula_terms where the file holds the surface
// field they need, and the bounds of layers.
#pragma once

#include <vector>

#include "cf/cf_values.h"
#include "grouping/field_list.h"
#include "source/field_source.h"
#include "writer/axis_collection.h"
#include "writer/group_output.h"

class NcFile;

namespace tv {

// For every vertical axis "z" + n of hybrid pressure levels (type 9): the
// coefficients z + n + "_ap" (Pa, BHLEV) and z + n + "_b" (BLEV); of hybrid
// height levels (type 65): z + n + "_b" (BHLEV, from the lookup entry of a
// record on each level; the axis's values are the a coefficients). When a
// variable on the axis shares its grid and time axis with the surface
// pressure (STASH 409) or the orography (STASH 33), the axis gets
// formula_terms naming them, and computed_standard_name. Where the lookup
// entries give layers (boundaries that differ at every level), the axis and
// each coefficient get bounds ("_bnds"; lower BRLEV and BHRLEV, upper BULEV
// and BHULEV; for depths, types 2 and 6, from BULEV down to BRLEV), the
// axis's bounds with formula_terms of their own. Boundaries that are the
// missing-data indicator make no layers. Axes of types 2, 9 and 65 whose
// every level has a level number get "model_level_number" + n beside them,
// named in the coordinates of their variables. The values are queued in
// pending. False when a netCDF call fails.
bool define_hybrid_terms(NcFile& file, const std::vector<ZAxis>& z_axes,
                         const FieldList& field_list, const GroupOutputs& outputs,
                         const FieldSource& source, CfPending& pending);

}  // namespace tv
