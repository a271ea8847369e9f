// The data writer's placement of records, found through indexes, against the
// literal one of reference_axes.h: on random groups of repeated, NaN and -0
// times and levels, on the record dimension and off it, every cell of the
// output holds the values of the record the linear search puts there, or
// the fill value.
#include <gtest/gtest.h>
#include <netcdfcpp.h>

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "common/int_to_text.h"
#include "ncwriter/data_variables.h"
#include "ncwriter/field_data.h"
#include "tests/ncwriter/random_field_list.h"
#include "tests/ncwriter/reference_axes.h"
#include "tests/support/nc_read.h"
#include "tests/support/test_files.h"

namespace tv {
namespace {

// The output as the writer has it when the data variables are defined,
// without the dump check of ScratchOutput: the trials are many.
class Output {
 public:
  Output() : path_(dir_.file("out.nc")), file_(path_.c_str(), NcFile::New) {
    file_.set_fill(NcFile::NoFill);
  }
  NcFile& file() { return file_; }

  void add_dimensions(const FieldGroup& group, long times, long levels, long rows, long columns) {
    add("time" + int_to_text(group.time_axis), group.time_axis == 0 ? 0 : times);
    add("z" + int_to_text(group.z_axis), levels);
    add("latitude" + int_to_text(group.grid_number), rows);
    add("longitude" + int_to_text(group.grid_number), columns);
  }

  const std::string& close() {
    EXPECT_TRUE(file_.close());
    return path_;
  }

 private:
  void add(const std::string& name, long length) {
    if (file_.get_dim(name.c_str()) != nullptr) return;
    if (length == 0) {
      file_.add_dim(name.c_str());
    } else {
      file_.add_dim(name.c_str(), length);
    }
  }

  testing_support::TempDir dir_;
  NcError silent_{NcError::silent_nonfatal};
  std::string path_;
  NcFile file_;
};

std::size_t points_of(const GridSpec& grid) {
  return static_cast<std::size_t>(grid.row_count) * static_cast<std::size_t>(grid.column_count);
}

TEST(FieldDataReference, RecordsLandWhereTheLinearSearchPutsThem) {
  random_list::ListMaker maker(99);
  constexpr int kTrials = 400;
  for (int trial = 0; trial < kTrials; ++trial) {
    random_list::RandomList made = maker.list(trial);
    FieldList& list = made.list;
    const std::string name = "trial " + std::to_string(trial) + ": " + made.description;

    // The first groups share the record dimension, the others have a time
    // dimension each; every group has its own levels, some with a level
    // that no record has, and its own grid.
    std::list<std::vector<float>> storage;
    std::vector<std::size_t> level_lengths;
    std::int32_t g = 0;
    const int on_record_dimension = 1 + maker.pick(static_cast<int>(list.size()));
    for (FieldGroup& group : list) {
      group.time_axis = g < on_record_dimension ? 0 : g;
      group.z_axis = g;
      group.grid_number = g;
      float r = 0;
      for (FieldRecord& record : group.records) {
        record.field_code = 100 + g;
        std::vector<float>& values = storage.emplace_back(points_of(record.grid));
        for (std::size_t i = 0; i < values.size(); ++i) {
          values[i] = static_cast<float>(g * 1000) + r + static_cast<float>(i) / 8;
        }
        record.data = values.data();
        ++r;
      }
      std::vector<LevelSpec> levels;
      for (const FieldRecord& record : group.records) {
        reference::index_of(levels, record.level, same_level);
      }
      level_lengths.push_back(levels.size() + static_cast<std::size_t>(maker.pick(2)));
      ++g;
    }

    Output out;
    std::size_t k = 0;
    for (const FieldGroup& group : list) {
      std::size_t time_count = 0;
      reference::placement(group, level_lengths[k], time_count);
      const GridSpec& grid = group.records.front().grid;
      out.add_dimensions(group, static_cast<long>(time_count), static_cast<long>(level_lengths[k]),
                         grid.row_count, grid.column_count);
      ++k;
    }
    std::vector<PackingParameters> packing;
    ASSERT_TRUE(define_data_variables(out.file(), list, VariableMetadata(), 0, packing)) << name;
    ASSERT_TRUE(write_float_data(out.file(), list)) << name;

    nc_read::NcIn in(out.close());
    k = 0;
    for (const FieldGroup& group : list) {
      std::size_t time_count = 0;
      const std::vector<const FieldRecord*> cells =
          reference::placement(group, level_lengths[k], time_count);
      const std::size_t points = points_of(group.records.front().grid);
      const std::vector<float> values =
          in.floats("field" + int_to_text(group.records.front().field_code));
      ASSERT_GE(values.size(), cells.size() * points) << name;
      for (std::size_t c = 0; c < cells.size(); ++c) {
        for (std::size_t i = 0; i < points; ++i) {
          const float expected =
              cells[c] != nullptr ? cells[c]->data[i] : group.records.front().missing_value;
          ASSERT_EQ(values[c * points + i], expected)
              << name << ", group " << k << ", cell " << c << ", point " << i;
        }
      }
      ++k;
    }
  }
}

}  // namespace
}  // namespace tv
