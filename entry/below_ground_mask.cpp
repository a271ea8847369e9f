// Masking pressure-level fields below ground with their fraction of time
// above ground, field by field as the writer asks for the values.
#include "entry/below_ground_mask.h"

#include <algorithm>
#include <cstring>

#include "common/int_to_text.h"

namespace tv {

namespace {

constexpr std::int32_t kPressureLevels = 8;
constexpr std::int32_t kUvFraction = 30301;
constexpr std::int32_t kTFraction = 30304;

// The thousands and the remainder become the two parts: 30201 gives "s30i201".
std::string code_text(std::int32_t code) {
  return "s" + int_to_text(code / 1000, 2, '0') + "i" + int_to_text(code % 1000, 3, '0');
}

// Codes 2 and 3 of either sign are turned away; every other code, 0 included, counts as real.
bool holds_reals(std::int32_t data_type) {
  return data_type != 2 && data_type != -2 && data_type != 3 && data_type != -3;
}

// The fraction record of the same time, level and grid as record.
const FieldRecord* fraction_for(const std::vector<const FieldRecord*>& fractions,
                                const FieldRecord& record) {
  // The first match in list order wins, so a duplicate fraction field later in the list is
  // ignored.
  for (const FieldRecord* fraction : fractions) {
    if (same_time(fraction->time, record.time) && same_level(fraction->level, record.level) &&
        same_grid(fraction->grid, record.grid)) {
      return fraction;
    }
  }
  return nullptr;
}

const float* deliver_masked(void* context, std::int64_t entry, std::vector<float>& buffer,
                            std::string& problem) {
  BelowGroundMask& mask = *static_cast<BelowGroundMask*>(context);
  const FieldSource& inner = mask.inner;
  const auto found = mask.fraction_of.find(static_cast<std::int32_t>(entry));
  if (found == mask.fraction_of.end()) return inner.values(inner.context, entry, buffer, problem);

  // The fraction first: a delivery is valid only until the next one.
  const FieldRecord& record = found->second.record;
  const FieldRecord& fraction_record = found->second.fraction;
  // Negative counts become 0, and each count is widened before the multiplication so that a large
  // grid does not overflow 32 bits. The pairing required the same grid, so one count serves both
  // fields.
  const std::size_t points = static_cast<std::size_t>(std::max(record.grid.row_count, 0)) *
                             static_cast<std::size_t>(std::max(record.grid.column_count, 0));
  const float* fraction = values_of(inner, fraction_record, buffer, problem);
  if (fraction == nullptr) return nullptr;
  // The next values_of is given the same buffer, which may overwrite the fraction, hence the copy.
  mask.fraction.assign(fraction, fraction + points);
  const float* values = values_of(inner, record, buffer, problem);
  if (values == nullptr) return nullptr;

  mask.masked.resize(points);
  const float missing = record.missing_value;
  const float fraction_missing = fraction_record.missing_value;
  for (std::size_t i = 0; i < points; ++i) {
    const float f = mask.fraction[i];
    // Written as a negated "greater than" so that a NaN fraction also gives missing. With a
    // threshold of 0.5, a value of 150 and a fraction of 0.75 give 200, while a fraction of
    // exactly 0.5 gives missing. A threshold of 0 or more also keeps zero out of the division.
    if (values[i] == missing || f == fraction_missing || !(f > mask.threshold)) {
      mask.masked[i] = missing;
    } else {
      mask.masked[i] = static_cast<float>(static_cast<double>(values[i]) / f);
    }
  }
  return mask.masked.data();
}

// The masked values are the mask's own; the others' pages are the input's.
void done_masked(void* context, std::int64_t entry) {
  BelowGroundMask& mask = *static_cast<BelowGroundMask*>(context);
  if (mask.fraction_of.count(static_cast<std::int32_t>(entry)) != 0) return;
  if (mask.inner.done != nullptr) mask.inner.done(mask.inner.context, entry);
}

const FieldSource& inner_of(void* context) {
  return static_cast<BelowGroundMask*>(context)->inner;
}

// This and the next three forwarders call through without a null test, because masked_source
// installs each one only where inner has the callback.
const std::int32_t* inner_header(void* context, std::int64_t entry) {
  const FieldSource& inner = inner_of(context);
  return inner.header(inner.context, entry);
}

bool inner_grid_vectors(void* context, std::int64_t entry, GridVectors& vectors) {
  const FieldSource& inner = inner_of(context);
  return inner.grid_vectors(inner.context, entry, vectors);
}

bool inner_level_words(void* context, std::int64_t entry, LevelWords& words) {
  const FieldSource& inner = inner_of(context);
  return inner.level_words(inner.context, entry, words);
}

std::int32_t inner_sub_model(void* context, std::int64_t entry) {
  const FieldSource& inner = inner_of(context);
  return inner.sub_model(inner.context, entry);
}

bool holds_unmasked_doubles(void* context, const FieldRecord& record) {
  BelowGroundMask& mask = *static_cast<BelowGroundMask*>(context);
  return mask.fraction_of.count(record.entry_index) == 0 &&
         mask.doubles.holds_doubles(mask.doubles.context, record);
}

// The map is not consulted here, so callers must ask holds_unmasked_doubles first; a masked record
// passed straight in would be handed on undivided.
const double* deliver_unmasked_doubles(void* context, const FieldRecord& record,
                                       std::vector<double>& buffer, std::string& problem) {
  BelowGroundMask& mask = *static_cast<BelowGroundMask*>(context);
  return mask.doubles.deliver(mask.doubles.context, record, buffer, problem);
}

}  // namespace

DoubleValueSource unmasked_doubles(BelowGroundMask& mask, const DoubleValueSource& doubles) {
  // Without a deliver callback there is nothing to wrap, and mask.doubles stays as it was.
  if (doubles.deliver == nullptr) return doubles;
  mask.doubles = doubles;
  return DoubleValueSource{holds_unmasked_doubles, deliver_unmasked_doubles, &mask};
}

// Both fraction codes fall outside the ranges, so a fraction field gets 0 and is never divided by
// itself. 30201 gives 30301, 30295 gives 30304 and 30290 gives 0.
std::int32_t below_ground_fraction_code(std::int32_t stash_code) {
  if ((stash_code >= 30201 && stash_code <= 30288) ||
      (stash_code >= 30302 && stash_code <= 30303)) {
    return kUvFraction;
  }
  if (stash_code >= 30293 && stash_code <= 30298) return kTFraction;
  return 0;
}

void prepare_below_ground_mask(BelowGroundMask& mask, const FieldList& field_list,
                               const FieldSource& inner, double threshold,
                               std::vector<std::string>& warnings) {
  mask.inner = inner;
  mask.threshold = threshold;
  mask.fraction_of.clear();
  // These point into field_list and are used only during this call; the mask keeps copies of the
  // records.
  std::vector<const FieldRecord*> fractions_uv;
  std::vector<const FieldRecord*> fractions_t;
  for (const FieldGroup& group : field_list) {
    for (const FieldRecord& record : group.records) {
      if (record.level.vertical_code != kPressureLevels) continue;
      if (record.stash_code == kUvFraction) fractions_uv.push_back(&record);
      if (record.stash_code == kTFraction) fractions_t.push_back(&record);
    }
  }
  for (const FieldGroup& group : field_list) {
    if (group.records.empty()) continue;
    // The first record stands for its whole group in the tests of code, level type and data type.
    const FieldRecord& first = group.records.front();
    const std::int32_t fraction_code = below_ground_fraction_code(first.stash_code);
    if (fraction_code == 0 || first.level.vertical_code != kPressureLevels ||
        !holds_reals(first.data_type)) {
      continue;
    }
    const auto& fractions = fraction_code == kUvFraction ? fractions_uv : fractions_t;
    std::vector<std::pair<const FieldRecord*, const FieldRecord*>> found;
    for (const FieldRecord& record : group.records) {
      const FieldRecord* fraction = fraction_for(fractions, record);
      // Pairs are gathered aside so that a group is masked entirely or not at all. If the second
      // of three records has no fraction, found stops at 1, differs from 3, and nothing of the
      // group reaches the map.
      if (fraction == nullptr) break;
      found.emplace_back(&record, fraction);
    }
    if (found.size() != group.records.size()) {
      warnings.push_back("talvern: warning: the pressure-level field " +
                         code_text(first.stash_code) + " is not masked below ground: " +
                         (fractions.empty() ? "there is no field " : "not every field has its ") +
                         code_text(fraction_code) + " of the same time, level and grid\n");
      continue;
    }
    for (const auto& [record, fraction] : found) {
      mask.fraction_of.emplace(record->entry_index, BelowGroundMask::Masked{*record, *fraction});
    }
  }
}

FieldSource masked_source(BelowGroundMask& mask) {
  const FieldSource& inner = mask.inner;
  FieldSource source;
  source.values = deliver_masked;
  source.done = done_masked;
  if (inner.header != nullptr) source.header = inner_header;
  if (inner.grid_vectors != nullptr) source.grid_vectors = inner_grid_vectors;
  if (inner.level_words != nullptr) source.level_words = inner_level_words;
  if (inner.sub_model != nullptr) source.sub_model = inner_sub_model;
  source.context = &mask;
  return source;
}

}  // namespace tv
