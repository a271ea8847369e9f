// The direct data path against the library's put path, its reference: the
// same outputs byte for byte in every mode and both classic formats, with
// record and non-record variables of every type, odd sizes that need padding
// and cells without a record; in the netCDF-4 formats the same values,
// attributes, chunks and filters. And the header reading and byte order on
// their own.
#include "writer/direct_data.h"

#include <gtest/gtest.h>
#include <netcdf.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tests/support/nc_read.h"
#include "tests/support/test_files.h"
#include "tests/writer/writer_input.h"
#include "writer/chunk_output.h"
#include "writer/worker_threads.h"

namespace tv {
namespace {

using testing_support::read_text;
using testing_support::TempDir;
using testing_support::without_conversion_time;
using writer_test::date;
using writer_test::grid;
using writer_test::instant;
using writer_test::level;
using writer_test::mean;
using writer_test::WriterInput;

std::int32_t float_word(float value) {
  std::int32_t word;
  std::memcpy(&word, &value, sizeof word);
  return word;
}

// Gives every record of the input values of its data type: reals with
// missing points, integers, and logical words with missing points.
void fill_values(WriterInput& input, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> real(-400.0f, 900.0f);
  for (FieldGroup& group : input.fields) {
    for (FieldRecord& record : group.records) {
      auto* words = const_cast<float*>(record.data);
      const std::size_t points = static_cast<std::size_t>(record.grid.row_count) *
                                 static_cast<std::size_t>(record.grid.column_count);
      for (std::size_t i = 0; i < points; ++i) {
        const bool missing = rng() % 9 == 0;
        std::int32_t word = 0;
        switch (record.data_type) {
          case 2:
            word = missing ? -32768 : static_cast<std::int32_t>(rng() % 20001) - 10000;
            break;
          case 3:
            word = missing ? -32768 : static_cast<std::int32_t>(rng() % 2);
            break;
          default:
            word = float_word(missing ? record.missing_value : real(rng));
        }
        std::memcpy(words + i, &word, sizeof word);
      }
    }
  }
}

FieldGroup& typed(FieldGroup& group, std::int32_t data_type) {
  for (FieldRecord& record : group.records) record.data_type = data_type;
  return group;
}

// Groups on the record dimension and off it (their own times), of real,
// integer and logical fields, on grids of odd sizes, one with a cell
// without a record.
WriterInput mixed_groups() {
  WriterInput input;
  const std::vector<TimeSpec> record_times = {instant(date(1978, 9, 2)), instant(date(1978, 9, 3)),
                                              instant(date(1978, 9, 4, 6))};
  const std::vector<TimeSpec> other_times = {mean(date(1979, 1, 1), date(1979, 2, 1), 720),
                                             mean(date(1979, 2, 1), date(1979, 3, 1), 720)};
  const std::vector<LevelSpec> two_levels = {level(8, 1000), level(8, 850)};
  const std::vector<LevelSpec> three_levels = {level(1, 10), level(1, 20), level(1, 50)};
  // The packed modes leave out a rim of five points and the block layout
  // takes every third point inside it: these sizes are odd in every layout.
  const GridSpec odd = grid(13, 23, -60, 10, 0, 15);
  const GridSpec wider = grid(19, 25, -90, 10, 0, 14);
  input.add_group(odd, record_times, two_levels, 16);
  typed(input.add_group(odd, record_times, two_levels, 23), 3);
  typed(input.add_group(grid(16, 21, -75, 10, 0, 17), other_times, three_levels, 24), 2);
  FieldGroup& gappy = input.add_group(wider, other_times, three_levels, 17);
  gappy.records.erase(std::next(gappy.records.begin(), 2));
  typed(input.add_group(wider, record_times, {level(1, 10)}, 25), 3);
  fill_values(input, 7);
  return input;
}

// One group of many small fields on the record dimension: many records,
// each sent apart from the next around the time axis's values.
WriterInput many_records() {
  WriterInput input;
  std::vector<TimeSpec> times;
  for (int day = 1; day <= 30; ++day) times.push_back(instant(date(1980, 4, day)));
  input.add_group(grid(13, 15, -60, 10, 0, 24), times, {level(8, 500)});
  fill_values(input, 11);
  return input;
}

// Fields without dates: under the CF option the record dimension has no
// coordinate variable, so only the data make the records.
WriterInput dateless() {
  WriterInput input;
  TimeSpec none = instant(date(0, 0, 0), 0);
  input.add_group(grid(13, 15, -60, 10, 0, 24), {none}, {level(129, 0)}, 33);
  fill_values(input, 13);
  return input;
}

// Fields of a few MiB each, on and off the record dimension: the values go
// out in many blocks, more than are in flight at once, so the filling waits
// for the writing and blocks are sent part-filled where a variable ends.
WriterInput large_fields() {
  WriterInput input;
  const GridSpec wide = grid(601, 701, -90, 0.3f, 0, 0.5f);
  input.add_group(wide, {instant(date(1981, 1, 1)), instant(date(1981, 1, 2))},
                  {level(8, 1000), level(8, 850)}, 16);
  input.add_group(wide, {mean(date(1981, 1, 1), date(1981, 2, 1), 720)}, {level(1, 10)}, 24);
  fill_values(input, 17);
  return input;
}

struct PathCase {
  const char* name;
  WriterInput (*make)();
};

const PathCase kPathCases[] = {{"mixed groups", mixed_groups},
                               {"many records", many_records},
                               {"dateless", dateless},
                               {"large fields", large_fields}};

// The bytes that pad each variable's values to four bytes, in the file's
// header's layout. The library's put path leaves in them whatever its
// buffer held (values of other variables, seen with large fields of 16-bit
// values); the direct path leaves them zero.
std::vector<bool> padding_of(const std::string& bytes) {
  std::vector<bool> padding(bytes.size(), false);
  bool truncated = false;
  const std::optional<ClassicLayout> layout = parse_classic_header(
      reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), truncated);
  if (!layout) return padding;
  std::size_t record_variables = 0;
  for (const ClassicVariable& variable : layout->variables) {
    if (layout->in_records(variable)) ++record_variables;
  }
  for (const ClassicVariable& variable : layout->variables) {
    const bool in_records = layout->in_records(variable);
    if (in_records && record_variables == 1) continue;  // packed without padding
    std::uint64_t size = external_size(variable.type);
    for (std::size_t d = in_records ? 1 : 0; d < variable.dimension_ids.size(); ++d) {
      size *= layout->dimension_lengths[static_cast<std::size_t>(variable.dimension_ids[d])];
    }
    const std::uint64_t copies = in_records ? layout->record_count : 1;
    for (std::uint64_t r = 0; r < copies; ++r) {
      const std::uint64_t end = variable.begin + r * layout->record_bytes + size;
      for (std::uint64_t at = end; at % 4 != 0 && at < bytes.size(); ++at) padding[at] = true;
    }
  }
  return padding;
}

constexpr char kHistory[] = "a fixed history";

// The two outputs are the same bytes but for the padding, which the direct
// one leaves zero, and the direct one is a file of the format asked for.
void expect_same_bytes(const std::string& direct, const std::string& library, bool classic,
                       const std::string& what) {
  nc_read::NcIn in(direct);
  ASSERT_TRUE(in.ok()) << what;
  EXPECT_EQ(in.format(), classic ? NC_FORMAT_CLASSIC : NC_FORMAT_64BIT_OFFSET) << what;
  // The two are written in different seconds at times.
  const std::string direct_bytes = without_conversion_time(read_text(direct), kHistory);
  const std::string library_bytes = without_conversion_time(read_text(library), kHistory);
  ASSERT_EQ(direct_bytes.size(), library_bytes.size()) << what;
  const std::vector<bool> padding = padding_of(library_bytes);
  std::size_t first_difference = 0;
  while (first_difference < direct_bytes.size() &&
         (padding[first_difference]
              ? direct_bytes[first_difference] == 0
              : direct_bytes[first_difference] == library_bytes[first_difference])) {
    ++first_difference;
  }
  EXPECT_EQ(first_difference, direct_bytes.size()) << what << ": bytes differ from there";
}

TEST(DirectData, WritesTheBytesOfTheLibrarysPutPath) {
  for (const PathCase& c : kPathCases) {
    for (PackingMode mode : {0, 1, 2}) {
      for (bool classic : {true, false}) {
        for (bool cf : {false, true}) {
          const std::string what = std::string(c.name) + ", mode " + std::to_string(mode) +
                                   (classic ? ", classic" : ", 64-bit offsets") +
                                   (cf ? ", CF" : "");
          TempDir dir;
          WriterInput input = c.make();
          const std::string direct = dir.file("direct.nc");
          const std::string library = dir.file("library.nc");
          WriterOptions options;
          options.format = classic ? OutputFormat::classic : OutputFormat::offset64;
          options.cf = cf;
          options.history = kHistory;
          ASSERT_EQ(write_netcdf_file(direct, input.fields, input.reference_date, input.metadata,
                                      input.globals, mode, FieldSource(), options),
                    0)
              << what;
          options.data_path = DataPath::library;
          ASSERT_EQ(write_netcdf_file(library, input.fields, input.reference_date, input.metadata,
                                      input.globals, mode, FieldSource(), options),
                    0)
              << what;
          expect_same_bytes(direct, library, classic, what);
        }
      }
    }
  }
}

// What the netCDF C API says of one variable (or, with id NC_GLOBAL, of
// the global attributes): everything but the bytes HDF5 lays them out in.
struct VariableView {
  std::string name;
  nc_type type = NC_NAT;
  std::vector<int> dimensions;
  std::vector<std::string> attributes;  // name, type and bytes of each
  int storage = -1;
  std::vector<std::size_t> chunks;
  int shuffle = -1, deflate = -1, level = -1;
  std::size_t value_count = 0;
  std::string values;  // as read, in the variable's own type

  bool operator==(const VariableView& other) const {
    return name == other.name && type == other.type && dimensions == other.dimensions &&
           attributes == other.attributes && storage == other.storage && chunks == other.chunks &&
           shuffle == other.shuffle && deflate == other.deflate && level == other.level &&
           values == other.values;
  }
};

std::string attribute_text(int file, int variable, int index) {
  char name[NC_MAX_NAME + 1];
  nc_type type = NC_NAT;
  std::size_t length = 0;
  std::size_t size = 0;
  if (nc_inq_attname(file, variable, index, name) != NC_NOERR ||
      nc_inq_att(file, variable, name, &type, &length) != NC_NOERR ||
      nc_inq_type(file, type, nullptr, &size) != NC_NOERR) {
    return "unreadable";
  }
  std::string bytes(length * size, '\0');
  if (nc_get_att(file, variable, name, bytes.data()) != NC_NOERR) return "unreadable";
  if (variable == NC_GLOBAL && std::string(name) == "history") {
    bytes = without_conversion_time(bytes, kHistory);
  }
  return std::string(name) + " " + std::to_string(type) + " " + bytes;
}

std::vector<VariableView> view_of(const std::string& path) {
  nc_read::NcIn in(path);
  std::vector<VariableView> views;
  if (!in.ok()) return views;
  const int file = in.id();
  int variable_count = 0;
  nc_inq_nvars(file, &variable_count);
  for (int v = NC_GLOBAL; v < variable_count; ++v) {
    VariableView view;
    int attribute_count = 0;
    if (v == NC_GLOBAL) {
      view.name = "(global)";
      nc_inq_natts(file, &attribute_count);
    } else {
      char name[NC_MAX_NAME + 1];
      int rank = 0;
      nc_inq_var(file, v, name, &view.type, &rank, nullptr, &attribute_count);
      view.name = name;
      view.dimensions.resize(static_cast<std::size_t>(rank));
      nc_inq_vardimid(file, v, view.dimensions.data());
      view.chunks.resize(view.dimensions.size());
      nc_inq_var_chunking(file, v, &view.storage, view.chunks.data());
      nc_inq_var_deflate(file, v, &view.shuffle, &view.deflate, &view.level);
      view.value_count = 1;
      for (int d : view.dimensions) {
        std::size_t length = 0;
        nc_inq_dimlen(file, d, &length);
        view.value_count *= length;
      }
      std::size_t size = 0;
      nc_inq_type(file, view.type, nullptr, &size);
      view.values.assign(view.value_count * size, '\0');
      if (view.value_count > 0 && nc_get_var(file, v, view.values.data()) != NC_NOERR) {
        view.values = "unreadable";
      }
    }
    for (int a = 0; a < attribute_count; ++a) view.attributes.push_back(attribute_text(file, v, a));
    views.push_back(view);
  }
  return views;
}

struct ChunkCase {
  const char* name;
  OutputFormat format;
  int deflate;  // as the options give it
  int threads;
  int level;  // that the variables record
};

const ChunkCase kChunkCases[] = {
    {"netcdf4, default level, a pool", OutputFormat::netcdf4, -1, 3, 1},
    {"netcdf4-classic, level 6, one thread", OutputFormat::netcdf4_classic, 6, 1, 6},
    {"netcdf4, level 0 (stored)", OutputFormat::netcdf4, 0, 2, 0},
};

TEST(DirectData, WritesTheChunksOfTheLibrarysPutPath) {
  for (const ChunkCase& chunk_case : kChunkCases) {
    for (const PathCase& c : kPathCases) {
      for (PackingMode mode : {0, 1, 2}) {
        for (bool cf : {false, true}) {
          const std::string what = std::string(chunk_case.name) + ", " + c.name + ", mode " +
                                   std::to_string(mode) + (cf ? ", CF" : "");
          TempDir dir;
          WriterInput input = c.make();
          const std::string direct = dir.file("direct.nc");
          const std::string library = dir.file("library.nc");
          WriterOptions options;
          options.format = chunk_case.format;
          options.deflate = chunk_case.deflate;
          options.threads = chunk_case.threads;
          options.cf = cf;
          options.history = kHistory;
          ASSERT_EQ(write_netcdf_file(direct, input.fields, input.reference_date, input.metadata,
                                      input.globals, mode, FieldSource(), options),
                    0)
              << what;
          options.data_path = DataPath::library;
          ASSERT_EQ(write_netcdf_file(library, input.fields, input.reference_date, input.metadata,
                                      input.globals, mode, FieldSource(), options),
                    0)
              << what;
          const std::vector<VariableView> direct_view = view_of(direct);
          const std::vector<VariableView> library_view = view_of(library);
          ASSERT_EQ(direct_view.size(), library_view.size()) << what;
          ASSERT_FALSE(direct_view.empty()) << what;
          for (std::size_t v = 0; v < direct_view.size(); ++v) {
            const VariableView& view = direct_view[v];
            EXPECT_TRUE(view == library_view[v]) << what << ": " << view.name;
            if (v == 0) continue;
            // Every variable of 1,000 values or more is deflated, and
            // with the shuffle, at the level asked for.
            const bool large = view.value_count >= 1000;
            const bool data = view.name.rfind("field", 0) == 0;
            if (chunk_case.level > 0 && (large || data)) {
              EXPECT_EQ(view.deflate, 1) << what << ": " << view.name;
              EXPECT_EQ(view.shuffle, 1) << what << ": " << view.name;
              EXPECT_EQ(view.level, chunk_case.level) << what << ": " << view.name;
            } else if (chunk_case.level == 0) {
              EXPECT_EQ(view.deflate, 0) << what << ": " << view.name;
            }
          }
        }
      }
    }
  }
}

TEST(DirectData, WorkerThreadsComeFromTheOptionThenTheEnvironmentThenTheProcessors) {
  const char* saved = std::getenv("TALVERN_THREADS");
  const std::string kept = saved != nullptr ? saved : "";
  unsetenv("TALVERN_THREADS");
  const unsigned processors = worker_threads(0);
  EXPECT_GE(processors, 1u);
  struct ThreadsCase {
    const char* environment;  // nullptr: unset
    int requested;
    unsigned threads;
  };
  const ThreadsCase kCases[] = {{nullptr, 5, 5},      {"3", 0, 3},           {"3", 7, 7},
                                {"0", 0, processors}, {"-2", 0, processors}, {"4x", 0, processors},
                                {"", 0, processors}};
  for (const ThreadsCase& c : kCases) {
    if (c.environment != nullptr) {
      setenv("TALVERN_THREADS", c.environment, 1);
    } else {
      unsetenv("TALVERN_THREADS");
    }
    EXPECT_EQ(worker_threads(c.requested), c.threads)
        << (c.environment != nullptr ? c.environment : "unset") << ", " << c.requested;
  }
  if (saved != nullptr) {
    setenv("TALVERN_THREADS", kept.c_str(), 1);
  } else {
    unsetenv("TALVERN_THREADS");
  }
}

// A header of the format's own bytes: two dimensions, the first the record
// dimension, a global attribute, and three variables, two in the records.
std::vector<unsigned char> sample_header(bool sixty_four_bit) {
  std::vector<unsigned char> bytes = {'C', 'D', 'F',
                                      static_cast<unsigned char>(sixty_four_bit ? 2 : 1)};
  auto word = [&bytes](std::uint64_t value, int width = 4) {
    for (int i = width - 1; i >= 0; --i)
      bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
  };
  auto name = [&](const std::string& text) {
    word(text.size());
    bytes.insert(bytes.end(), text.begin(), text.end());
    while (bytes.size() % 4 != 0) bytes.push_back(0);
  };
  const int offset_width = sixty_four_bit ? 8 : 4;
  word(3);  // records
  word(0x0A);
  word(2);
  name("time");
  word(0);
  name("x");
  word(5);
  word(0x0C);  // one global attribute of three shorts
  word(1);
  name("history");
  word(3);
  word(3);
  word(0x00010002);
  word(0x00030000);
  word(0x0B);
  word(3);
  name("fixed");  // short fixed(x)
  word(1);
  word(1);
  word(0);
  word(0);
  word(3);
  word(12);
  word(200, offset_width);
  name("t");  // double t(time)
  word(1);
  word(0);
  word(0);
  word(0);
  word(6);
  word(8);
  word(212, offset_width);
  name("b");  // byte b(time, x), with one attribute
  word(2);
  word(0);
  word(1);
  word(0x0C);
  word(1);
  name("units");
  word(2);
  word(1);
  bytes.push_back('K');
  bytes.insert(bytes.end(), 3, 0);
  word(1);
  word(8);
  word(220, offset_width);
  return bytes;
}

TEST(DirectData, ReadsTheLayoutFromTheHeader) {
  for (bool sixty_four_bit : {false, true}) {
    const std::vector<unsigned char> bytes = sample_header(sixty_four_bit);
    bool truncated = true;
    const auto layout = parse_classic_header(bytes.data(), bytes.size(), truncated);
    ASSERT_TRUE(layout.has_value()) << sixty_four_bit;
    EXPECT_EQ(layout->record_dimension, 0);
    EXPECT_EQ(layout->dimension_lengths, (std::vector<std::uint64_t>{0, 5}));
    ASSERT_EQ(layout->variables.size(), 3u);
    EXPECT_EQ(layout->variables[0].begin, 200u);
    EXPECT_EQ(layout->variables[1].begin, 212u);
    EXPECT_EQ(layout->variables[2].begin, 220u);
    EXPECT_EQ(layout->variables[2].type, 1);
    EXPECT_FALSE(layout->in_records(layout->variables[0]));
    EXPECT_TRUE(layout->in_records(layout->variables[2]));
    EXPECT_EQ(layout->record_bytes, 16u) << "8 of t and 5 of b padded to 8";

    // Every cut-off header asks for more; a wrong magic number does not.
    for (std::size_t size = 0; size < bytes.size(); ++size) {
      EXPECT_FALSE(parse_classic_header(bytes.data(), size, truncated).has_value()) << size;
      EXPECT_TRUE(truncated) << size;
    }
    std::vector<unsigned char> hdf = bytes;
    hdf[0] = 0x89;
    EXPECT_FALSE(parse_classic_header(hdf.data(), hdf.size(), truncated).has_value());
    EXPECT_FALSE(truncated);
  }
}

TEST(DirectData, BigEndianCopiesOfEveryLength) {
  // Lengths around the vector width, at an odd start.
  std::vector<unsigned char> from(4 * 80 + 1);
  for (std::size_t i = 0; i < from.size(); ++i) from[i] = static_cast<unsigned char>(i * 7 + 1);
  for (std::size_t n = 0; n <= 80; ++n) {
    std::vector<unsigned char> to(4 * n + 1, 0xEE);
    copy_big_endian_32(from.data() + 1, n, to.data());
    for (std::size_t i = 0; i < 4 * n; ++i) {
      ASSERT_EQ(to[i], from[1 + (i / 4) * 4 + 3 - i % 4]) << "32-bit, n " << n << ", byte " << i;
    }
    EXPECT_EQ(to[4 * n], 0xEE) << "32-bit, n " << n;
    std::vector<unsigned char> to16(2 * n + 1, 0xEE);
    copy_big_endian_16(from.data() + 1, n, to16.data());
    for (std::size_t i = 0; i < 2 * n; ++i) {
      ASSERT_EQ(to16[i], from[1 + (i / 2) * 2 + 1 - i % 2]) << "16-bit, n " << n << ", byte " << i;
    }
    EXPECT_EQ(to16[2 * n], 0xEE) << "16-bit, n " << n;
  }
}

}  // namespace
}  // namespace tv
