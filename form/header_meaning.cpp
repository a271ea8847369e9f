// What the words of a lookup entry mean: section axes, level kinds,
// pseudo-levels and forecast times.
#include "form/header_meaning.h"

#include <cmath>

#include "form/level_types.h"
#include "form/lookup_words.h"

namespace tv {

namespace {

// LBLEV of a single-level field other than the surface (the zeroth level).
constexpr std::int32_t kNoLevelNumbers[] = {kLblevSingle, kLblevNone};

struct NamedLevel {
  std::int32_t vertical_code;
  const char* name;
};

constexpr NamedLevel kNamedLevels[] = {
    {kLbvcMeanSeaLevel, "mean sea level"},
    {kLbvcSurface, "surface"},
    {kLbvcTropopause, "tropopause"},
    {kLbvcTopOfAtmosphere, "top of atmosphere"},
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
  level.level_number = lblev == kLblevSurface ? 0 : lblev > 0 ? lblev : -1;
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
  const bool single_level_code = lblev == kLblevSurface || lblev == kLblevSingle;
  if (single_level_code && (code == kLbvcNone || code == kLbvcHeight || code == kLbvcPressure)) {
    level.kind = LevelKind::single;
    level.name = "surface";
    return level;
  }
  // BLEV -1 on a height or a pressure is the format's placeholder for a
  // level the field does not have.
  if ((code == kLbvcHeight || code == kLbvcPressure) && blev == -1) {
    level.kind = LevelKind::none;
    return level;
  }
  const bool layer = is_boundary(lower, missing) && is_boundary(upper, missing) && lower != upper;
  level.value = blev;
  switch (code) {
    case kLbvcNone:
      level.kind = LevelKind::none;
      return level;
    case kLbvcHeight:
      level.kind = LevelKind::height;
      return level;
    case kLbvcPressure:
      level.kind = LevelKind::pressure;
      return level;
    case kLbvcDepth:
    case kLbvcSoil:
      if (code == kLbvcSoil && !layer) {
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
    case kLbvcHybridPressure:
    case kLbvcHybridHeight:
      level.kind =
          code == kLbvcHybridPressure ? LevelKind::hybrid_pressure : LevelKind::hybrid_height;
      level.layer = layer;
      level.lower = lower;
      level.upper = upper;
      return level;
    case kLbvcSigma:
      level.kind = LevelKind::sigma;
      return level;
    case kLbvcTheta:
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
