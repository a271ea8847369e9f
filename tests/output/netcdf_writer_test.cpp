// Creation of the output, the order and names of its axes, and failures.
#include "output/netcdf_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/support/nc_read.h"
#include "tests/writer/writer_input.h"
#include "writer/axis_collection.h"

namespace tv {
namespace {

using nc_read::NcIn;
using testing_support::capture_stderr;
using testing_support::file_exists;
using testing_support::TempDir;
using writer_test::date;
using writer_test::grid;
using writer_test::instant;
using writer_test::level;
using writer_test::rotated;
using writer_test::small_grid;
using writer_test::write_output;
using writer_test::WriterInput;

using Names = std::vector<std::string>;

std::set<std::string> names_in(const std::string& directory) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

TEST(WriteNetcdfFile, EmptyListGivesAClassicFileWithoutAxes) {
  WriterInput input;
  TempDir dir;
  NcIn in(write_output(input, dir));
  ASSERT_TRUE(in.ok());
  EXPECT_EQ(in.format(), NC_FORMAT_CLASSIC);
  EXPECT_TRUE(in.dimension_names().empty());
  EXPECT_TRUE(in.variable_names().empty());
  EXPECT_EQ(in.unlimited_dimension(), -1);
}

// The old output is replaced as a whole, never written in place: a second
// name of the old file keeps the old bytes, and nothing else is left behind.
TEST(WriteNetcdfFile, ReplacesAnOldOutput) {
  TempDir dir;
  const std::string path = dir.file("out.nc");
  const std::string second_name = dir.file("old.nc");
  testing_support::write_text(path, "not netCDF");
  ASSERT_EQ(link(path.c_str(), second_name.c_str()), 0);
  WriterInput input;
  input.add_group(small_grid(), {instant(date(1978, 9, 2))}, {level(8, 1000)});
  EXPECT_EQ(input.write(path), 0);
  NcIn in(path);
  ASSERT_TRUE(in.ok());
  EXPECT_TRUE(in.has_variable("time0"));
  EXPECT_EQ(testing_support::read_text(second_name), "not netCDF");
  struct stat status;
  ASSERT_EQ(stat(second_name.c_str(), &status), 0);
  EXPECT_EQ(status.st_nlink, 1u) << "the old output's own name is gone";
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"old.nc", "out.nc"}));
}

TEST(WriteNetcdfFile, OutputThatCannotBeCreated) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string path;
  };
  const std::string blocked = dir.file("blocked.nc");
  ASSERT_EQ(mkdir(blocked.c_str(), 0755), 0);
  testing_support::write_text(blocked + "/inside", "x");  // so it cannot be removed
  const Case cases[] = {
      {"missing directory", dir.file("missing/out.nc")},
      {"a directory that cannot be removed", blocked},
  };
  for (const Case& c : cases) {
    WriterInput input;
    input.add_group(small_grid(), {instant(date(1978, 9, 2))}, {level(8, 1000)});
    int result = 0;
    const std::string err = capture_stderr([&] { result = input.write(c.path); });
    EXPECT_EQ(result, 1) << c.name;
    EXPECT_EQ(err, "Error: Output file: " + c.path + " already exists or could not be opened.\n")
        << c.name;
  }
  EXPECT_FALSE(file_exists(dir.file("missing")));
}

TEST(WriteNetcdfFile, AxisNamesCountFromZeroWithoutPadding) {
  WriterInput input;
  for (int day = 2; day <= 12; ++day) {
    input.add_group(small_grid(), {instant(date(1978, 9, day))}, {level(8, 1000)});
  }
  TempDir dir;
  NcIn in(write_output(input, dir));
  Names times;
  for (int t = 0; t <= 10; ++t) times.push_back("time" + std::to_string(t));
  const Names dimensions = in.dimension_names();
  ASSERT_GE(dimensions.size(), 11u);
  EXPECT_EQ(Names(dimensions.begin(), dimensions.begin() + 11), times);
  EXPECT_EQ(in.unlimited_dimension(), 0);
  for (int t = 1; t <= 10; ++t) EXPECT_EQ(in.dimension_length(times[t]), 1u) << times[t];
  EXPECT_FALSE(in.has_variable("time11"));
  GroupOutputs outputs;
  collect_time_axes(input.fields, outputs);
  std::vector<int> numbers;
  for (const GroupOutput& g : outputs) numbers.push_back(g.time_axis);
  EXPECT_EQ(numbers, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

TEST(WriteNetcdfFile, DefinitionOrderTimeZThenGridByGrid) {
  WriterInput input;
  input.add_group(rotated(grid(20, 24, -5, 0.5f, 0, 0.5f), 50, 200), {instant(date(1978, 9, 2))},
                  {level(8, 1000), level(8, 850)});
  input.add_group(grid(20, 24, -50, 5, 0, 15), {instant(date(1978, 9, 3))}, {level(1, 0)});
  TempDir dir;
  NcIn in(write_output(input, dir));
  EXPECT_EQ(in.dimension_names(), (Names{"time0", "time1", "z0", "z1", "latitude0", "longitude0",
                                         "latitude1", "longitude1"}));
  const Names expected = {"time0",
                          "time1",
                          "z0",
                          "z1",
                          "latitude0",
                          "longitude0",
                          "global_latitude0",
                          "global_longitude0",
                          "rotated_pole0",
                          "latitude1",
                          "longitude1"};
  const Names variables = in.variable_names();
  ASSERT_GE(variables.size(), expected.size());
  EXPECT_EQ(Names(variables.begin(), variables.begin() + 11), expected);
  // Whatever follows are the data variables.
  for (std::size_t i = expected.size(); i < variables.size(); ++i) {
    EXPECT_EQ(variables[i].rfind("field", 0), 0u) << variables[i];
  }
}

// A failure while writing, here the file size limit standing in for a full
// disk, ends in one line, result 1 and no output left behind.
TEST(WriteNetcdfFile, WriteFailureRemovesTheOutput) {
  TempDir dir;
  const std::string path = dir.file("out.nc");
  const std::string err_path = dir.file("stderr.txt");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err < 0 || dup2(err, STDERR_FILENO) < 0) _exit(90);
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit = {64 * 1024, 64 * 1024};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(91);
    WriterInput input;
    input.add_group(rotated(grid(200, 200, -50, 0.5f, 0, 0.5f), 50, 200),
                    {instant(date(1978, 9, 2))}, {level(8, 1000)});
    _exit(input.write(path));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(testing_support::read_text(err_path),
            "Error: Output file: " + path + " could not be written.\n");
  EXPECT_FALSE(file_exists(path));
}

// Fields delivered by a value source, as a decoder delivers them: into the
// writer's buffer, from words of their own; the records point at nothing.
struct DeliveredFields {
  std::vector<std::vector<float>> words;  // by entry index
  int calls = 0;
  int fail_at = 0;  // the call that fails, 1-based; 0 for none

  static const float* deliver(void* context, std::int64_t entry, std::vector<float>& buffer,
                              std::string& problem) {
    auto& self = *static_cast<DeliveredFields*>(context);
    if (++self.calls == self.fail_at) {
      problem = "Error: field " + std::to_string(entry + 1) + " cannot be decoded.";
      return nullptr;
    }
    buffer = self.words.at(static_cast<std::size_t>(entry));
    return buffer.data();
  }

  FieldSource source() {
    FieldSource source;
    source.values = &DeliveredFields::deliver;
    source.context = this;
    return source;
  }
};

// Three times of two levels on a grid that every layout fits, each record's
// values its own and none of them zero.
WriterInput six_fields() {
  WriterInput input;
  input.add_group(grid(20, 24, -50, 5, 0, 15),
                  {instant(date(1978, 9, 2)), instant(date(1978, 9, 3)), instant(date(1978, 9, 4))},
                  {level(8, 1000), level(8, 850)});
  float k = 1;
  for (std::vector<float>& values : input.values) {
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = k + static_cast<float>(i % 37) / 4;
    ++k;
  }
  return input;
}

// The same fields with their words delivered by fields instead of in place.
WriterInput delivered_by(DeliveredFields& fields) {
  WriterInput input = six_fields();
  std::int32_t entry = 0;
  for (FieldRecord& record : input.fields.front().records) {
    fields.words.emplace_back(record.data, record.data + 20 * 24);
    record.data = nullptr;
    record.entry_index = entry++;
  }
  return input;
}

// Each record's values are asked for once per pass, one record at a time,
// and what the source delivers is what the output holds.
TEST(WriteNetcdfFile, DeliveredValuesGiveTheOutputOfValuesInPlace) {
  for (PackingMode mode : {0, 1, 2}) {
    TempDir dir;
    WriterInput in_place = six_fields();
    const std::string expected_path = dir.file("in_place.nc");
    ASSERT_EQ(in_place.write(expected_path, mode), 0) << mode;
    DeliveredFields fields;
    WriterInput delivered = delivered_by(fields);
    const std::string path = dir.file("delivered.nc");
    ASSERT_EQ(delivered.write(path, mode, fields.source()), 0) << mode;

    EXPECT_EQ(fields.calls, mode == 0 ? 6 : 12) << mode;
    NcIn expected(expected_path);
    NcIn in(path);
    ASSERT_EQ(in.variable_type("field16"), mode == 0 ? NC_FLOAT : NC_SHORT) << mode;
    EXPECT_EQ(in.floats("field16"), expected.floats("field16")) << mode;
    if (mode != 0) {
      EXPECT_EQ(in.numeric_attribute("field16", "scale_factor"),
                expected.numeric_attribute("field16", "scale_factor"))
          << mode;
    }
  }
}

// A record whose values cannot be delivered ends the run with the source's
// line: the incomplete output goes, an old one survives.
TEST(WriteNetcdfFile, AFailedDeliveryEndsTheRunWithItsLine) {
  struct Case {
    const char* name;
    PackingMode mode;
    int fail_at;
  };
  const Case cases[] = {
      {"third record, float data", 0, 3},
      {"third record, trimmed packing", 1, 3},
      {"third record, block packing", 2, 3},
      {"third record, trimmed codes after the packing", 1, 9},
      {"third record, block codes after the packing", 2, 9},
  };
  for (const Case& c : cases) {
    for (bool old_output : {false, true}) {
      TempDir dir;
      const std::string path = dir.file("out.nc");
      if (old_output) testing_support::write_text(path, "old output");
      const std::set<std::string> before = names_in(dir.path());
      DeliveredFields fields;
      fields.fail_at = c.fail_at;
      WriterInput input = delivered_by(fields);
      int result = 0;
      const std::string err =
          capture_stderr([&] { result = input.write(path, c.mode, fields.source()); });
      EXPECT_EQ(result, 1) << c.name;
      EXPECT_EQ(err, "Error: field 3 cannot be decoded.\n") << c.name;
      EXPECT_EQ(fields.calls, c.fail_at) << c.name;
      EXPECT_EQ(names_in(dir.path()), before) << c.name << ", old output " << old_output;
      if (old_output) {
        EXPECT_EQ(testing_support::read_text(path), "old output") << c.name;
      }
    }
  }
}

}  // namespace
}  // namespace tv
