// The names of the level types.
#include "form/level_types.h"

namespace tv {

// The result points to a string literal, so it stays valid for the whole run and must not be
// freed. The parameter is the plain LBVC integer, not the enum, so a negative or unlisted value
// from a file ends in the default case.
const char* level_type_name(std::int32_t level_type) {
  switch (level_type) {
    case kLbvcNone:
      return "model level number";
    case kLbvcHeight:
      return "height";
    case kLbvcDepth:
      return "depth below sea level";
    case kLbvcSoil:
      return "soil depth";
    case kLbvcPressure:
      return "pressure";
    case kLbvcHybridPressure:
      return "hybrid pressure";
    case kLbvcSigma:
      return "sigma";
    case kLbvcHybridHeight:
      return "hybrid height";
    case kLbvcMeanSeaLevel:
      return "mean sea level";
    case kLbvcSurface:
      return "surface";
    case kLbvcTropopause:
      return "tropopause";
    case kLbvcTopOfAtmosphere:
      return "top of atmosphere";
    default:
      return "other";
  }
}

}  // namespace tv
