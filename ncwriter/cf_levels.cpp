// Hybrid levels under the CF option: coefficients and formula_terms.
#include "ncwriter/cf_levels.h"

#include <netcdfcpp.h>

#include <cstring>
#include <string>

#include "common/int_to_text.h"
#include "ncwriter/nc_checked.h"
#include "umfile/lookup_words.h"

namespace tv {

namespace {

// Walks the vertical axes, picks out those whose first level has code 9 or 65, and defines one
// variable per coefficient on the axis's own dimension. The coefficient values go to pending,
// while attributes are set on the spot. The axis variables and dimensions must already exist in
// the file, and field_list and outputs are walked side by side, so both must be in the same group
// order.
constexpr std::int32_t kHybridPressure = 9;
constexpr std::int32_t kHybridHeight = 65;
constexpr std::int32_t kSurfacePressure = 409;
constexpr std::int32_t kOrography = 33;

// A variable of one coefficient per level.
bool define_coefficient(NcFile& file, const std::string& name, NcDim* dimension, const char* units,
                        const char* long_name, std::vector<double> values, CfPending& pending) {
  NcVar* variable = add_variable(file, name, ncFloat, {dimension});
  if (variable == nullptr || !add_text_attribute(*variable, "units", units) ||
      !add_text_attribute(*variable, "long_name", long_name)) {
    return false;
  }
  // The length is read before the move below hands the values over.
  const std::size_t n = values.size();
  pending.push_back({variable, std::move(values), {n}});
  return true;
}

// The BHLEV of each level of the axis, from a record on it; false when a
// level has no record whose lookup entry can be read.
bool height_b_coefficients(const ZAxis& axis, const FieldList& field_list,
                           const GroupOutputs& outputs, const InputWordsSource& input_words,
                           std::vector<double>& b) {
  if (input_words.entry == nullptr) return false;
  b.assign(axis.levels.size(), 0);
  // Kept apart from b because 0 is a valid coefficient and cannot mark a level as unfilled.
  std::vector<bool> found(axis.levels.size(), false);
  auto output = outputs.begin();
  for (const FieldGroup& group : field_list) {
    if (output == outputs.end()) break;
    // The iterator advances inside the test, so it stays in step with field_list even when the
    // group is skipped.
    if ((output++)->z_axis != axis.number) continue;
    for (const FieldRecord& record : group.records) {
      for (std::size_t k = 0; k < axis.levels.size(); ++k) {
        // The first record with a readable entry settles a level, and later records on it are
        // passed over.
        if (found[k] || !same_level(record.level, axis.levels[k])) continue;
        const std::int32_t* entry = input_words.entry(input_words.context, record);
        // The level stays unfound here, so another record on it can still supply the value.
        if (entry == nullptr) continue;
        float value;
        // BHLEV counts words from 1, hence the - 1. The word's bits are taken as a float, not
        // converted from an integer.
        std::memcpy(&value, entry + (BHLEV - 1), sizeof value);
        b[k] = value;
        found[k] = true;
      }
    }
  }
  for (bool level_found : found) {
    if (!level_found) return false;
  }
  return true;
}

// The name of the variable of stash_code on the grid and time axis of a
// variable on the axis; empty when there is none.
std::string surface_variable(const ZAxis& axis, std::int32_t stash_code,
                             const FieldList& field_list, const GroupOutputs& outputs) {
  // Both lists are gathered before matching, since the surface field may come before or after its
  // users in field_list.
  std::vector<const GroupOutput*> on_axis;
  std::vector<const GroupOutput*> surfaces;
  auto output = outputs.begin();
  for (const FieldGroup& group : field_list) {
    if (output == outputs.end()) break;
    const GroupOutput& out = *output++;
    if (out.z_axis == axis.number) on_axis.push_back(&out);
    if (!group.records.empty() && group.records.front().stash_code == stash_code &&
        out.nc_variable != nullptr) {
      surfaces.push_back(&out);
    }
  }
  // The first match in list order wins, so a single name serves the whole axis even if its
  // variables differ in grid or time axis.
  for (const GroupOutput* user : on_axis) {
    for (const GroupOutput* surface : surfaces) {
      if (surface->grid_number == user->grid_number && surface->time_axis == user->time_axis) {
        return surface->nc_variable->name();
      }
    }
  }
  return std::string();
}

}  // namespace

bool define_hybrid_terms(NcFile& file, const std::vector<ZAxis>& z_axes,
                         const FieldList& field_list, const GroupOutputs& outputs,
                         const InputWordsSource& input_words, CfPending& pending) {
  // While this object lives, a netCDF error neither prints nor ends the program, so failures reach
  // the checks below as return values.
  NcError silent(NcError::silent_nonfatal);
  for (const ZAxis& axis : z_axes) {
    if (axis.levels.empty()) continue;
    const std::int32_t code = axis.levels.front().vertical_code;
    if (code != kHybridPressure && code != kHybridHeight) continue;
    const std::string name = "z" + int_to_text(axis.number);
    NcVar* variable = file.get_var(name.c_str());
    NcDim* dimension = file.get_dim(name.c_str());
    if (variable == nullptr || dimension == nullptr) return false;
    std::string terms;
    if (code == kHybridPressure) {
      std::vector<double> ap;
      std::vector<double> b;
      for (const LevelSpec& level : axis.levels) {
        ap.push_back(level.hybrid_a);
        b.push_back(level.hybrid_b);
      }
      if (!define_coefficient(file, name + "_ap", dimension, "Pa",
                              "vertical coordinate formula term: ap(k)", std::move(ap), pending) ||
          !define_coefficient(file, name + "_b", dimension, "1",
                              "vertical coordinate formula term: b(k)", std::move(b), pending)) {
        return false;
      }
      const std::string ps = surface_variable(axis, kSurfacePressure, field_list, outputs);
      // Without a matching surface pressure the axis keeps its two coefficient variables but gets
      // no formula_terms, which is not a failure.
      if (ps.empty()) continue;
      // For axis 2 this gives "ap: z2_ap b: z2_b ps: " and the surface variable's name.
      if (!add_text_attribute(*variable, "formula_terms",
                              "ap: " + name + "_ap b: " + name + "_b ps: " + ps) ||
          !add_text_attribute(*variable, "computed_standard_name", "air_pressure")) {
        return false;
      }
      continue;
    }
    std::vector<double> b;
    // One level without a readable entry skips the axis before anything is defined for it, so no
    // partly filled coefficient is queued.
    if (!height_b_coefficients(axis, field_list, outputs, input_words, b)) continue;
    if (!define_coefficient(file, name + "_b", dimension, "1",
                            "vertical coordinate formula term: b(k)", std::move(b), pending)) {
      return false;
    }
    const std::string orography = surface_variable(axis, kOrography, field_list, outputs);
    if (orography.empty()) continue;
    // The axis variable itself stands as the a term, so axis 1 gives "a: z1 b: z1_b orog: " and
    // the orography's name.
    if (!add_text_attribute(*variable, "formula_terms",
                            "a: " + name + " b: " + name + "_b orog: " + orography) ||
        !add_text_attribute(*variable, "computed_standard_name", "altitude")) {
      return false;
    }
  }
  return true;
}

}  // namespace tv
