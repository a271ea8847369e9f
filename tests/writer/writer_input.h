// In-memory inputs for the writer tests: field groups built straight from
// the record structures, with the values their records point at.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <list>
#include <string>
#include <vector>

#include "common/packing_mode.h"
#include "config/global_attributes.h"
#include "config/variable_metadata.h"
#include "grouping/field_list.h"
#include "output/netcdf_writer.h"
#include "tests/support/test_files.h"

namespace tv::writer_test {

inline ModelDate date(std::int32_t year, std::int32_t month, std::int32_t day,
                      std::int32_t hour = 0, std::int32_t minute = 0,
                      std::int32_t calendar_code = 2) {
  ModelDate d;
  d.year = year;
  d.month = month;
  d.day = day;
  d.hour = hour;
  d.minute = minute;
  d.calendar_code = calendar_code;
  return d;
}

// An instantaneous time: no meaning period, the end equal to the start.
inline TimeSpec instant(const ModelDate& start, std::int32_t time_code = 12) {
  TimeSpec t;
  t.time_code = time_code;
  t.start = start;
  t.start.calendar_code = time_code;
  t.end = t.start;
  return t;
}

inline TimeSpec mean(const ModelDate& start, const ModelDate& end, float period_hours,
                     std::int32_t time_code = 122) {
  TimeSpec t;
  t.time_code = time_code;
  t.start = start;
  t.start.calendar_code = time_code;
  t.end = end;
  t.end.calendar_code = time_code;
  t.period_hours = period_hours;
  return t;
}

inline LevelSpec level(std::int32_t vertical_code, float value) {
  LevelSpec l;
  l.vertical_code = vertical_code;
  l.value = value;
  return l;
}

inline GridSpec grid(std::int32_t rows, std::int32_t columns, float zeroth_latitude,
                     float latitude_step, float zeroth_longitude, float longitude_step,
                     std::int32_t grid_code = 1) {
  GridSpec g;
  g.row_count = rows;
  g.column_count = columns;
  g.zeroth_latitude = zeroth_latitude;
  g.latitude_step = latitude_step;
  g.zeroth_longitude = zeroth_longitude;
  g.longitude_step = longitude_step;
  g.grid_code = grid_code;
  return g;
}

inline GridSpec rotated(GridSpec g, float pole_latitude, float pole_longitude,
                        std::int32_t grid_code = 101) {
  g.pole_latitude = pole_latitude;
  g.pole_longitude = pole_longitude;
  g.grid_code = grid_code;
  return g;
}

// A 10 x 12 regular grid, the default where the grid does not matter.
inline GridSpec small_grid() {
  return grid(10, 12, -50, 10, 0, 30);
}

struct WriterInput {
  FieldList fields;
  std::list<std::vector<float>> values;  // what the records' data point at
  VariableMetadata metadata;
  GlobalAttributeSet globals;
  ModelDate reference_date = date(1978, 9, 1);

  // A group with one record per (time, level) pair, time by time, as the
  // field list orders them.
  FieldGroup& add_group(const GridSpec& g, const std::vector<TimeSpec>& times,
                        const std::vector<LevelSpec>& levels, std::int32_t field_code = 16) {
    FieldGroup& group = fields.emplace_back();
    for (const TimeSpec& t : times) {
      for (const LevelSpec& l : levels) {
        FieldRecord& record = group.records.emplace_back();
        record.grid = g;
        record.time = t;
        record.level = l;
        record.field_code = field_code;
        record.data_type = 1;
        record.stash_code = 16203;
        record.scale = 1;
        record.missing_value = -1.0e30f;
        const std::size_t points =
            g.row_count > 0 && g.column_count > 0
                ? static_cast<std::size_t>(g.row_count) * static_cast<std::size_t>(g.column_count)
                : 0;
        record.data = values.emplace_back(points, 1.0f).data();
      }
    }
    return group;
  }

  int write(const std::string& path, PackingMode mode = 0,
            const FieldSource& source = FieldSource()) {
    return write_netcdf_file(path, fields, reference_date, metadata, globals, mode, source);
  }
};

inline bool ncdump_reads(const std::string& path) {
  const std::string command = "ncdump -h '" + path + "' > /dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// Writes dir/out.nc, expecting success and a file that ncdump reads.
inline std::string write_output(WriterInput& input, const testing_support::TempDir& dir,
                                PackingMode mode = 0) {
  const std::string path = dir.file("out.nc");
  EXPECT_EQ(input.write(path, mode), 0);
  EXPECT_TRUE(ncdump_reads(path)) << path;
  return path;
}

}  // namespace tv::writer_test
