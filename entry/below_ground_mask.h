// Pressure-level fields masked where their level lay below ground: the
// model writes such a field as a time integral over the times the level was
// above ground, beside the fraction of time it was (the Heaviside field,
// STASH 30.301 for fields of the u and v grids, 30.304 for the t grid).
// Divided by the fraction, the field is the mean over those times; where
// the fraction is at most a threshold it is missing.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "grouping/field_list.h"
#include "writer/field_values.h"

namespace tv {

// The STASH code of the fraction that masks fields of code, or 0 for a
// code that is not masked.
std::int32_t below_ground_fraction_code(std::int32_t stash_code);

struct BelowGroundMask {
  FieldSource inner;  // the values as they stand
  double threshold = 0.5;
  // Each masked record and its fraction's record, by entry_index.
  struct Masked {
    FieldRecord record;
    FieldRecord fraction;
  };
  std::unordered_map<std::int32_t, Masked> fraction_of;
  std::vector<float> fraction;  // the fraction's values, copied out of the delivery
  std::vector<float> masked;    // the masked values handed to the writer
  DoubleValueSource doubles;    // 64-bit values of the records not masked
};

// Prepares mask for the groups of field_list, whose values come from inner:
// each group of a masked code on pressure levels (LBVC 8) is masked when
// every record of it has a fraction field of the same time, level and grid;
// otherwise it is kept as it stands, with one warning line (ending in a
// newline) in warnings.
void prepare_below_ground_mask(BelowGroundMask& mask, const FieldList& field_list,
                               const FieldSource& inner, double threshold,
                               std::vector<std::string>& warnings);

// The 64-bit values of doubles for every record that mask does not mask:
// a masked record's values are the masked 32-bit ones.
DoubleValueSource unmasked_doubles(BelowGroundMask& mask, const DoubleValueSource& doubles);

// The source that delivers the masked values of the records mask masks and
// the values of inner for every other record, and the words of inner for
// every record. mask must outlive it.
FieldSource masked_source(BelowGroundMask& mask);

}  // namespace tv
