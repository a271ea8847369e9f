// What the words of a lookup entry mean: section axes, level kinds,
// pseudo-levels and forecast times.
#include "form/header_meaning.h"

#include <cmath>

#include "form/lookup_words.h"

namespace tv {

namespace {

// The level types (LBVC) of the format that this file gives a meaning.
constexpr std::int32_t kNoLevel = 0;
constexpr std::int32_t kHeight = 1;
constexpr std::int32_t kDepth = 2;
constexpr std::int32_t kSoil = 6;
constexpr std::int32_t kPressure = 8;
constexpr std::int32_t kHybridPressure = 9;
constexpr std::int32_t kSigma = 10;
constexpr std::int32_t kTheta = 19;
constexpr std::int32_t kHybridHeight = 65;

// LBLEV of a single-level field: 9999 the surface (the zeroth level), 8888
// and 7777 the other codes without a level of their own.
constexpr std::int32_t kSurfaceLevel = 9999;
constexpr std::int32_t kNoLevelNumbers[] = {8888, 7777};

struct NamedLevel {
  std::int32_t vertical_code;
  const char* name;
};

constexpr NamedLevel kNamedLevels[] = {
    {128, "mean sea level"},
    {129, "surface"},
    {130, "tropopause"},
    {133, "top of atmosphere"},
};

struct ImpliedHeight {
  std::int32_t stash_code;  // atmosphere, section x 1000 + item
  double metres;
};

// Screen-level and 10 m diagnostics, whose BLEV holds no height of its own.
constexpr ImpliedHeight kImpliedHeights[] = {
    {3236, 1.5}, {3237, 1.5}, {3245, 1.5}, {3247, 1.5}, {3250, 1.5}, {3281, 1.5},
    {3209, 10},  {3210, 10},  {3225, 10},  {3226, 10},  {3227, 10},  {3230, 10},
    {3365, 10},  {3366, 10},  {3463, 10},  {15212, 50}, {15213, 50},
};

constexpr std::int32_t kAtmosphere = 1;

SectionAxis section_axis(std::int32_t code) {
  switch (code) {
    case 1:
      return {AxisQuantity::pressure, code};
    case 2:
      return {AxisQuantity::height, code};
    case 4:
      return {AxisQuantity::depth, code};
    case 10:
      return {AxisQuantity::latitude, code};
    case 11:
      return {AxisQuantity::longitude, code};
    case 13:
      return {AxisQuantity::site, code};
    case 20:
    case 21:
    case 22:
    case 23:
      return {AxisQuantity::time, code};
    default:
      return {AxisQuantity::other, code};
  }
}

// A boundary word is a number the layer can end at: finite and not the
// field's missing-data indicator.
bool is_boundary(float value, float missing) {
  return std::isfinite(value) && value != missing && value > -1e29f;
}

}  // namespace

GridAxesMeaning grid_axes_meaning(std::int32_t grid_code) {
  GridAxesMeaning meaning;
  if (grid_code < 10000) {
    meaning.x = {AxisQuantity::longitude, 11};
    meaning.y = {AxisQuantity::latitude, 10};
    return meaning;
  }
  meaning.section = true;
  meaning.x = section_axis((grid_code % 10000) / 100);
  meaning.y = section_axis(grid_code % 100);
  return meaning;
}

bool grid_is_rotated(std::int32_t grid_code) {
  return grid_code > 100 && grid_code < 10000;
}

double implied_height(std::int32_t sub_model, std::int32_t stash_code) {
  // Fields files of the atmosphere leave LBUSER7 0 as often as 1.
  if (sub_model != kAtmosphere && sub_model != 0) return -1;
  for (const ImpliedHeight& h : kImpliedHeights) {
    if (h.stash_code == stash_code) return h.metres;
  }
  return -1;
}

LevelMeaning level_meaning(const std::int32_t* entry) {
  LevelMeaning level;
  const std::int32_t code = int_word(entry, LBVC);
  const std::int32_t lblev = int_word(entry, LBLEV);
  const float missing = real_word(entry, BMDI);
  const double blev = real_word(entry, BLEV);
  const float lower = real_word(entry, BRLEV);
  const float upper = real_word(entry, BULEV);
  // Model levels count from 1; 0 is what entries without a level number
  // hold.
  level.level_number = lblev == kSurfaceLevel ? 0 : lblev > 0 ? lblev : -1;
  for (std::int32_t none : kNoLevelNumbers) {
    if (lblev == none) level.level_number = -1;
  }

  const double implied = implied_height(int_word(entry, LBUSER7), int_word(entry, LBUSER4));
  if (implied >= 0) {
    level.kind = LevelKind::height;
    level.value = implied;
    level.implied = true;
    return level;
  }
  for (const NamedLevel& named : kNamedLevels) {
    if (named.vertical_code == code) {
      level.kind = LevelKind::single;
      level.name = named.name;
      return level;
    }
  }
  const bool single_level_code = lblev == kSurfaceLevel || lblev == kNoLevelNumbers[0];
  if (single_level_code && (code == kNoLevel || code == kHeight || code == kPressure)) {
    level.kind = LevelKind::single;
    level.name = "surface";
    return level;
  }
  // BLEV -1 on a height or a pressure is the format's placeholder for a
  // level the field does not have.
  if ((code == kHeight || code == kPressure) && blev == -1) {
    level.kind = LevelKind::none;
    return level;
  }
  const bool layer = is_boundary(lower, missing) && is_boundary(upper, missing) && lower != upper;
  level.value = blev;
  switch (code) {
    case kNoLevel:
      level.kind = LevelKind::none;
      return level;
    case kHeight:
      level.kind = LevelKind::height;
      return level;
    case kPressure:
      level.kind = LevelKind::pressure;
      return level;
    case kDepth:
    case kSoil:
      if (code == kSoil && !layer) {
        // A soil level number: BLEV repeats LBLEV and gives no depth.
        level.kind = LevelKind::soil_level;
        level.value = lblev;
        return level;
      }
      level.kind = LevelKind::depth;
      level.layer = layer;
      level.lower = lower;
      level.upper = upper;
      return level;
    case kHybridPressure:
    case kHybridHeight:
      level.kind = code == kHybridPressure ? LevelKind::hybrid_pressure : LevelKind::hybrid_height;
      level.layer = layer;
      level.lower = lower;
      level.upper = upper;
      return level;
    case kSigma:
      level.kind = LevelKind::sigma;
      return level;
    case kTheta:
      level.kind = LevelKind::potential_temperature;
      return level;
    default:
      level.kind = LevelKind::other;
      return level;
  }
}

LevelTerms level_terms(const std::int32_t* entry) {
  return {real_word(entry, BLEV),   real_word(entry, BHLEV), real_word(entry, BRLEV),
          real_word(entry, BHRLEV), real_word(entry, BULEV), real_word(entry, BHULEV),
          real_word(entry, BMDI)};
}

std::int32_t pseudo_level(const std::int32_t* entry) {
  return int_word(entry, LBUSER5);
}

ForecastMeaning forecast_meaning(const std::int32_t* entry) {
  ForecastMeaning forecast;
  const GridAxesMeaning axes = grid_axes_meaning(int_word(entry, LBCODE));
  if (axes.x.quantity == AxisQuantity::time || axes.y.quantity == AxisQuantity::time) {
    return forecast;
  }
  // A data time of all zeros (an ancillary, a climatology without one)
  // starts no forecast.
  if (int_word(entry, LBYRD) == 0 && int_word(entry, LBMOND) == 0 && int_word(entry, LBDATD) == 0) {
    return forecast;
  }
  const std::int32_t ib = (int_word(entry, LBTIM) / 10) % 10;
  forecast.forecast_hours = int_word(entry, LBFT);
  if (ib == 1) {
    forecast.rule = ForecastRule::data_time;
  } else if ((ib == 2 || ib == 3) && forecast.forecast_hours != 0) {
    // A period with no forecast hours (a climate run's means often leave
    // LBFT 0) says nothing about when a forecast began.
    forecast.rule = ForecastRule::end_less_forecast;
  }
  return forecast;
}

}  // namespace tv
