// Field values written into the data variables: floats, or packed 16-bit codes.
#include "ncwriter/field_data.h"

#include <netcdf.h>
#include <netcdfcpp.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "common/packing_mode.h"
#include "grouping/equality_keys.h"
#include "ncwriter/data_variables.h"
#include "umfile/fields_file.h"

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
constexpr std::int16_t kLowestCode = -32767;
constexpr std::int16_t kHighestCode = 32767;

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

#if defined(__x86_64__) || defined(__i386__)
// The codes of values[0 .. n) rounded down to a multiple of eight, with the
// very operations of code_argument and clamped_code in vector lanes: the
// same divisions, so the same arguments. Clamping keeps a NaN argument,
// which converts to the lowest 32-bit integer and then saturates to
// kMissingCode. Returns how many values it packed.
__attribute__((target("avx2"))) std::size_t pack_values_avx2(const float* values, std::size_t n,
                                                             double lower_bound, double range,
                                                             std::int16_t* codes) {
  const __m256d lower = _mm256_set1_pd(lower_bound);
  const __m256d span = _mm256_set1_pd(kCodeSpan);
  const __m256d divisor = _mm256_set1_pd(range);
  const __m256d offset = _mm256_set1_pd(kCodeOffset);
  const __m256d highest = _mm256_set1_pd(kHighestCode);
  const __m256d lowest = _mm256_set1_pd(kLowestCode);
  const __m256 missing_below = _mm256_set1_ps(kMissingBelow);
  const __m128i missing_code = _mm_set1_epi16(kMissingCode);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 value = _mm256_loadu_ps(values + i);
    __m128i half[2];
    for (int h = 0; h < 2; ++h) {
      const __m256d wide =
          _mm256_cvtps_pd(h == 0 ? _mm256_castps256_ps128(value) : _mm256_extractf128_ps(value, 1));
      const __m256d x = _mm256_sub_pd(
          _mm256_div_pd(_mm256_mul_pd(_mm256_sub_pd(wide, lower), span), divisor), offset);
      half[h] = _mm256_cvttpd_epi32(_mm256_max_pd(lowest, _mm256_min_pd(highest, x)));
    }
    const __m128i code = _mm_packs_epi32(half[0], half[1]);
    const __m256i missing = _mm256_castps_si256(_mm256_cmp_ps(value, missing_below, _CMP_LT_OQ));
    const __m128i missing16 =
        _mm_packs_epi32(_mm256_castsi256_si128(missing), _mm256_extracti128_si256(missing, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(codes + i),
                     _mm_blendv_epi8(code, missing_code, missing16));
  }
  return i;
}
#endif

#if defined(__SSE2__)
// pack_values_avx2 in the instructions every x86-64 processor has.
std::size_t pack_values_sse2(const float* values, std::size_t n, double lower_bound, double range,
                             std::int16_t* codes) {
  const __m128d lower = _mm_set1_pd(lower_bound);
  const __m128d span = _mm_set1_pd(kCodeSpan);
  const __m128d divisor = _mm_set1_pd(range);
  const __m128d offset = _mm_set1_pd(kCodeOffset);
  const __m128d highest = _mm_set1_pd(kHighestCode);
  const __m128d lowest = _mm_set1_pd(kLowestCode);
  const __m128 missing_below = _mm_set1_ps(kMissingBelow);
  const __m128i missing_code = _mm_set1_epi16(kMissingCode);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    __m128i quarter[4];
    __m128i missing[2];
    for (int q = 0; q < 2; ++q) {
      const __m128 value = _mm_loadu_ps(values + i + 4 * q);
      missing[q] = _mm_castps_si128(_mm_cmplt_ps(value, missing_below));
      for (int h = 0; h < 2; ++h) {
        const __m128d wide = _mm_cvtps_pd(h == 0 ? value : _mm_movehl_ps(value, value));
        const __m128d x =
            _mm_sub_pd(_mm_div_pd(_mm_mul_pd(_mm_sub_pd(wide, lower), span), divisor), offset);
        quarter[2 * q + h] = _mm_cvttpd_epi32(_mm_max_pd(lowest, _mm_min_pd(highest, x)));
      }
    }
    const __m128i code = _mm_packs_epi32(_mm_unpacklo_epi64(quarter[0], quarter[1]),
                                         _mm_unpacklo_epi64(quarter[2], quarter[3]));
    const __m128i missing16 = _mm_packs_epi32(missing[0], missing[1]);
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(codes + i),
        _mm_or_si128(_mm_and_si128(missing16, missing_code), _mm_andnot_si128(missing16, code)));
  }
  return i;
}
#endif

}  // namespace

bool packing_lanes_available(PackingLanes lanes) {
  switch (lanes) {
    case PackingLanes::avx2:
#if defined(__x86_64__) || defined(__i386__)
      return __builtin_cpu_supports("avx2");
#else
      return false;
#endif
    case PackingLanes::sse2:
#if defined(__SSE2__)
      return true;
#else
      return false;
#endif
    case PackingLanes::none:
      return true;
  }
  return false;
}

// Division is most of the cost of packing; it is done in vector lanes where
// the processor has them, with the same operations, so the same codes.
void pack_values_with(PackingLanes lanes, const float* values, std::size_t n,
                      const PackingParameters& parameters, std::int16_t* codes) {
  if (parameters.range == 0.0) {
    for (std::size_t i = 0; i < n; ++i) codes[i] = values[i] < kMissingBelow ? kMissingCode : 0;
    return;
  }
  const auto lower_bound = static_cast<double>(parameters.lower_bound);
  const double range = parameters.range;
  std::size_t i = 0;
  if (packing_lanes_available(lanes)) {
#if defined(__x86_64__) || defined(__i386__)
    if (lanes == PackingLanes::avx2) i = pack_values_avx2(values, n, lower_bound, range, codes);
#endif
#if defined(__SSE2__)
    if (lanes == PackingLanes::sse2) i = pack_values_sse2(values, n, lower_bound, range, codes);
#endif
  }
  for (; i < n; ++i) {
    codes[i] = values[i] < kMissingBelow
                   ? kMissingCode
                   : clamped_code(code_argument(values[i], lower_bound, range));
  }
}

void pack_values(const float* values, std::size_t n, const PackingParameters& parameters,
                 std::int16_t* codes) {
  PackingLanes lanes = PackingLanes::none;
  for (PackingLanes widest : {PackingLanes::avx2, PackingLanes::sse2}) {
    if (packing_lanes_available(widest)) {
      lanes = widest;
      break;
    }
  }
  pack_values_with(lanes, values, n, parameters, codes);
}

namespace {

// Which record lands in which (time, level) cell of a group's variable. The
// group's axes hold its distinct times and levels in order of first
// appearance, so each record is placed by the index of its own time and
// level there; cells without a record get the fill value.
struct Placement {
  long times = 0;
  long levels = 0;
  std::vector<const FieldRecord*> cells;  // time-major; null where no record
};

// The index of each distinct value in order of first appearance, by
// same_time or same_level through their keys. A value holding NaN equals
// no other, so it is new every time.
template <typename Key, typename Spec>
class FirstAppearance {
 public:
  explicit FirstAppearance(bool (*key_of)(const Spec&, Key&)) : key_of_(key_of) {}
  std::size_t operator()(const Spec& value) {
    Key key;
    if (!key_of_(value, key)) return count_++;
    const auto found = index_.emplace(key, count_);
    if (found.second) ++count_;
    return found.first->second;
  }
  std::size_t count() const { return count_; }

 private:
  bool (*key_of_)(const Spec&, Key&);
  std::unordered_map<Key, std::size_t, EqualityKeyHash> index_;
  std::size_t count_ = 0;
};

bool place_records(const FieldGroup& group, long level_length, Placement& placement) {
  FirstAppearance<TimeKey, TimeSpec> times(time_key);
  FirstAppearance<LevelKey, LevelSpec> levels(level_key);
  std::vector<std::size_t> time_index;
  std::vector<std::size_t> level_index;
  time_index.reserve(group.records.size());
  level_index.reserve(group.records.size());
  for (const FieldRecord& record : group.records) {
    time_index.push_back(times(record.time));
    level_index.push_back(levels(record.level));
  }
  if (level_length < 0 || levels.count() > static_cast<std::size_t>(level_length)) return false;

  placement.times = static_cast<long>(times.count());
  placement.levels = level_length;
  placement.cells.assign(times.count() * static_cast<std::size_t>(level_length), nullptr);
  std::size_t k = 0;
  for (const FieldRecord& record : group.records) {
    const FieldRecord*& cell =
        placement.cells[time_index[k] * static_cast<std::size_t>(level_length) + level_index[k]];
    if (cell == nullptr) cell = &record;
    ++k;
  }
  return true;
}

// A group's variable with the extent of one field in it and the placement
// of its records.
struct GroupFrame {
  int file_id = -1;  // of the C interface
  const FieldGroup* group = nullptr;
  NcVar* variable = nullptr;
  long rows = 0;
  long columns = 0;
  bool in_records = false;  // over the unlimited dimension
  Placement placement;

  std::size_t points() const {
    return static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns);
  }
};

bool frame_group(NcFile& file, const FieldGroup& group, GroupFrame& frame) {
  if (group.nc_variable == nullptr || group.records.empty()) return false;
  AxisDimensions dimensions;
  if (!find_axis_dimensions(file, group, dimensions)) return false;
  frame.file_id = file.id();
  frame.group = &group;
  frame.variable = group.nc_variable;
  frame.rows = dimensions.latitude->size();
  frame.columns = dimensions.longitude->size();
  frame.in_records = dimensions.time->is_unlimited();
  if (frame.rows < 0 || frame.columns < 0) return false;
  return place_records(group, dimensions.z->size(), frame.placement);
}

// Buffers shared by all groups: one field of converted values or codes.
struct Scratch {
  std::vector<float> floats;
  std::vector<int> ints;
  std::vector<ncbyte> bytes;
  std::vector<short> shorts;
};

template <typename T>
T* field_buffer(std::vector<T>& buffer, std::size_t points) {
  if (buffer.size() < points) buffer.resize(points);
  return buffer.data();
}

template <typename T>
const T* fill_buffer(std::vector<T>& buffer, std::size_t points, T value) {
  T* values = field_buffer(buffer, points);
  std::fill(values, values + points, value);
  return values;
}

// The C interface's writes of one block of values, by element type.
int put_block(int file, int variable, const std::size_t* start, const std::size_t* count,
              const float* values) {
  return nc_put_vara_float(file, variable, start, count, values);
}
int put_block(int file, int variable, const std::size_t* start, const std::size_t* count,
              const int* values) {
  return nc_put_vara_int(file, variable, start, count, values);
}
int put_block(int file, int variable, const std::size_t* start, const std::size_t* count,
              const ncbyte* values) {
  return nc_put_vara_schar(file, variable, start, count, values);
}
int put_block(int file, int variable, const std::size_t* start, const std::size_t* count,
              const short* values) {
  return nc_put_vara_short(file, variable, start, count, values);
}

// Writes the values of one cell in one put. Once they are out, the
// record's words in the input are not needed any more.
//
// The write is the one the object interface's set_cur and put make, with the
// same start and counts, but made directly: those two inquire the variable's
// shape afresh on every call, which costs a file of a hundred thousand small
// fields more than writing them.
template <typename T>
bool put_cell(const GroupFrame& frame, long t, long l, const T* values, const FieldRecord* record) {
  if (values == nullptr || t < 0 || l < 0) return false;
  const std::size_t start[] = {static_cast<std::size_t>(t), static_cast<std::size_t>(l), 0, 0};
  const std::size_t count[] = {1, 1, static_cast<std::size_t>(frame.rows),
                               static_cast<std::size_t>(frame.columns)};
  if (put_block(frame.file_id, frame.variable->id(), start, count, values) != NC_NOERR) {
    return false;
  }
  if (record != nullptr) release_input_pages(record->data, point_count(record->grid) * 4);
  return true;
}

bool write_float_cell(const GroupFrame& frame, long t, long l, const FieldRecord* record,
                      Scratch& scratch) {
  const std::size_t points = frame.points();
  if (record != nullptr &&
      (record->grid.row_count != frame.rows || record->grid.column_count != frame.columns)) {
    return false;
  }
  switch (frame.variable->type()) {
    case ncFloat: {
      // Real fields go out straight from the input, missing values unchanged.
      const float* values =
          record != nullptr
              ? record->data
              : fill_buffer(scratch.floats, points, frame.group->records.front().missing_value);
      return put_cell(frame, t, l, values, record);
    }
    case ncInt: {
      if (record == nullptr) {
        return put_cell(frame, t, l, fill_buffer(scratch.ints, points, kIntegerFill), record);
      }
      int* values = field_buffer(scratch.ints, points);
      std::memcpy(values, record->data, points * sizeof(int));
      return put_cell<int>(frame, t, l, values, record);
    }
    case ncByte: {
      if (record == nullptr) {
        return put_cell(frame, t, l, fill_buffer(scratch.bytes, points, kLogicalFill), record);
      }
      ncbyte* values = field_buffer(scratch.bytes, points);
      for (std::size_t i = 0; i < points; ++i) {
        const std::int32_t word = integer_word(record->data, i);
        values[i] = word == 0 ? ncbyte{0} : word == kMissingWord ? kLogicalFill : ncbyte{1};
      }
      return put_cell<ncbyte>(frame, t, l, values, record);
    }
    default:
      return false;
  }
}

// The packed codes of one record's field in the trimmed layout: the grid
// without its rim.
bool pack_trimmed(const FieldRecord& record, const GroupFrame& frame, bool integers,
                  const PackingParameters& parameters, short* codes) {
  const long stride = record.grid.column_count;
  if (frame.rows + kRim > record.grid.row_count || frame.columns + kRim > stride) return false;
  const auto columns = static_cast<std::size_t>(frame.columns);
  for (long j = 0; j < frame.rows; ++j) {
    const auto row_start = static_cast<std::size_t>((j + kRim) * stride + kRim);
    short* row_codes = codes + static_cast<std::size_t>(j) * columns;
    if (!integers) {
      pack_values(record.data + row_start, columns, parameters, row_codes);
      continue;
    }
    for (std::size_t k = 0; k < columns; ++k) {
      float value = 0;
      row_codes[k] = packing_value(record.data, row_start + k, integers, value)
                         ? pack_value(value, parameters)
                         : kMissingCode;
    }
  }
  return true;
}

// The packed codes of one record's field in the block layout: the mean of
// the values present in each 3 x 3 block inside the rim.
bool pack_blocks(const FieldRecord& record, const GroupFrame& frame, bool integers,
                 const PackingParameters& parameters, short* codes) {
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

bool write_packed_cell(const GroupFrame& frame, long t, long l, const FieldRecord* record,
                       const PackingParameters& parameters, Layout layout, Scratch& scratch) {
  const std::size_t points = frame.points();
  if (record == nullptr) {
    return put_cell(frame, t, l, fill_buffer(scratch.shorts, points, kMissingCode), record);
  }
  short* codes = field_buffer(scratch.shorts, points);
  const bool integers = holds_integers(frame.group->records.front().data_type);
  const bool packed = layout == Layout::block
                          ? pack_blocks(*record, frame, integers, parameters, codes)
                          : pack_trimmed(*record, frame, integers, parameters, codes);
  return put_cell<short>(frame, t, l, packed ? codes : nullptr, record);
}

// Writes every cell of every group's variable, one field per put, with
// write_cell(group index, frame, t, l, record or null), in the order the file
// holds them: first the variables outside the record section, group after
// group and in each time after time and level after level; then record after
// record, in each the record variables group after group and level after
// level. Every put so extends the file: the library reads each block back
// before writing it, and a block past the end of the file costs it nothing to
// read.
template <typename WriteCell>
bool write_all_cells(NcFile& file, const FieldList& field_list, WriteCell write_cell) {
  // Leaves define mode if the file is still in it, as the object
  // interface's put does; every group writes at least one cell.
  if (!field_list.empty() && !file.data_mode()) return false;
  std::vector<GroupFrame> frames(field_list.size());
  std::size_t g = 0;
  for (const FieldGroup& group : field_list) {
    if (!frame_group(file, group, frames[g])) return false;
    ++g;
  }
  auto write_time = [&](std::size_t group, const GroupFrame& frame, long t) {
    const Placement& placement = frame.placement;
    for (long l = 0; l < placement.levels; ++l) {
      const FieldRecord* record =
          placement.cells[static_cast<std::size_t>(t * placement.levels + l)];
      if (!write_cell(group, frame, t, l, record)) return false;
    }
    return true;
  };
  long records = 0;
  for (g = 0; g < frames.size(); ++g) {
    const GroupFrame& frame = frames[g];
    if (frame.in_records) {
      records = std::max(records, frame.placement.times);
      continue;
    }
    for (long t = 0; t < frame.placement.times; ++t) {
      if (!write_time(g, frame, t)) return false;
    }
  }
  for (long t = 0; t < records; ++t) {
    for (g = 0; g < frames.size(); ++g) {
      const GroupFrame& frame = frames[g];
      if (frame.in_records && t < frame.placement.times && !write_time(g, frame, t)) return false;
    }
  }
  return true;
}

bool write_packed_groups(NcFile& file, const FieldList& field_list,
                         const std::vector<PackingParameters>& packing, Layout layout) {
  if (packing.size() != field_list.size()) return false;
  Scratch scratch;
  return write_all_cells(
      file, field_list,
      [&](std::size_t group, const GroupFrame& frame, long t, long l, const FieldRecord* record) {
        return write_packed_cell(frame, t, l, record, packing[group], layout, scratch);
      });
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

  void result(const FieldGroup& group, float& maximum, float& minimum) const {
    maximum = kStartMaximum;
    minimum = kStartMinimum;
    for (std::size_t k = 0; k < kLanes; ++k) {
      if (maximum_[k] > maximum) maximum = maximum_[k];
      if (minimum_[k] < minimum) minimum = minimum_[k];
    }
    if (maximum != 0 && minimum != 0) return;
    const float first_zero = first_zero_of(group);
    if (maximum == 0) maximum = first_zero;
    if (minimum == 0) minimum = first_zero;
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

  static float first_zero_of(const FieldGroup& group) {
    for (const FieldRecord& record : group.records) {
      const std::size_t points = point_count(record.grid);
      for (std::size_t i = 0; i < points; ++i) {
        if (record.data[i] == 0) return record.data[i];
      }
    }
    return 0;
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

}  // namespace

PackingParameters compute_packing(const FieldGroup& group) {
  float maximum = kStartMaximum;
  float minimum = kStartMinimum;
  const bool integers = !group.records.empty() && holds_integers(group.records.front().data_type);
  if (integers) {
    for (const FieldRecord& record : group.records) {
      const std::size_t points = point_count(record.grid);
      for (std::size_t i = 0; i < points; ++i) {
        float value = 0;
        if (!packing_value(record.data, i, integers, value)) continue;
        if (value > maximum) maximum = value;
        if (value < minimum) minimum = value;
      }
      release_input_pages(record.data, points * sizeof(float));
    }
  } else {
    RunningExtremes extremes;
    for (const FieldRecord& record : group.records) {
      const std::size_t points = point_count(record.grid);
      extremes.take(record.data, points);
      // The writer reads the field again later; until then its pages can go.
      release_input_pages(record.data, points * sizeof(float));
    }
    extremes.result(group, maximum, minimum);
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
  Scratch scratch;
  return write_all_cells(
      file, field_list,
      [&](std::size_t, const GroupFrame& frame, long t, long l, const FieldRecord* record) {
        return write_float_cell(frame, t, l, record, scratch);
      });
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
