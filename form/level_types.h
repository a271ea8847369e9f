// The codes of a field's level: its level type (LBVC) and the level numbers
// (LBLEV) that mark a level without a number of its own. One home for each
// code; every stage compares against these names.
#pragma once

#include <cstdint>

namespace tv {

// Level types, the values of LBVC.
enum LevelTypeCode : std::int32_t {
  kLbvcNone = 0,  // no vertical coordinate of its own (a model level number)
  kLbvcHeight = 1,
  kLbvcDepth = 2,  // below sea level
  kLbvcSoil = 6,   // soil depth, or a soil level number
  kLbvcPressure = 8,
  kLbvcHybridPressure = 9,
  kLbvcSigma = 10,
  kLbvcTheta = 19,  // potential temperature
  kLbvcHybridHeight = 65,
  // The named single levels, from mean sea level on.
  kLbvcMeanSeaLevel = 128,
  kLbvcSurface = 129,
  kLbvcTropopause = 130,
  kLbvcTopOfAtmosphere = 133,
};

// Level numbers (LBLEV) of a single-level field: the surface (the zeroth
// level), and the other codes without a level of their own.
enum LevelNumberCode : std::int32_t {
  kLblevSurface = 9999,
  kLblevSingle = 8888,
  kLblevNone = 7777,
};

// The name of a level type as a summary shows it ("pressure", "hybrid
// height"...); "other" for a type without one.
const char* level_type_name(std::int32_t level_type);

}  // namespace tv
