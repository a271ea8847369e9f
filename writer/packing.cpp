// The 16-bit packing of the packed modes: a group's packing parameters from
// the extremes of its values, the codes of values, and the codes of a field
// in the trimmed and block layouts.
#include "writer/packing.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "form/own_form.h"
#include "writer/packing_kernels.h"

namespace tv {

namespace {

// Starting bounds of the running maximum and minimum; they stay crossed
// when a group has no value at all.
constexpr float kStartMaximum = -1.0e10f;
constexpr float kStartMinimum = 1.0e10f;
// The bounds are widened by this much of the spread, so that the extreme
// values pack strictly inside the code range.
constexpr float kWidening = 0.01f;

// Points dropped on every side of the grid in the packed layouts, and the
// side of the averaged blocks in the block layout.
constexpr long kRim = 5;
constexpr long kBlock = 3;

std::int32_t integer_word(const float* data, std::size_t index) {
  std::int32_t word = 0;
  std::memcpy(&word, data + index, sizeof word);
  return word;
}

// The value a word stands for in the packed modes; false when it is missing.
// Integer and logical words count as the integers they hold.
bool packing_value(const float* data, std::size_t index, bool integers, float& value) {
  if (integers) {
    const std::int32_t word = integer_word(data, index);
    if (word == kMissingWord) return false;
    value = static_cast<float>(word);
  } else {
    value = data[index];
  }
  return !(value < kMissingBelow);
}

std::size_t point_count(const GridSpec& grid) {
  if (grid.row_count <= 0 || grid.column_count <= 0) return 0;
  return static_cast<std::size_t>(grid.row_count) * static_cast<std::size_t>(grid.column_count);
}

// What code_of truncates: the value's place in the range, from -32768 at
// the lower bound to 32768 at the upper one.
inline double code_argument(float value, double lower_bound, double range) {
  return (static_cast<double>(value) - lower_bound) * kCodeSpan / range - kCodeOffset;
}

// The code of an argument: truncated toward zero, and clamped so that a
// value that rounding pushed onto or past a widened bound keeps off the
// fill code. Inside (-32768, 32768) the conversion truncates and lands in
// -32767 .. 32767 by itself.
inline std::int16_t code_of_argument(double x) {
  if (x >= kCodeOffset) return kHighestCode;
  if (x <= -kCodeOffset) return kLowestCode;
  if (std::isnan(x)) return kMissingCode;
  return static_cast<std::int16_t>(static_cast<int>(x));
}

// The code of a value that is not missing.
inline std::int16_t code_of(float value, const PackingParameters& parameters) {
  if (parameters.range == 0.0) return 0;
  return code_of_argument(
      code_argument(value, static_cast<double>(parameters.lower_bound), parameters.range));
}

// code_of_argument as clamping, for values that are not missing, with
// kMissingCode where the argument is NaN: the form the vector lanes of
// pack_values take.
inline std::int16_t clamped_code(double x) {
  double t = x < kHighestCode ? x : kHighestCode;  // NaN becomes the highest code
  t = t > kLowestCode ? t : kLowestCode;
  const auto code = static_cast<std::int16_t>(static_cast<int>(t));
  return x != x ? kMissingCode : code;
}

// The running maximum and minimum of compute_packing over real values, as
// the tests "greater than the maximum" and "less than the minimum" made value
// after value leave them, kept in lanes that the compiler turns into vector
// instructions. A NaN passes neither test; a missing value is taken as a
// starting bound, which passes neither either. The lanes find the values of
// the extremes; only for a zero does the order tell which of 0 and -0 the
// tests keep: the first one met.
class RunningExtremes {
 public:
  void take(const float* values, std::size_t n) {
    std::size_t i = 0;
    for (; i + kLanes <= n; i += kLanes) {
      for (std::size_t k = 0; k < kLanes; ++k) take_in(k, values[i + k]);
    }
    for (; i < n; ++i) take_in(0, values[i]);
  }

  // The extremes over all lanes; true when one of them is a zero, whose
  // sign is the first zero's.
  bool result(float& maximum, float& minimum) const {
    maximum = kStartMaximum;
    minimum = kStartMinimum;
    for (std::size_t k = 0; k < kLanes; ++k) {
      if (maximum_[k] > maximum) maximum = maximum_[k];
      if (minimum_[k] < minimum) minimum = minimum_[k];
    }
    return maximum == 0 || minimum == 0;
  }

 private:
  static constexpr std::size_t kLanes = 16;

  void take_in(std::size_t lane, float value) {
    const bool missing = value < kMissingBelow;
    const float high = missing ? kStartMaximum : value;
    const float low = missing ? kStartMinimum : value;
    maximum_[lane] = high > maximum_[lane] ? high : maximum_[lane];
    minimum_[lane] = low < minimum_[lane] ? low : minimum_[lane];
  }

  float maximum_[kLanes] = {kStartMaximum, kStartMaximum, kStartMaximum, kStartMaximum,
                            kStartMaximum, kStartMaximum, kStartMaximum, kStartMaximum,
                            kStartMaximum, kStartMaximum, kStartMaximum, kStartMaximum,
                            kStartMaximum, kStartMaximum, kStartMaximum, kStartMaximum};
  float minimum_[kLanes] = {kStartMinimum, kStartMinimum, kStartMinimum, kStartMinimum,
                            kStartMinimum, kStartMinimum, kStartMinimum, kStartMinimum,
                            kStartMinimum, kStartMinimum, kStartMinimum, kStartMinimum,
                            kStartMinimum, kStartMinimum, kStartMinimum, kStartMinimum};
};

// The widest kernel the processor has, chosen on first use.
PackingKernel widest_kernel() {
  for (PackingLanes lanes : {PackingLanes::avx2, PackingLanes::sse2}) {
    if (const PackingKernel kernel = packing_kernel(lanes)) return kernel;
  }
  return nullptr;
}

// Division is most of the cost of packing; it is done in vector lanes where
// the processor has them, with the same operations, so the same codes.
void pack_values_in(PackingKernel kernel, const float* values, std::size_t n,
                    const PackingParameters& parameters, std::int16_t* codes) {
  if (parameters.range == 0.0) {
    for (std::size_t i = 0; i < n; ++i) codes[i] = values[i] < kMissingBelow ? kMissingCode : 0;
    return;
  }
  const auto lower_bound = static_cast<double>(parameters.lower_bound);
  const double range = parameters.range;
  std::size_t i = kernel != nullptr ? kernel(values, n, lower_bound, range, codes) : 0;
  for (; i < n; ++i) {
    codes[i] = values[i] < kMissingBelow
                   ? kMissingCode
                   : clamped_code(code_argument(values[i], lower_bound, range));
  }
}

// The first zero of the group's real values, record after record, in a pass
// of its own: 0 or -0, or 0 when there is none. False when a record's values
// cannot be delivered.
bool first_zero_of(const FieldGroup& group, const FieldSource& source, std::vector<float>& buffer,
                   std::string& problem, float& first_zero) {
  first_zero = 0;
  for (const FieldRecord& record : group.records) {
    const float* words = values_of(source, record, buffer, problem);
    if (words == nullptr) return false;
    const std::size_t points = point_count(record.grid);
    for (std::size_t i = 0; i < points; ++i) {
      if (words[i] == 0) {
        first_zero = words[i];
        return true;
      }
    }
  }
  return true;
}

// The extremes of one group's values as its records are taken, in any
// order: the tests "greater than the maximum" and "less than the minimum"
// find the same values whatever the order, and the sign of a zero extreme
// is settled afterwards from the group's records in their order.
class GroupExtremes {
 public:
  explicit GroupExtremes(const FieldGroup& group)
      : integers_(!group.records.empty() && holds_integers(group.records.front().data_type)) {}

  void take(const float* words, std::size_t points) {
    if (!integers_) {
      reals_.take(words, points);
      return;
    }
    for (std::size_t i = 0; i < points; ++i) {
      float value = 0;
      if (!packing_value(words, i, true, value)) continue;
      if (value > maximum_) maximum_ = value;
      if (value < minimum_) minimum_ = value;
    }
  }

  bool integers() const { return integers_; }
  // The extremes; true when the real values' extremes include a zero.
  bool result(float& maximum, float& minimum) const {
    if (!integers_) return reals_.result(maximum, minimum);
    maximum = maximum_;
    minimum = minimum_;
    return false;
  }

 private:
  bool integers_;
  float maximum_ = kStartMaximum;
  float minimum_ = kStartMinimum;
  RunningExtremes reals_;
};

// The parameters from a group's extremes: a zero extreme takes the sign of
// the group's first zero, and the bounds are widened.
std::optional<PackingParameters> finish_packing(const FieldGroup& group,
                                                const GroupExtremes& extremes,
                                                const FieldSource& source,
                                                std::vector<float>& buffer, std::string& problem) {
  float maximum = kStartMaximum;
  float minimum = kStartMinimum;
  if (extremes.result(maximum, minimum)) {
    float first_zero = 0;
    if (!first_zero_of(group, source, buffer, problem, first_zero)) return std::nullopt;
    if (maximum == 0) maximum = first_zero;
    if (minimum == 0) minimum = first_zero;
  }

  const double widening = kWidening;
  const double max = maximum;
  const double min = minimum;
  const auto upper = static_cast<float>(max + (max - min) * widening);
  PackingParameters parameters;
  // The widened upper bound enters the lower one, which so widens slightly
  // more than the upper.
  parameters.lower_bound = static_cast<float>(min - (static_cast<double>(upper) - min) * widening);
  parameters.range = static_cast<double>(upper) - static_cast<double>(parameters.lower_bound);
  parameters.scale_factor = static_cast<float>(parameters.range / kCodeSpan);
  parameters.add_offset =
      static_cast<float>(static_cast<double>(parameters.lower_bound) + parameters.range * 0.5);
  return parameters;
}

}  // namespace

bool holds_integers(std::int32_t data_type) {
  return data_type == 2 || data_type == -2 || data_type == 3 || data_type == -3;
}

PackingParameters compute_packing(const FieldGroup& group) {
  std::vector<float> unused_buffer;
  std::string unused_problem;
  // With every record's words in place, nothing can fail to be delivered.
  return compute_packing(group, FieldSource(), unused_buffer, unused_problem)
      .value_or(PackingParameters());
}

std::optional<PackingParameters> compute_packing(const FieldGroup& group, const FieldSource& source,
                                                 std::vector<float>& buffer, std::string& problem) {
  GroupExtremes extremes(group);
  for (const FieldRecord& record : group.records) {
    const float* words = values_of(source, record, buffer, problem);
    if (words == nullptr) return std::nullopt;
    const std::size_t points = point_count(record.grid);
    extremes.take(words, points);
    // The writer reads the field again later; until then its pages can go.
    done_with(source, record);
  }
  return finish_packing(group, extremes, source, buffer, problem);
}

std::optional<std::vector<PackingParameters>> compute_packing_in_place(const FieldList& field_list,
                                                                       const FieldSource& source) {
  // The records by lookup entry, each with its group's extremes.
  std::size_t records = 0;
  for (const FieldGroup& group : field_list) records += group.records.size();
  struct EntryRecord {
    const FieldRecord* record = nullptr;
    GroupExtremes* extremes = nullptr;
  };
  std::vector<EntryRecord> by_entry;
  std::vector<GroupExtremes> extremes;
  extremes.reserve(field_list.size());
  for (const FieldGroup& group : field_list) {
    GroupExtremes& group_extremes = extremes.emplace_back(group);
    for (const FieldRecord& record : group.records) {
      // Entries past four times the records would make the table mostly
      // holes: such a list is read group after group.
      if (record.entry_index < 0 || (source.values == nullptr && record.data == nullptr) ||
          static_cast<std::size_t>(record.entry_index) >= 4 * records + 16) {
        return std::nullopt;
      }
      const auto entry = static_cast<std::size_t>(record.entry_index);
      if (entry >= by_entry.size()) by_entry.resize(std::max(entry + 1, 2 * by_entry.size()));
      if (by_entry[entry].record != nullptr) return std::nullopt;
      by_entry[entry] = {&record, &group_extremes};
    }
  }
  std::vector<float> buffer;
  std::string problem;
  for (const EntryRecord& entry : by_entry) {
    if (entry.record == nullptr) continue;
    const float* words = values_of(source, *entry.record, buffer, problem);
    if (words == nullptr) return std::nullopt;
    entry.extremes->take(words, point_count(entry.record->grid));
    done_with(source, *entry.record);
  }
  std::vector<PackingParameters> parameters;
  parameters.reserve(field_list.size());
  std::size_t g = 0;
  for (const FieldGroup& group : field_list) {
    std::optional<PackingParameters> group_packing =
        finish_packing(group, extremes[g++], source, buffer, problem);
    if (!group_packing) return std::nullopt;
    parameters.push_back(*group_packing);
  }
  return parameters;
}

std::int16_t pack_value(float value, const PackingParameters& parameters) {
  if (value < kMissingBelow) return kMissingCode;
  return code_of(value, parameters);
}

void pack_values_with(PackingLanes lanes, const float* values, std::size_t n,
                      const PackingParameters& parameters, std::int16_t* codes) {
  pack_values_in(packing_kernel(lanes), values, n, parameters, codes);
}

void pack_values(const float* values, std::size_t n, const PackingParameters& parameters,
                 std::int16_t* codes) {
  static const PackingKernel kernel = widest_kernel();
  pack_values_in(kernel, values, n, parameters, codes);
}

bool pack_trimmed(const float* words, const GridSpec& grid, long rows, long columns, bool integers,
                  const PackingParameters& parameters, std::int16_t* codes) {
  const long stride = grid.column_count;
  if (rows + kRim > grid.row_count || columns + kRim > stride) return false;
  const auto row_length = static_cast<std::size_t>(columns);
  // Rows shorter than the vector lanes are gathered, row after row, into
  // runs long enough for them; the codes of a field lie row after row.
  constexpr std::size_t kGathered = 256;
  if (!integers && row_length < kGathered / 4) {
    float gathered[kGathered];
    std::size_t count = 0;
    std::size_t packed = 0;
    for (long j = 0; j < rows; ++j) {
      const auto row_start = static_cast<std::size_t>((j + kRim) * stride + kRim);
      std::memcpy(gathered + count, words + row_start, row_length * sizeof(float));
      count += row_length;
      if (count + row_length > kGathered || j + 1 == rows) {
        pack_values(gathered, count, parameters, codes + packed);
        packed += count;
        count = 0;
      }
    }
    return true;
  }
  for (long j = 0; j < rows; ++j) {
    const auto row_start = static_cast<std::size_t>((j + kRim) * stride + kRim);
    std::int16_t* row_codes = codes + static_cast<std::size_t>(j) * row_length;
    if (!integers) {
      pack_values(words + row_start, row_length, parameters, row_codes);
      continue;
    }
    for (std::size_t k = 0; k < row_length; ++k) {
      float value = 0;
      row_codes[k] = packing_value(words, row_start + k, integers, value)
                         ? pack_value(value, parameters)
                         : kMissingCode;
    }
  }
  return true;
}

bool pack_block_means_with(PackingLanes lanes, const float* words, const GridSpec& grid, long rows,
                           long columns, bool integers, const PackingParameters& parameters,
                           std::int16_t* codes) {
  const long stride = grid.column_count;
  if (kRim + kBlock * rows > grid.row_count || kRim + kBlock * columns > stride) return false;
  const BlockMeansKernel kernel = parameters.range != 0.0 ? block_means_kernel(lanes) : nullptr;
  for (long j = 0; j < rows; ++j) {
    long k = 0;
    if (kernel != nullptr) {
      const float* row = words + (kRim + kBlock * j) * stride + kRim;
      k = static_cast<long>(kernel(row, static_cast<std::size_t>(stride),
                                   static_cast<std::size_t>(columns), integers,
                                   static_cast<double>(parameters.lower_bound), parameters.range,
                                   codes + static_cast<std::size_t>(j * columns)));
    }
    for (; k < columns; ++k) {
      const long r = kRim + kBlock * j;
      const long q = kRim + kBlock * k;
      float sum = 0;
      int present = 0;
      // Column by column, as the rounding of the running sum depends on it.
      for (long dq = 0; dq < kBlock; ++dq) {
        for (long dr = 0; dr < kBlock; ++dr) {
          float value = 0;
          const auto index = static_cast<std::size_t>((r + dr) * stride + q + dq);
          if (!packing_value(words, index, integers, value)) continue;
          sum = static_cast<float>(static_cast<double>(sum) + static_cast<double>(value));
          ++present;
        }
      }
      std::int16_t& code = codes[static_cast<std::size_t>(j * columns + k)];
      if (present == 0) {
        code = kMissingCode;
      } else {
        code = code_of(static_cast<float>(static_cast<double>(sum) / present), parameters);
      }
    }
  }
  return true;
}

bool pack_block_means(const float* words, const GridSpec& grid, long rows, long columns,
                      bool integers, const PackingParameters& parameters, std::int16_t* codes) {
  return pack_block_means_with(PackingLanes::avx2, words, grid, rows, columns, integers, parameters,
                               codes);
}

}  // namespace tv
