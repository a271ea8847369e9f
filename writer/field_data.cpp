// Field values written into the data variables: floats, or packed 16-bit codes.
#include "writer/field_data.h"

#include <netcdf.h>
#include <netcdfcpp.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/packing_mode.h"
#include "form/own_form.h"
#include "grouping/equality_keys.h"
#include "writer/chunk_output.h"
#include "writer/data_variables.h"
#include "writer/direct_data.h"
#include "writer/packing.h"

namespace tv {

namespace {

// Fill values of the mode-0 integer and logical variables.
constexpr int kIntegerFill = -32768;
constexpr ncbyte kLogicalFill = -127;

std::int32_t integer_word(const float* data, std::size_t index) {
  std::int32_t word = 0;
  std::memcpy(&word, data + index, sizeof word);
  return word;
}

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
    bool is_new = false;
    const std::size_t number = numbers_.number_of(key, is_new);
    if (!is_new) return indexes_[number];
    indexes_.push_back(count_);
    return count_++;
  }
  std::size_t count() const { return count_; }

 private:
  bool (*key_of_)(const Spec&, Key&);
  KeyNumbers<Key> numbers_;
  std::vector<std::size_t> indexes_;  // by number of the key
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
  const FieldGroup* group = nullptr;
  int type = NC_NAT;  // of the variable
  // Written through the library: the file and variable of its C interface.
  int file_id = -1;
  int variable_id = -1;
  // Written directly: the output, the variable's first value in the file
  // and the distance from record to record.
  DirectOutput* direct = nullptr;
  std::uint64_t begin = 0;
  std::uint64_t record_bytes = 0;
  // Written in chunks: the output and the variable's index there.
  ChunkOutput* chunks = nullptr;
  std::size_t chunked_variable = 0;
  long rows = 0;
  long columns = 0;
  bool in_records = false;  // over the unlimited dimension
  Placement placement;

  std::size_t points() const {
    return static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns);
  }
};

bool frame_group(NcFile& file, const FieldGroup& group, const GroupOutput& output,
                 GroupFrame& frame) {
  if (output.nc_variable == nullptr || group.records.empty()) return false;
  // The variable's own dimensions: the CF option may have renamed them
  // since they were looked up by name.
  NcVar& variable = *output.nc_variable;
  if (variable.num_dims() != 4) return false;
  AxisDimensions dimensions{variable.get_dim(0), variable.get_dim(1), variable.get_dim(2),
                            variable.get_dim(3)};
  if (dimensions.time == nullptr || dimensions.z == nullptr || dimensions.latitude == nullptr ||
      dimensions.longitude == nullptr) {
    return false;
  }
  frame.file_id = file.id();
  frame.variable_id = output.nc_variable->id();
  frame.type = output.nc_variable->type();
  frame.group = &group;
  frame.rows = dimensions.latitude->size();
  frame.columns = dimensions.longitude->size();
  frame.in_records = dimensions.time->is_unlimited();
  if (frame.rows < 0 || frame.columns < 0) return false;
  return place_records(group, dimensions.z->size(), frame.placement);
}

// The frame of a group's variable from the header of a file that the
// library has closed: its dimensions are time, z, latitude and longitude.
bool frame_direct_group(DirectOutput& output, const FieldGroup& group, int variable_id,
                        GroupFrame& frame) {
  const ClassicLayout& layout = output.layout();
  if (group.records.empty() || variable_id < 0 ||
      static_cast<std::size_t>(variable_id) >= layout.variables.size()) {
    return false;
  }
  const ClassicVariable& variable = layout.variables[static_cast<std::size_t>(variable_id)];
  if (variable.dimension_ids.size() != 4) return false;
  auto length = [&layout, &variable](std::size_t d) {
    return static_cast<long>(
        layout.dimension_lengths[static_cast<std::size_t>(variable.dimension_ids[d])]);
  };
  frame.group = &group;
  frame.type = variable.type;
  frame.direct = &output;
  frame.begin = variable.begin;
  frame.record_bytes = layout.record_bytes;
  frame.rows = length(2);
  frame.columns = length(3);
  frame.in_records = layout.in_records(variable);
  if (frame.rows < 0 || frame.columns < 0) return false;
  return place_records(group, length(1), frame.placement);
}

// Buffers shared by all groups: the words of one record as the value source
// delivers them, and one field of converted values or codes. problem holds
// the line of a failed delivery.
struct Scratch {
  explicit Scratch(const FieldSource& value_source) : source(value_source) {}
  const FieldSource& source;
  std::vector<float> words;
  std::string problem;
  bool undelivered = false;
  std::vector<float> floats;
  // 64-bit values where a double variable asks for them.
  const DoubleValueSource* doubles = nullptr;
  std::vector<double> double_words;
  std::vector<double> double_values;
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
              const double* values) {
  return nc_put_vara_double(file, variable, start, count, values);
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

// Writes the values of one cell in one put. Once they are out, the writer is
// done with the record's values, and the input may hand their pages back.
//
// The write is the one the object interface's set_cur and put make, with the
// same start and counts, but made directly: those two inquire the variable's
// shape afresh on every call, which costs a file of a hundred thousand small
// fields more than writing them.
//
// Written directly, the cell's values go at the place the header gives: a
// variable's cells lie one after another from its beginning, time after
// time and level after level, and those of a record variable at its
// beginning in each record.
template <typename T>
bool put_cell(const GroupFrame& frame, long t, long l, const T* values, const FieldRecord* record,
              const Scratch& scratch) {
  if (values == nullptr || t < 0 || l < 0) return false;
  if (frame.chunks != nullptr) {
    if (!frame.chunks->put(frame.chunked_variable, static_cast<std::uint64_t>(t),
                           static_cast<std::uint64_t>(l), values)) {
      return false;
    }
  } else if (frame.direct != nullptr) {
    const std::uint64_t cell_bytes = frame.points() * sizeof(T);
    const auto time = static_cast<std::uint64_t>(t);
    const auto level = static_cast<std::uint64_t>(l);
    const std::uint64_t offset =
        frame.in_records
            ? frame.begin + time * frame.record_bytes + level * cell_bytes
            : frame.begin +
                  (time * static_cast<std::uint64_t>(frame.placement.levels) + level) * cell_bytes;
    // Doubles are written only through the library.
    if constexpr (std::is_same_v<T, double>) {
      return false;
    } else if (!frame.direct->put(offset, values, frame.points())) {
      return false;
    }
  } else {
    const std::size_t start[] = {static_cast<std::size_t>(t), static_cast<std::size_t>(l), 0, 0};
    const std::size_t count[] = {1, 1, static_cast<std::size_t>(frame.rows),
                                 static_cast<std::size_t>(frame.columns)};
    if (put_block(frame.file_id, frame.variable_id, start, count, values) != NC_NOERR) {
      return false;
    }
  }
  if (record != nullptr) done_with(scratch.source, *record);
  return true;
}

// The record's words, delivered once for the cell it lands in; nullptr for a
// cell without a record, and when the delivery fails (then scratch.problem
// says why).
const float* cell_words(const FieldRecord* record, Scratch& scratch) {
  if (record == nullptr) return nullptr;
  const float* words = values_of(scratch.source, *record, scratch.words, scratch.problem);
  if (words == nullptr) scratch.undelivered = true;
  return words;
}

// The result of a data writer: on a failed delivery, its line goes to problem.
bool report(bool written, const Scratch& scratch, std::string* problem) {
  if (!written && scratch.undelivered && problem != nullptr) *problem = scratch.problem;
  return written;
}

// A cell of a double variable: the 64-bit values of a record that holds
// them, the 32-bit values of any other widened, exactly.
bool write_double_cell(const GroupFrame& frame, long t, long l, const FieldRecord* record,
                       Scratch& scratch) {
  const std::size_t points = frame.points();
  if (record == nullptr) {
    const double fill = frame.group->records.front().missing_value;
    return put_cell(frame, t, l, fill_buffer(scratch.double_values, points, fill), record, scratch);
  }
  if (holds_doubles(scratch.doubles, *record)) {
    const double* values = scratch.doubles->deliver(scratch.doubles->context, *record,
                                                    scratch.double_words, scratch.problem);
    if (values == nullptr) {
      scratch.undelivered = true;
      return false;
    }
    return put_cell(frame, t, l, values, nullptr, scratch);
  }
  const float* words = cell_words(record, scratch);
  if (words == nullptr) return false;
  double* values = field_buffer(scratch.double_values, points);
  std::copy(words, words + points, values);
  return put_cell<double>(frame, t, l, values, record, scratch);
}

bool write_float_cell(const GroupFrame& frame, long t, long l, const FieldRecord* record,
                      Scratch& scratch) {
  const std::size_t points = frame.points();
  if (record != nullptr &&
      (record->grid.row_count != frame.rows || record->grid.column_count != frame.columns)) {
    return false;
  }
  if (frame.type == NC_DOUBLE) return write_double_cell(frame, t, l, record, scratch);
  const float* words = cell_words(record, scratch);
  if (record != nullptr && words == nullptr) return false;
  switch (frame.type) {
    case NC_FLOAT: {
      // Real fields go out straight from their words, missing values unchanged.
      const float* values =
          record != nullptr
              ? words
              : fill_buffer(scratch.floats, points, frame.group->records.front().missing_value);
      return put_cell(frame, t, l, values, record, scratch);
    }
    case NC_INT: {
      if (record == nullptr) {
        return put_cell(frame, t, l, fill_buffer(scratch.ints, points, kIntegerFill), record,
                        scratch);
      }
      int* values = field_buffer(scratch.ints, points);
      std::memcpy(values, words, points * sizeof(int));
      return put_cell<int>(frame, t, l, values, record, scratch);
    }
    case NC_BYTE: {
      if (record == nullptr) {
        return put_cell(frame, t, l, fill_buffer(scratch.bytes, points, kLogicalFill), record,
                        scratch);
      }
      ncbyte* values = field_buffer(scratch.bytes, points);
      for (std::size_t i = 0; i < points; ++i) {
        const std::int32_t word = integer_word(words, i);
        values[i] = word == 0 ? ncbyte{0} : word == kMissingWord ? kLogicalFill : ncbyte{1};
      }
      return put_cell<ncbyte>(frame, t, l, values, record, scratch);
    }
    default:
      return false;
  }
}

bool write_packed_cell(const GroupFrame& frame, long t, long l, const FieldRecord* record,
                       const PackingParameters& parameters, Layout layout, Scratch& scratch) {
  const std::size_t points = frame.points();
  if (record == nullptr) {
    return put_cell(frame, t, l, fill_buffer(scratch.shorts, points, kMissingCode), record,
                    scratch);
  }
  const float* words = cell_words(record, scratch);
  if (words == nullptr) return false;
  short* codes = field_buffer(scratch.shorts, points);
  const bool integers = holds_integers(frame.group->records.front().data_type);
  const bool packed = layout == Layout::block
                          ? pack_block_means(words, record->grid, frame.rows, frame.columns,
                                             integers, parameters, codes)
                          : pack_trimmed(words, record->grid, frame.rows, frame.columns, integers,
                                         parameters, codes);
  return put_cell<short>(frame, t, l, packed ? codes : nullptr, record, scratch);
}

// The record coordinates of a direct output, put record by record ahead of
// the records' data: the library defines them first, so each record's
// values begin there. Without an output there are none.
struct RecordValues {
  DirectOutput* output = nullptr;
  std::vector<std::pair<std::uint64_t, const std::vector<float>*>> coordinates;  // begin, values
  std::uint64_t record_bytes = 0;

  long records() const {
    std::size_t most = 0;
    for (const auto& coordinate : coordinates) most = std::max(most, coordinate.second->size());
    return static_cast<long>(most);
  }
  bool put(long t) const {
    const auto record = static_cast<std::size_t>(t);
    for (const auto& [begin, values] : coordinates) {
      if (record >= values->size()) continue;
      const std::uint64_t offset = begin + record * record_bytes;
      if (!output->put(offset, values->data() + record, 1)) return false;
    }
    return true;
  }
};

// Writes every cell of every group's variable, one field per put, with
// write_cell(group index, frame, t, l, record or null), in the order the file
// holds them: first the variables outside the record section, group after
// group and in each time after time and level after level; then record after
// record, in each the record coordinates and then the record variables group
// after group and level after level. Every put so extends the file: the library reads each block
// back before writing it, and a block past the end of the file costs it nothing to read.
template <typename WriteCell>
bool write_all_cells(const std::vector<GroupFrame>& frames, const RecordValues& record_values,
                     WriteCell write_cell) {
  std::size_t g = 0;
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
  records = std::max(records, record_values.records());
  for (long t = 0; t < records; ++t) {
    if (!record_values.put(t)) return false;
    for (g = 0; g < frames.size(); ++g) {
      const GroupFrame& frame = frames[g];
      if (frame.in_records && t < frame.placement.times && !write_time(g, frame, t)) return false;
    }
  }
  return true;
}

// The frames of every group's variable in the open file.
bool frame_groups(NcFile& file, const FieldList& field_list, const GroupOutputs& outputs,
                  std::vector<GroupFrame>& frames) {
  // Leaves define mode if the file is still in it, as the object
  // interface's put does; every group writes at least one cell.
  if (!field_list.empty() && !file.data_mode()) return false;
  if (outputs.size() != field_list.size()) return false;
  frames.assign(field_list.size(), GroupFrame());
  std::size_t g = 0;
  for (const FieldGroup& group : field_list) {
    if (!frame_group(file, group, outputs[g], frames[g])) return false;
    ++g;
  }
  return true;
}

bool write_float_frames(const std::vector<GroupFrame>& frames, const FieldSource& source,
                        std::string* problem, const RecordValues& record_values = {},
                        const DoubleValueSource* doubles = nullptr) {
  Scratch scratch(source);
  scratch.doubles = doubles;
  const bool written = write_all_cells(
      frames, record_values,
      [&](std::size_t, const GroupFrame& frame, long t, long l, const FieldRecord* record) {
        return write_float_cell(frame, t, l, record, scratch);
      });
  return report(written, scratch, problem);
}

bool write_packed_frames(const std::vector<GroupFrame>& frames,
                         const std::vector<PackingParameters>& packing, Layout layout,
                         const FieldSource& source, std::string* problem,
                         const RecordValues& record_values = {}) {
  if (packing.size() != frames.size()) return false;
  Scratch scratch(source);
  const bool written = write_all_cells(
      frames, record_values,
      [&](std::size_t group, const GroupFrame& frame, long t, long l, const FieldRecord* record) {
        return write_packed_cell(frame, t, l, record, packing[group], layout, scratch);
      });
  return report(written, scratch, problem);
}

std::size_t element_size(int type) {
  switch (type) {
    case NC_BYTE:
      return 1;
    case NC_SHORT:
      return 2;
    case NC_INT:
    case NC_FLOAT:
      return 4;
    default:
      return 0;
  }
}

}  // namespace

bool chunked_variables(NcFile& file, const FieldList& field_list, const GroupOutputs& outputs,
                       std::vector<ChunkedVariable>& variables) {
  std::vector<GroupFrame> frames;
  if (!frame_groups(file, field_list, outputs, frames)) return false;
  variables.clear();
  for (const GroupFrame& frame : frames) {
    char name[NC_MAX_NAME + 1];
    if (nc_inq_varname(frame.file_id, frame.variable_id, name) != NC_NOERR) return false;
    ChunkedVariable variable;
    variable.name = name;
    variable.nc_type = frame.type;
    variable.element_size = element_size(frame.type);
    if (variable.element_size == 0) return false;
    variable.times = static_cast<std::uint64_t>(frame.placement.times);
    variable.levels = static_cast<std::uint64_t>(frame.placement.levels);
    variable.rows = static_cast<std::uint64_t>(frame.rows);
    variable.columns = static_cast<std::uint64_t>(frame.columns);
    variables.push_back(variable);
  }
  return true;
}

bool write_data_in_chunks(ChunkOutput& output, const FieldList& field_list,
                          const std::vector<ChunkedVariable>& variables, PackingMode mode,
                          const std::vector<PackingParameters>& packing, const FieldSource& source,
                          std::string* problem) {
  if (variables.size() != field_list.size()) return false;
  std::vector<GroupFrame> frames(field_list.size());
  std::size_t g = 0;
  for (const FieldGroup& group : field_list) {
    const ChunkedVariable& variable = variables[g];
    GroupFrame& frame = frames[g];
    if (group.records.empty()) return false;
    frame.group = &group;
    frame.type = variable.nc_type;
    frame.chunks = &output;
    frame.chunked_variable = g;
    frame.rows = static_cast<long>(variable.rows);
    frame.columns = static_cast<long>(variable.columns);
    if (!place_records(group, static_cast<long>(variable.levels), frame.placement) ||
        static_cast<std::uint64_t>(frame.placement.times) != variable.times) {
      return false;
    }
    ++g;
  }
  if (mode == 1) return write_packed_frames(frames, packing, Layout::trimmed, source, problem);
  if (mode == 2) return write_packed_frames(frames, packing, Layout::block, source, problem);
  return write_float_frames(frames, source, problem);
}

bool write_float_data(NcFile& file, const FieldList& field_list, const GroupOutputs& outputs,
                      const FieldSource& source, std::string* problem,
                      const DoubleValueSource* doubles) {
  std::vector<GroupFrame> frames;
  return frame_groups(file, field_list, outputs, frames) &&
         write_float_frames(frames, source, problem, {}, doubles);
}

bool write_packed_data(NcFile& file, const FieldList& field_list, const GroupOutputs& outputs,
                       const std::vector<PackingParameters>& packing, const FieldSource& source,
                       std::string* problem) {
  std::vector<GroupFrame> frames;
  return frame_groups(file, field_list, outputs, frames) &&
         write_packed_frames(frames, packing, Layout::trimmed, source, problem);
}

bool write_block_packed_data(NcFile& file, const FieldList& field_list, const GroupOutputs& outputs,
                             const std::vector<PackingParameters>& packing,
                             const FieldSource& source, std::string* problem) {
  std::vector<GroupFrame> frames;
  return frame_groups(file, field_list, outputs, frames) &&
         write_packed_frames(frames, packing, Layout::block, source, problem);
}

bool write_data_directly(DirectOutput& output, const FieldList& field_list,
                         const std::vector<int>& variable_ids, PackingMode mode,
                         const std::vector<PackingParameters>& packing, const FieldSource& source,
                         std::string* problem,
                         const std::vector<RecordCoordinate>& record_coordinates) {
  if (variable_ids.size() != field_list.size()) return false;
  std::vector<GroupFrame> frames(field_list.size());
  std::size_t g = 0;
  for (const FieldGroup& group : field_list) {
    if (!frame_direct_group(output, group, variable_ids[g], frames[g])) return false;
    if (frames[g].in_records)
      output.hold_records(static_cast<std::uint64_t>(frames[g].placement.times));
    ++g;
  }
  const ClassicLayout& layout = output.layout();
  RecordValues record_values{&output, {}, layout.record_bytes};
  for (const RecordCoordinate& coordinate : record_coordinates) {
    if (coordinate.variable_id < 0 ||
        static_cast<std::size_t>(coordinate.variable_id) >= layout.variables.size()) {
      return false;
    }
    const ClassicVariable& variable =
        layout.variables[static_cast<std::size_t>(coordinate.variable_id)];
    if (variable.type != NC_FLOAT || variable.dimension_ids.size() != 1 ||
        !layout.in_records(variable)) {
      return false;
    }
    record_values.coordinates.emplace_back(variable.begin, &coordinate.values);
    output.hold_records(coordinate.values.size());
  }
  if (mode == 1) {
    return write_packed_frames(frames, packing, Layout::trimmed, source, problem, record_values);
  }
  if (mode == 2) {
    return write_packed_frames(frames, packing, Layout::block, source, problem, record_values);
  }
  return write_float_frames(frames, source, problem, record_values);
}

}  // namespace tv
