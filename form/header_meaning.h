// What the words of a lookup entry mean beyond the grid, time and level the
// field records hold: the quantities on the axes of cross-sections and time
// series, the kind of a level, pseudo-levels and the forecast times. The
// writer's CF layer asks these questions and never reads the words itself.
#pragma once

#include <cstdint>

namespace tv {

// The quantity an axis of a field's grid runs along. Grid codes (LBCODE)
// below 10000 are latitude/longitude grids; the five-digit codes of
// cross-sections and time series name the quantity of each axis: LBCODE =
// d x 10000 + 100 x IX + IY.
enum class AxisQuantity {
  latitude,
  longitude,
  pressure,  // hPa
  height,    // km above sea level
  depth,     // m below sea level
  site,      // a numbered set of points, e.g. the places of a time series
  time,      // days of the 360-day calendar (or of the field's calendar)
  other,     // a code without a quantity the output can name
};

struct SectionAxis {
  AxisQuantity quantity = AxisQuantity::other;
  std::int32_t code = 0;  // IX or IY
};

// The axes of a field. For a lat/lon grid (LBCODE below 10000) the x axis is
// longitude and the y axis latitude.
struct GridAxesMeaning {
  bool section = false;  // LBCODE >= 10000
  SectionAxis x;         // along a row (LBNPT points)
  SectionAxis y;         // along a column (LBROW points)
};

GridAxesMeaning grid_axes_meaning(std::int32_t grid_code);

// True when a grid is rotated: a lat/lon grid whose code says so (101,
// 102); a section or time series never is.
bool grid_is_rotated(std::int32_t grid_code);

// What the level of a field is.
enum class LevelKind {
  none,                   // no level (LBVC 0)
  height,                 // m above the surface
  depth,                  // m below sea level or the land surface
  soil_level,             // a soil level number without depths (LBVC 6, no layer)
  pressure,               // hPa
  hybrid_pressure,        // LBVC 9
  hybrid_height,          // LBVC 65
  potential_temperature,  // K (LBVC 19)
  sigma,                  // LBVC 10
  single,                 // a level with a name and no value: surface, mean sea level...
  other,                  // a level type without a CF description
};

struct LevelMeaning {
  LevelKind kind = LevelKind::none;
  double value = 0;  // metres, hPa, K or the coefficient; the number for model_level and soil_level
  // The layer's boundaries, when the entry gives a layer whose ends are
  // numbers (never BMDI) and differ: upper is the one nearer the surface
  // for depths.
  bool layer = false;
  double lower = 0, upper = 0;
  // LBLEV as a level number: 9999 (the surface, the zeroth level) is 0; -1
  // when the entry has none (LBLEV 0 or negative, 7777, 8888).
  std::int32_t level_number = -1;
  // For single levels: what the level is ("surface", "mean sea level"...).
  const char* name = nullptr;
  // The height came from the STASH code, not from BLEV.
  bool implied = false;
};

// The level of the lookup entry (64 words). Heights implied by the STASH
// code (1.5 m, 10 m, 50 m) win over BLEV; LBLEV 9999 and 8888 on a height,
// pressure or model-level type are the surface, never a height or a
// pressure of -1 or 0; a height or pressure of BLEV -1 is no level.
LevelMeaning level_meaning(const std::int32_t* entry);

// The numbers of a level and its layer as the entry holds them: the level
// and its hybrid coefficient, the lower and the upper boundary of each, and
// the missing-data indicator that a boundary may hold instead of a number.
// For hybrid pressure levels (LBVC 9) level is the sigma term and hybrid the
// pressure term (Pa); for hybrid height levels (65) level is the height
// term (m) and hybrid the sigma term.
struct LevelTerms {
  double level = 0, hybrid = 0;
  double lower = 0, hybrid_lower = 0;
  double upper = 0, hybrid_upper = 0;
  double missing = 0;
};

LevelTerms level_terms(const std::int32_t* entry);

// The height a STASH code implies (m), or a negative value when it implies
// none. sub_model is LBUSER7, stash_code LBUSER4.
double implied_height(std::int32_t sub_model, std::int32_t stash_code);

// The pseudo-level (LBUSER5: a band, a tile type, a category); 0 when the
// field has none. With LBVC 0 and no level of its own, LBUSER5 is still a
// pseudo-level.
std::int32_t pseudo_level(const std::int32_t* entry);

// How the forecast reference time follows from a field's times: from the
// data time T2 (LBTIM's IB 1: T1 valid at T2 + forecast), from the end of a
// period less the forecast hours (IB 2 and 3: T2 - LBFT, when LBFT is not
// 0), or not at all (IB 0, a data time of zeros, or times on the axes of a
// time series).
enum class ForecastRule { none, data_time, end_less_forecast };

struct ForecastMeaning {
  ForecastRule rule = ForecastRule::none;
  std::int32_t forecast_hours = 0;  // LBFT
};

ForecastMeaning forecast_meaning(const std::int32_t* entry);

}  // namespace tv
