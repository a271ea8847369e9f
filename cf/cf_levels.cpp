// Vertical levels under the CF option: hybrid coefficients, formula_terms
// and the bounds of layers.
#include "cf/cf_levels.h"

#include <netcdfcpp.h>

#include <cmath>
#include <string>

#include "common/int_to_text.h"
#include "writer/nc_checked.h"

namespace tv {

namespace {

// The first four codes are compared with the vertical_code of an axis's first level and choose how
// the axis is described. The last two are compared with the stash_code of a group's first record
// to find the surface field a formula needs.
constexpr std::int32_t kDepth = 2;
constexpr std::int32_t kSoilDepth = 6;
constexpr std::int32_t kHybridPressure = 9;
constexpr std::int32_t kHybridHeight = 65;
constexpr std::int32_t kSurfacePressure = 409;
constexpr std::int32_t kOrography = 33;
// The reference pressure of the hybrid pressure levels' values, B + A / p0.
constexpr double kReferencePressure = 100000.0;

// The words of each level of the axis, from a record on it; false when a
// level has no record whose lookup entry can be read.
bool level_words(const ZAxis& axis, const FieldList& field_list, const GroupOutputs& outputs,
                 const FieldSource& source, std::vector<LevelWords>& words) {
  // A source without this callback gives no words, which callers treat as fewer terms to write and
  // not as an error.
  if (source.level_words == nullptr) return false;
  // Entry k of words belongs to level k of the axis. The variables built from words rely on this
  // order to line up with the axis dimension.
  words.assign(axis.levels.size(), LevelWords{});
  std::vector<bool> found(axis.levels.size(), false);
  auto output = outputs.begin();
  for (const FieldGroup& group : field_list) {
    if (output == outputs.end()) break;
    // The outputs run in step with the groups, so the iterator must advance for skipped groups
    // too. That is why the increment sits inside the test.
    if ((output++)->z_axis != axis.number) continue;
    for (const FieldRecord& record : group.records) {
      for (std::size_t k = 0; k < axis.levels.size(); ++k) {
        // The first record on a level whose words can be read settles that level. One that can't
        // be read leaves the level open for a later record, of this group or of another group on
        // the same axis.
        if (found[k] || !same_level(record.level, axis.levels[k])) continue;
        if (!source.level_words(source.context, record.entry_index, words[k])) continue;
        found[k] = true;
      }
    }
  }
  // All or nothing: the variables span the whole dimension, so one level without words would leave
  // a hole in them.
  for (bool level_found : found) {
    if (!level_found) return false;
  }
  return true;
}

// A boundary word that holds a number: not the missing-data indicator, nor
// the format's other missing value.
bool is_boundary(double value, double missing) {
  // NaN and infinities fail the first test. The last one turns away huge negative fill values:
  // -1e30 is refused, -500 passes.
  return std::isfinite(value) && value != missing && value > -1e29;
}

// Layers whose boundaries are numbers and differ at every level; files that
// give no layers leave the boundary words 0 or missing.
template <typename Lower, typename Upper>
bool has_layers(const std::vector<LevelWords>& words, Lower lower, Upper upper) {
  // Without this test an axis with no words would pass the loop unexamined and count as having
  // layers.
  if (words.empty()) return false;
  for (const LevelWords& w : words) {
    // One level fails the whole axis: with boundaries 0 to 10 and then 10 to 10, the second has no
    // thickness, so no level gets bounds. The order of the two boundaries doesn't matter here,
    // only that they differ.
    if (!is_boundary(lower(w), w.missing) || !is_boundary(upper(w), w.missing) ||
        !(lower(w) != upper(w))) {
      return false;
    }
  }
  return true;
}

// The boundaries of a second term of the layers are numbers (they may meet,
// as the pressure term does at the surface).
template <typename Lower, typename Upper>
bool numbers_only(const std::vector<LevelWords>& words, Lower lower, Upper upper) {
  // Empty words pass, unlike in has_layers. Callers ask has_layers first, so that case doesn't
  // arise.
  for (const LevelWords& w : words) {
    if (!is_boundary(lower(w), w.missing) || !is_boundary(upper(w), w.missing)) return false;
  }
  return true;
}

// Pairs are laid out level by level, the order in which a (level, bnds) variable is stored: layers
// 0 to 10 and 10 to 35 give 0, 10, 10, 35. The caller picks which boundary comes first by the
// order of the two accessors.
template <typename Lower, typename Upper>
std::vector<double> layer_bounds(const std::vector<LevelWords>& words, Lower lower, Upper upper) {
  std::vector<double> bounds;
  for (const LevelWords& w : words) {
    bounds.push_back(lower(w));
    bounds.push_back(upper(w));
  }
  return bounds;
}

// A variable over the axis (one value per level) or over (axis, bnds).
NcVar* define_values(NcFile& file, const std::string& name, NcDim* dimension, bool bounds,
                     std::vector<double> values, CfPending& pending) {
  NcVar* variable =
      bounds ? add_variable(file, name, ncFloat, {dimension, shared_dimension(file, "bnds", 2)})
             : add_variable(file, name, ncFloat, {dimension});
  if (variable == nullptr) return nullptr;
  // The level count must be taken before values is moved into the queue below. Six values with
  // bounds make a shape of {3, 2}, without bounds {6}.
  const std::size_t n = bounds ? values.size() / 2 : values.size();
  pending.push_back({variable, std::move(values),
                     bounds ? std::vector<std::size_t>{n, 2} : std::vector<std::size_t>{n}});
  return variable;
}

// A coefficient of the formula, with its bounds when it has them.
bool define_coefficient(NcFile& file, const std::string& name, NcDim* dimension, const char* units,
                        const char* term, std::vector<double> values, std::vector<double> bounds,
                        CfPending& pending) {
  // The values are only queued here. The variable is defined now so that its attributes can be
  // attached while the file's structure is being built.
  NcVar* variable = define_values(file, name, dimension, false, std::move(values), pending);
  if (variable == nullptr || !add_text_attribute(*variable, "units", units) ||
      !add_text_attribute(*variable, "long_name",
                          std::string("vertical coordinate formula term: ") + term + "(k)")) {
    return false;
  }
  // Empty bounds mean the axis has no usable layers, so the coefficient stands alone and this
  // counts as success.
  if (bounds.empty()) return true;
  return define_values(file, name + "_bnds", dimension, true, std::move(bounds), pending) !=
             nullptr &&
         add_text_attribute(*variable, "bounds", name + "_bnds");
}

// The name of the variable of stash_code on the grid and time axis of a
// variable on the axis; empty when there is none.
std::string surface_variable(const ZAxis& axis, std::int32_t stash_code,
                             const FieldList& field_list, const GroupOutputs& outputs) {
  // Both lists are gathered before any matching, because the surface field may come before or
  // after the fields that use it in the group order.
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
  // A surface field fits only if it shares both grid and time axis with a variable on this level
  // axis. The first such pair in group order wins, and its name goes into the formula for the
  // whole axis.
  for (const GroupOutput* user : on_axis) {
    for (const GroupOutput* surface : surfaces) {
      if (surface->grid_number == user->grid_number && surface->time_axis == user->time_axis) {
        return surface->nc_variable->name();
      }
    }
  }
  return std::string();
}

// The axis's bounds variable "z" + n + "_bnds", named by its "bounds".
NcVar* define_axis_bounds(NcFile& file, NcVar& axis, const std::string& name, NcDim* dimension,
                          std::vector<double> bounds, CfPending& pending) {
  // The variable is returned, not just a success flag, so that the hybrid callers can give the
  // bounds a formula_terms of their own.
  NcVar* variable =
      define_values(file, name + "_bnds", dimension, true, std::move(bounds), pending);
  if (variable == nullptr || !add_text_attribute(axis, "bounds", name + "_bnds")) return nullptr;
  return variable;
}

// The coefficients come from the axis's own levels, so they are written even when words is null.
// Only the bounds depend on the words.
bool define_pressure_terms(NcFile& file, NcVar& axis, const std::string& name, NcDim* dimension,
                           const ZAxis& z, const std::vector<LevelWords>* words,
                           const std::string& ps, CfPending& pending) {
  std::vector<double> ap;
  std::vector<double> b;
  for (const LevelSpec& level : z.levels) {
    ap.push_back(level.hybrid_a);
    b.push_back(level.hybrid_b);
  }
  // For hybrid pressure the plain boundary words hold B and the hybrid ones hold A.
  // define_height_terms reads them the other way round.
  const auto lower_b = [](const LevelWords& w) { return w.lower; };
  const auto upper_b = [](const LevelWords& w) { return w.upper; };
  const auto lower_a = [](const LevelWords& w) { return w.hybrid_lower; };
  const auto upper_a = [](const LevelWords& w) { return w.hybrid_upper; };
  // The null test must stay first, since both checks dereference words.
  const bool layers = words != nullptr && has_layers(*words, lower_b, upper_b) &&
                      numbers_only(*words, lower_a, upper_a);
  std::vector<double> ap_bounds =
      layers ? layer_bounds(*words, lower_a, upper_a) : std::vector<double>();
  std::vector<double> b_bounds =
      layers ? layer_bounds(*words, lower_b, upper_b) : std::vector<double>();
  std::vector<double> bounds;
  // The bounds follow the same formula as the axis values: B 0.5 with A 2000 Pa gives 0.5 + 2000 /
  // 100000 = 0.52. This has to run before both vectors are moved into the coefficients below.
  // Without layers they are empty and so is the result.
  for (std::size_t i = 0; i < b_bounds.size(); ++i) {
    bounds.push_back(b_bounds[i] + ap_bounds[i] / kReferencePressure);
  }
  if (!define_coefficient(file, name + "_ap", dimension, "Pa", "ap", std::move(ap),
                          std::move(ap_bounds), pending) ||
      !define_coefficient(file, name + "_b", dimension, "1", "b", std::move(b), std::move(b_bounds),
                          pending)) {
    return false;
  }
  NcVar* axis_bounds =
      layers ? define_axis_bounds(file, axis, name, dimension, std::move(bounds), pending)
             : nullptr;
  // A null axis_bounds can mean no layers or a failed definition, and only the second is an error.
  if (layers && axis_bounds == nullptr) return false;
  // The formula can't be stated without a surface pressure variable to name, so the axis keeps its
  // coefficients and bounds but gets no formula_terms.
  if (ps.empty()) return true;
  if (!add_text_attribute(axis, "formula_terms",
                          "ap: " + name + "_ap b: " + name + "_b ps: " + ps) ||
      !add_text_attribute(axis, "computed_standard_name", "air_pressure")) {
    return false;
  }
  // The bounds variable repeats the formula with the bounds of each coefficient. The surface field
  // has no vertical extent and is named unchanged.
  return axis_bounds == nullptr ||
         add_text_attribute(*axis_bounds, "formula_terms",
                            "ap: " + name + "_ap_bnds b: " + name + "_b_bnds ps: " + ps);
}

// The axis itself serves as the a term, so only b needs a variable of its own. Since b is read
// from the words, this can't run without them.
bool define_height_terms(NcFile& file, NcVar& axis, const std::string& name, NcDim* dimension,
                         const std::vector<LevelWords>& words, const std::string& orography,
                         CfPending& pending) {
  std::vector<double> b;
  for (const LevelWords& w : words) b.push_back(w.hybrid);
  const auto lower_a = [](const LevelWords& w) { return w.lower; };
  const auto upper_a = [](const LevelWords& w) { return w.upper; };
  const auto lower_b = [](const LevelWords& w) { return w.hybrid_lower; };
  const auto upper_b = [](const LevelWords& w) { return w.hybrid_upper; };
  // Layers are recognised by the a boundaries, which become the axis bounds. The b boundaries need
  // only be numbers and may be equal.
  const bool layers = has_layers(words, lower_a, upper_a) && numbers_only(words, lower_b, upper_b);
  if (!define_coefficient(file, name + "_b", dimension, "1", "b", std::move(b),
                          layers ? layer_bounds(words, lower_b, upper_b) : std::vector<double>(),
                          pending)) {
    return false;
  }
  NcVar* axis_bounds = layers ? define_axis_bounds(file, axis, name, dimension,
                                                   layer_bounds(words, lower_a, upper_a), pending)
                              : nullptr;
  if (layers && axis_bounds == nullptr) return false;
  if (orography.empty()) return true;
  if (!add_text_attribute(axis, "formula_terms",
                          "a: " + name + " b: " + name + "_b orog: " + orography) ||
      !add_text_attribute(axis, "computed_standard_name", "altitude")) {
    return false;
  }
  // Here the a term's bounds are the axis's own bounds variable.
  return axis_bounds == nullptr ||
         add_text_attribute(*axis_bounds, "formula_terms",
                            "a: " + name + "_bnds b: " + name + "_b_bnds orog: " + orography);
}

// The model level number of each level beside the axis's own values, named
// in the coordinates of every variable on the axis; nothing when a level
// has none.
bool define_level_numbers(NcFile& file, const ZAxis& axis, NcDim* dimension,
                          const std::vector<LevelWords>& words, const GroupOutputs& outputs,
                          CfPending& pending) {
  std::vector<double> numbers;
  for (const LevelWords& w : words) {
    // A negative number marks a level that has none. Leaving before the variable is defined means
    // nothing half-made stays in the file, and true lets the other axes go on.
    if (w.level_number < 0) return true;
    numbers.push_back(w.level_number);
  }
  const std::string name = "model_level_number" + int_to_text(axis.number);
  NcVar* variable = add_variable(file, name, ncInt, {dimension});
  if (variable == nullptr ||
      !add_text_attribute(*variable, "standard_name", "model_level_number") ||
      !add_text_attribute(*variable, "units", "1")) {
    return false;
  }
  pending.push_back({variable, std::move(numbers), {words.size()}});
  for (const GroupOutput& out : outputs) {
    if (out.z_axis != axis.number || out.nc_variable == nullptr) continue;
    if (!append_coordinates(file, *out.nc_variable, name)) return false;
  }
  return true;
}

}  // namespace

// The axis variables and the groups' output variables must already be defined, because this adds
// attributes to them and looks them up by name. Values go to pending for a later write.
bool define_hybrid_terms(NcFile& file, const std::vector<ZAxis>& z_axes,
                         const FieldList& field_list, const GroupOutputs& outputs,
                         const FieldSource& source, CfPending& pending) {
  // While this object lives, netCDF errors neither print nor end the program, so failures show up
  // as null pointers or false and can be passed back.
  NcError silent(NcError::silent_nonfatal);
  for (const ZAxis& axis : z_axes) {
    if (axis.levels.empty()) continue;
    // The first level's code stands for the whole axis.
    const std::int32_t code = axis.levels.front().vertical_code;
    if (code != kHybridPressure && code != kHybridHeight && code != kDepth && code != kSoilDepth) {
      continue;
    }
    const std::string name = "z" + int_to_text(axis.number);
    NcVar* variable = file.get_var(name.c_str());
    NcDim* dimension = file.get_dim(name.c_str());
    if (variable == nullptr || dimension == nullptr) return false;
    std::vector<LevelWords> words;
    // Missing words are no failure: a hybrid pressure axis still gets its coefficients, and the
    // other kinds are left as they are.
    const bool have_words = level_words(axis, field_list, outputs, source, words);
    if (code == kHybridPressure) {
      if (!define_pressure_terms(
              file, *variable, name, dimension, axis, have_words ? &words : nullptr,
              surface_variable(axis, kSurfacePressure, field_list, outputs), pending)) {
        return false;
      }
    } else if (code == kHybridHeight) {
      if (have_words &&
          !define_height_terms(file, *variable, name, dimension, words,
                               surface_variable(axis, kOrography, field_list, outputs), pending)) {
        return false;
      }
    } else if (have_words) {
      // Depths: a layer from its upper to its lower boundary.
      const auto upper = [](const LevelWords& w) { return w.upper; };
      const auto lower = [](const LevelWords& w) { return w.lower; };
      // The upper boundary is passed first, so a layer between depths 0 and 10 is stored as 0, 10.
      // Without layers the axis keeps its values and gets no bounds.
      if (has_layers(words, upper, lower) &&
          define_axis_bounds(file, *variable, name, dimension, layer_bounds(words, upper, lower),
                             pending) == nullptr) {
        return false;
      }
    }
    // Soil depth axes get bounds but no model level numbers.
    if (have_words && code != kSoilDepth &&
        !define_level_numbers(file, axis, dimension, words, outputs, pending)) {
      return false;
    }
  }
  return true;
}

}  // namespace tv
