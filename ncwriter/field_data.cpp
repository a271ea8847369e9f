// Field values written into the data variables: floats, or packed 16-bit codes.
#include "ncwriter/field_data.h"

#include <netcdfcpp.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#include "common/packing_mode.h"
#include "ncwriter/data_variables.h"

namespace tv {

namespace {

// A value strictly below this is missing in the packed modes.
constexpr float kMissingBelow = -1.0e7f;
// Starting bounds of the running maximum and minimum; they stay crossed
// when a group has no value at all.
constexpr float kStartMaximum = -1.0e10f;
constexpr float kStartMinimum = 1.0e10f;
// The bounds are widened by this much of the spread, so that the extreme
// values pack strictly inside the code range.
constexpr float kWidening = 0.01f;
constexpr double kCodeSpan = 65536.0;
constexpr double kCodeOffset = 32768.0;
constexpr std::int16_t kMissingCode = -32768;
constexpr double kLowestCode = -32767.0;
constexpr double kHighestCode = 32767.0;

// Integer and logical fields mark a missing point with this word.
constexpr std::int32_t kMissingWord = -32768;
// Fill values of the mode-0 integer and logical variables.
constexpr int kIntegerFill = -32768;
constexpr ncbyte kLogicalFill = -127;

// Points dropped on every side of the grid in the packed layouts, and the
// side of the averaged blocks in the block layout.
constexpr long kRim = 5;
constexpr long kBlock = 3;

bool holds_integers(std::int32_t data_type) {
  return data_type == 2 || data_type == -2 || data_type == 3 || data_type == -3;
}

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

// The code of a value that is not missing. The clamp keeps a value that
// rounding pushed onto or past a widened bound off the fill code.
std::int16_t code_of(float value, const PackingParameters& parameters) {
  if (parameters.range == 0.0) return 0;
  const double x = (static_cast<double>(value) - static_cast<double>(parameters.lower_bound)) *
                       kCodeSpan / parameters.range -
                   kCodeOffset;
  if (std::isnan(x)) return kMissingCode;
  return static_cast<std::int16_t>(std::clamp(std::trunc(x), kLowestCode, kHighestCode));
}

// Which record lands in which (time, level) cell of a group's variable. The
// group's axes hold its distinct times and levels in order of first
// appearance, so each record is placed by the index of its own time and
// level there; cells without a record get the fill value.
struct Placement {
  long times = 0;
  long levels = 0;
  std::vector<const FieldRecord*> cells;  // time-major; null where no record
  bool has_gaps = false;
};

template <typename Spec, typename Same>
std::size_t axis_index(std::vector<const Spec*>& axis, const Spec& spec, Same same) {
  for (std::size_t i = 0; i < axis.size(); ++i) {
    if (same(*axis[i], spec)) return i;
  }
  axis.push_back(&spec);
  return axis.size() - 1;
}

bool place_records(const FieldGroup& group, long level_length, Placement& placement) {
  std::vector<const TimeSpec*> times;
  std::vector<const LevelSpec*> levels;
  std::vector<std::size_t> time_index;
  std::vector<std::size_t> level_index;
  for (const FieldRecord& record : group.records) {
    time_index.push_back(axis_index(times, record.time, same_time));
    level_index.push_back(axis_index(levels, record.level, same_level));
  }
  if (level_length < 0 || levels.size() > static_cast<std::size_t>(level_length)) return false;

  placement.times = static_cast<long>(times.size());
  placement.levels = level_length;
  placement.cells.assign(times.size() * static_cast<std::size_t>(level_length), nullptr);
  std::size_t k = 0;
  for (const FieldRecord& record : group.records) {
    const FieldRecord*& cell =
        placement.cells[time_index[k] * static_cast<std::size_t>(level_length) + level_index[k]];
    if (cell == nullptr) cell = &record;
    ++k;
  }
  placement.has_gaps =
      std::find(placement.cells.begin(), placement.cells.end(), nullptr) != placement.cells.end();
  return true;
}

// A group's variable with the extent of one field in it and the placement
// of its records.
struct GroupFrame {
  NcVar* variable = nullptr;
  long rows = 0;
  long columns = 0;
  Placement placement;

  std::size_t points() const {
    return static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns);
  }
};

bool frame_group(NcFile& file, const FieldGroup& group, GroupFrame& frame) {
  if (group.nc_variable == nullptr || group.records.empty()) return false;
  AxisDimensions dimensions;
  if (!find_axis_dimensions(file, group, dimensions)) return false;
  frame.variable = group.nc_variable;
  frame.rows = dimensions.latitude->size();
  frame.columns = dimensions.longitude->size();
  if (frame.rows < 0 || frame.columns < 0) return false;
  return place_records(group, dimensions.z->size(), frame.placement);
}

// Writes every cell of the variable, one field per call: the values that
// field_of gives for the cell's record, or fill where the cell has none.
// field_of returns null for a record it cannot write.
template <typename T, typename FieldOf>
bool write_cells(const GroupFrame& frame, const std::vector<T>& fill, FieldOf field_of) {
  const Placement& placement = frame.placement;
  for (long t = 0; t < placement.times; ++t) {
    for (long l = 0; l < placement.levels; ++l) {
      const FieldRecord* record =
          placement.cells[static_cast<std::size_t>(t * placement.levels + l)];
      const T* values = record != nullptr ? field_of(*record) : fill.data();
      if (values == nullptr) return false;
      if (!frame.variable->set_cur(t, l, 0, 0) ||
          !frame.variable->put(values, 1, 1, frame.rows, frame.columns)) {
        return false;
      }
    }
  }
  return true;
}

template <typename T>
std::vector<T> fill_field(const GroupFrame& frame, T value) {
  return frame.placement.has_gaps ? std::vector<T>(frame.points(), value) : std::vector<T>();
}

bool write_float_group(const GroupFrame& frame, const FieldGroup& group) {
  const std::size_t points = frame.points();
  auto fits = [&frame](const FieldRecord& record) {
    return record.grid.row_count == frame.rows && record.grid.column_count == frame.columns;
  };
  switch (frame.variable->type()) {
    case ncFloat: {
      // Real fields go out straight from the input, missing values unchanged.
      const auto fill = fill_field(frame, group.records.front().missing_value);
      return write_cells(frame, fill, [&](const FieldRecord& record) -> const float* {
        return fits(record) ? record.data : nullptr;
      });
    }
    case ncInt: {
      std::vector<int> buffer(points);
      return write_cells(frame, fill_field(frame, kIntegerFill),
                         [&](const FieldRecord& record) -> const int* {
                           if (!fits(record)) return nullptr;
                           std::memcpy(buffer.data(), record.data, points * sizeof(int));
                           return buffer.data();
                         });
    }
    case ncByte: {
      std::vector<ncbyte> buffer(points);
      return write_cells(
          frame, fill_field(frame, kLogicalFill), [&](const FieldRecord& record) -> const ncbyte* {
            if (!fits(record)) return nullptr;
            for (std::size_t i = 0; i < points; ++i) {
              const std::int32_t word = integer_word(record.data, i);
              buffer[i] = word == 0 ? ncbyte{0} : word == kMissingWord ? kLogicalFill : ncbyte{1};
            }
            return buffer.data();
          });
    }
    default:
      return false;
  }
}

// The packed codes of one record's field in the trimmed layout: the grid
// without its rim.
bool pack_trimmed(const FieldRecord& record, const GroupFrame& frame, bool integers,
                  const PackingParameters& parameters, std::vector<short>& codes) {
  const long stride = record.grid.column_count;
  if (frame.rows + kRim > record.grid.row_count || frame.columns + kRim > stride) return false;
  for (long j = 0; j < frame.rows; ++j) {
    for (long k = 0; k < frame.columns; ++k) {
      float value = 0;
      const auto index = static_cast<std::size_t>((j + kRim) * stride + k + kRim);
      codes[static_cast<std::size_t>(j * frame.columns + k)] =
          packing_value(record.data, index, integers, value) ? pack_value(value, parameters)
                                                             : kMissingCode;
    }
  }
  return true;
}

// The packed codes of one record's field in the block layout: the mean of
// the values present in each 3 x 3 block inside the rim.
bool pack_blocks(const FieldRecord& record, const GroupFrame& frame, bool integers,
                 const PackingParameters& parameters, std::vector<short>& codes) {
  const long stride = record.grid.column_count;
  if (kRim + kBlock * frame.rows > record.grid.row_count ||
      kRim + kBlock * frame.columns > stride) {
    return false;
  }
  for (long j = 0; j < frame.rows; ++j) {
    for (long k = 0; k < frame.columns; ++k) {
      const long r = kRim + kBlock * j;
      const long q = kRim + kBlock * k;
      float sum = 0;
      int present = 0;
      // Column by column, as the rounding of the running sum depends on it.
      for (long dq = 0; dq < kBlock; ++dq) {
        for (long dr = 0; dr < kBlock; ++dr) {
          float value = 0;
          const auto index = static_cast<std::size_t>((r + dr) * stride + q + dq);
          if (!packing_value(record.data, index, integers, value)) continue;
          sum = static_cast<float>(static_cast<double>(sum) + static_cast<double>(value));
          ++present;
        }
      }
      short& code = codes[static_cast<std::size_t>(j * frame.columns + k)];
      if (present == 0) {
        code = kMissingCode;
      } else {
        code = code_of(static_cast<float>(static_cast<double>(sum) / present), parameters);
      }
    }
  }
  return true;
}

bool write_packed_groups(NcFile& file, const FieldList& field_list,
                         const std::vector<PackingParameters>& packing, Layout layout) {
  if (packing.size() != field_list.size()) return false;
  auto parameters = packing.begin();
  for (const FieldGroup& group : field_list) {
    GroupFrame frame;
    if (!frame_group(file, group, frame)) return false;
    const bool integers = holds_integers(group.records.front().data_type);
    std::vector<short> codes(frame.points());
    const auto pack = layout == Layout::block ? pack_blocks : pack_trimmed;
    const bool written = write_cells(frame, fill_field<short>(frame, kMissingCode),
                                     [&](const FieldRecord& record) -> const short* {
                                       if (!pack(record, frame, integers, *parameters, codes)) {
                                         return nullptr;
                                       }
                                       return codes.data();
                                     });
    if (!written) return false;
    ++parameters;
  }
  return true;
}

}  // namespace

PackingParameters compute_packing(const FieldGroup& group) {
  float maximum = kStartMaximum;
  float minimum = kStartMinimum;
  const bool integers = !group.records.empty() && holds_integers(group.records.front().data_type);
  for (const FieldRecord& record : group.records) {
    const std::size_t points = point_count(record.grid);
    for (std::size_t i = 0; i < points; ++i) {
      float value = 0;
      if (!packing_value(record.data, i, integers, value)) continue;
      if (value > maximum) maximum = value;
      if (value < minimum) minimum = value;
    }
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

std::int16_t pack_value(float value, const PackingParameters& parameters) {
  if (value < kMissingBelow) return kMissingCode;
  return code_of(value, parameters);
}

bool write_float_data(NcFile& file, const FieldList& field_list) {
  for (const FieldGroup& group : field_list) {
    GroupFrame frame;
    if (!frame_group(file, group, frame) || !write_float_group(frame, group)) return false;
  }
  return true;
}

bool write_packed_data(NcFile& file, const FieldList& field_list,
                       const std::vector<PackingParameters>& packing) {
  return write_packed_groups(file, field_list, packing, Layout::trimmed);
}

bool write_block_packed_data(NcFile& file, const FieldList& field_list,
                             const std::vector<PackingParameters>& packing) {
  return write_packed_groups(file, field_list, packing, Layout::block);
}

}  // namespace tv
