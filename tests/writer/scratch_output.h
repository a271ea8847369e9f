// An output file as the writer has it when the data variables are defined:
// classic format, no prefill, netCDF failures returned as results, and the
// dimensions of the groups under the writer's names. Also small builders
// for the records and groups of the data-variable and field-data tests.
#pragma once

#include <gtest/gtest.h>
#include <netcdfcpp.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/int_to_text.h"
#include "grouping/field_list.h"
#include "tests/support/test_files.h"
#include "writer/group_output.h"

namespace tv::testing_support {

class ScratchOutput {
 public:
  ScratchOutput() : path_(dir_.file("out.nc")) {
    file_ = std::make_unique<NcFile>(path_.c_str(), NcFile::New);
    EXPECT_TRUE(file_->is_valid());
    file_->set_fill(NcFile::NoFill);
  }

  NcFile& file() { return *file_; }

  // The dimensions of a group's axes, each added unless the file has it;
  // time axis 0 is the record dimension.
  void add_dimensions(const GroupOutput& output, long times, long levels, long rows, long columns) {
    add_dimension("time" + int_to_text(output.time_axis), output.time_axis == 0 ? 0 : times);
    add_dimension("z" + int_to_text(output.z_axis), levels);
    add_dimension("latitude" + int_to_text(output.grid_number), rows);
    add_dimension("longitude" + int_to_text(output.grid_number), columns);
  }

  // Closes the file and returns its path; every output must be readable by
  // the standard dump tool.
  std::string close() {
    EXPECT_TRUE(file_->close());
    file_.reset();
    const std::string command = "ncdump '" + path_ + "' > /dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << "ncdump cannot read the output";
    return path_;
  }

 private:
  void add_dimension(const std::string& name, long length) {
    if (file_->get_dim(name.c_str()) != nullptr) return;
    NcDim* dimension =
        length == 0 ? file_->add_dim(name.c_str()) : file_->add_dim(name.c_str(), length);
    EXPECT_NE(dimension, nullptr) << name;
  }

  TempDir dir_;
  NcError silent_{NcError::silent_nonfatal};
  std::string path_;
  std::unique_ptr<NcFile> file_;
};

// Integer words as the input holds them, in the float words of a field.
inline std::vector<float> integer_words(const std::vector<std::int32_t>& values) {
  std::vector<float> words(values.size());
  std::memcpy(words.data(), values.data(), values.size() * sizeof(float));
  return words;
}

// A real field of rows x columns at the given time and level (distinct
// numbers give distinct times and levels); data points into words.
inline FieldRecord make_record(const std::vector<float>& words, std::int32_t rows,
                               std::int32_t columns, std::int32_t time = 1,
                               std::int32_t level = 1) {
  FieldRecord record;
  record.grid.row_count = rows;
  record.grid.column_count = columns;
  record.grid.grid_code = 1;
  record.time.start.year = 2000 + time;
  record.time.start.calendar_code = 2;
  record.time.end = record.time.start;
  record.level.vertical_code = 1;
  record.level.value = static_cast<float>(level);
  record.data = words.data();
  record.field_code = 16;
  record.data_type = 1;
  record.stash_code = 3236;
  record.missing_value = -1.0e9f;
  record.scale = 1.0f;
  return record;
}

inline FieldGroup make_group(const std::vector<FieldRecord>& records) {
  FieldGroup group;
  group.records.assign(records.begin(), records.end());
  return group;
}

// The writer's numbers of a group's axes, as the axis collection sets them.
inline GroupOutput on_axes(std::int32_t time_axis = 0, std::int32_t z_axis = 0,
                           std::int32_t grid_number = 0) {
  GroupOutput output;
  output.time_axis = time_axis;
  output.z_axis = z_axis;
  output.grid_number = grid_number;
  return output;
}

// Every group of list on time axis 0 (the record dimension), z axis 0 and
// grid 0.
inline GroupOutputs on_first_axes(const FieldList& list) {
  return GroupOutputs(list.size(), on_axes());
}

}  // namespace tv::testing_support
