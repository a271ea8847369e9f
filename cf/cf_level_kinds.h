// The levels of the records under the CF option: each record's level
// rewritten to what its lookup entry means, and the groups that then differ
// only in their pseudo-levels joined.
#pragma once

#include <cstdint>

#include "grouping/field_list.h"
#include "source/field_source.h"

namespace tv {

// Level codes of the CF output beside the format's LBVC values, for levels
// the format codes in words other than LBVC. Negative, so no LBVC value
// meets them.
constexpr std::int32_t kCfNoLevel = -1;          // no level: a dimension of one, no coordinate
constexpr std::int32_t kCfSoilLevelNumber = -6;  // value: the soil level number (LBLEV)
constexpr std::int32_t kCfPseudoLevel = -43;     // value: the pseudo-level (LBUSER5)
constexpr std::int32_t kCfSurface = 129;         // the format's own code of the surface

// Rewrites the level of every record whose lookup entry can be read:
// heights implied by the STASH code (m), LBLEV 9999 and 8888 on height,
// pressure and level-less types as the surface, soil level numbers, fields
// without a level, and pseudo-levels, which take the place of a level that
// holds no value (none, a named single level, an implied height). Then
// joins groups that agree in everything but that level and share no time
// and level, so that fields differing only in their pseudo-level stack
// along it. Run before the records are ordered and the axes collected.
void apply_cf_levels(FieldList& field_list, const FieldSource& source);

}  // namespace tv
