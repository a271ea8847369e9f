// The choices of fields a caller may make beyond converting every field as
// it stands: the STASH codes to convert or leave out, and the pressure-level
// fields to mask where their level lies below ground.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "grouping/field_list.h"

namespace tv {

struct FieldChoices {
  // STASH codes (section * 1000 + item). Not empty: only fields of these
  // codes are converted.
  std::vector<std::int32_t> include_codes;
  // Fields of these codes are left out.
  std::vector<std::int32_t> exclude_codes;
  // 0 or more: pressure-level fields that have a fraction-above-ground
  // field are divided by it and masked where it is at most this threshold.
  double below_ground_threshold = -1;
};

inline bool masks_below_ground(const FieldChoices& choices) {
  return choices.below_ground_threshold >= 0;
}

// Removes from field_list the groups that choices leave out. Each code of
// choices that matches no group of the list gives one warning line (with
// its newline) in warnings, in the order the codes were given.
void select_fields(FieldList& field_list, const FieldChoices& choices,
                   std::vector<std::string>& warnings);

}  // namespace tv
