// The data writer against literal references. Its placement of records,
// found through indexes, against the linear search of reference_axes.h: on
// random groups of repeated, NaN and -0 times and levels, on the record
// dimension and off it, every cell of the output holds the values of the
// record the linear search puts there, or the fill value. Its packing, with
// the extremes kept in lanes and the codes made in vectorisable chunks,
// against the value-by-value loops: on random values with -0 and 0, NaN,
// infinities, missing values and the bounds of missing.
#include <gtest/gtest.h>
#include <netcdfcpp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <list>
#include <random>
#include <string>
#include <vector>

#include "common/int_to_text.h"
#include "tests/support/nc_read.h"
#include "tests/support/test_files.h"
#include "tests/writer/random_field_list.h"
#include "tests/writer/reference_axes.h"
#include "writer/data_variables.h"
#include "writer/field_data.h"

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

  void add_dimensions(const GroupOutput& output, long times, long levels, long rows, long columns) {
    add("time" + int_to_text(output.time_axis), output.time_axis == 0 ? 0 : times);
    add("z" + int_to_text(output.z_axis), levels);
    add("latitude" + int_to_text(output.grid_number), rows);
    add("longitude" + int_to_text(output.grid_number), columns);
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
    GroupOutputs outputs(list.size());
    std::int32_t g = 0;
    const int on_record_dimension = 1 + maker.pick(static_cast<int>(list.size()));
    for (FieldGroup& group : list) {
      GroupOutput& output = outputs[static_cast<std::size_t>(g)];
      output.time_axis = g < on_record_dimension ? 0 : g;
      output.z_axis = g;
      output.grid_number = g;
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
      out.add_dimensions(outputs[k], static_cast<long>(time_count),
                         static_cast<long>(level_lengths[k]), grid.row_count, grid.column_count);
      ++k;
    }
    std::vector<PackingParameters> packing;
    ASSERT_TRUE(define_data_variables(out.file(), list, outputs, VariableMetadata(), 0, packing))
        << name;
    ASSERT_TRUE(write_float_data(out.file(), list, outputs)) << name;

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

// ---------------------------------------------------------------------------
// Packing

constexpr float kMissingBelow = -1.0e7f;

// compute_packing value by value, as first written.
PackingParameters literal_packing(const FieldGroup& group) {
  float maximum = -1.0e10f;
  float minimum = 1.0e10f;
  for (const FieldRecord& record : group.records) {
    const auto points = static_cast<std::size_t>(record.grid.row_count) *
                        static_cast<std::size_t>(record.grid.column_count);
    for (std::size_t i = 0; i < points; ++i) {
      const float value = record.data[i];
      if (value < kMissingBelow) continue;
      if (value > maximum) maximum = value;
      if (value < minimum) minimum = value;
    }
  }
  const double widening = 0.01f;
  const double max = maximum;
  const double min = minimum;
  const auto upper = static_cast<float>(max + (max - min) * widening);
  PackingParameters p;
  p.lower_bound = static_cast<float>(min - (static_cast<double>(upper) - min) * widening);
  p.range = static_cast<double>(upper) - static_cast<double>(p.lower_bound);
  p.scale_factor = static_cast<float>(p.range / 65536.0);
  p.add_offset = static_cast<float>(static_cast<double>(p.lower_bound) + p.range * 0.5);
  return p;
}

// pack_value as first written, without the missing test, which a block mean
// skips: truncated, then clamped to the codes.
std::int16_t literal_code_of(float value, const PackingParameters& p) {
  if (p.range == 0.0) return 0;
  const double x =
      (static_cast<double>(value) - static_cast<double>(p.lower_bound)) * 65536.0 / p.range -
      32768.0;
  if (std::isnan(x)) return -32768;
  return static_cast<std::int16_t>(std::clamp(std::trunc(x), -32767.0, 32767.0));
}

std::int16_t literal_code(float value, const PackingParameters& p) {
  return value < kMissingBelow ? std::int16_t{-32768} : literal_code_of(value, p);
}

std::uint64_t bits_of(double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

std::string text_of(const PackingParameters& p) {
  return std::to_string(random_list::bits(p.lower_bound)) + " " + std::to_string(bits_of(p.range)) +
         " " + std::to_string(random_list::bits(p.scale_factor)) + " " +
         std::to_string(random_list::bits(p.add_offset));
}

// Values of one kind per group, mostly smooth, with the odd special value.
class ValueMaker {
 public:
  explicit ValueMaker(std::uint32_t seed) : rng_(seed) {}
  int pick(int n) { return static_cast<int>(rng_() % static_cast<std::uint32_t>(n)); }

  void start_group() {
    kind_ = pick(8);
    scale_ = kind_ == 7 ? 1.0e-30f : static_cast<float>(1 + pick(1000));
  }

  float value() {
    static const float kSpecial[] = {0.0f,
                                     -0.0f,
                                     std::numeric_limits<float>::quiet_NaN(),
                                     std::numeric_limits<float>::infinity(),
                                     -std::numeric_limits<float>::infinity(),
                                     kMissingBelow,
                                     std::nextafter(kMissingBelow, -1.0e30f),
                                     -1.0e9f,
                                     1.0e30f,
                                     5.0f};
    switch (kind_) {
      case 0:
        return pick(2) ? 0.0f : -0.0f;  // zeros of both signs
      case 1:
        return pick(3) ? -1.0e9f : 5.0f;  // one value, or missing
      case 2:
        return -1.0e9f;  // nothing but missing
      case 3:
        return -static_cast<float>(pick(100)) / 7;  // not above zero
      case 4:
        return pick(2) ? -1.0e9f : pick(2) ? 0.0f : -0.0f;  // the first zero comes late
      default:
        if (pick(25) == 0) return kSpecial[pick(10)];
        return scale_ * static_cast<float>(std::sin(0.01 * static_cast<double>(rng_())));
    }
  }

 private:
  std::mt19937 rng_;
  int kind_ = 0;
  float scale_ = 1;
};

FieldGroup group_of(ValueMaker& maker, std::list<std::vector<float>>& storage, int min_side) {
  maker.start_group();
  FieldGroup group;
  const int records = 1 + maker.pick(4);
  const std::int32_t rows = min_side + maker.pick(8);
  // Up to 90 columns: trimmed rows both shorter and longer than the runs
  // that short rows are gathered into.
  const std::int32_t columns = min_side + maker.pick(80);
  for (int r = 0; r < records; ++r) {
    std::vector<float>& values =
        storage.emplace_back(static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns));
    for (float& value : values) value = maker.value();
    FieldRecord& record = group.records.emplace_back();
    record.grid.row_count = rows;
    record.grid.column_count = columns;
    record.grid.grid_code = 1;
    record.time.start.year = 2000 + r;
    record.time.start.calendar_code = 2;
    record.level.vertical_code = 1;
    record.data = values.data();
    record.field_code = 16;
    record.data_type = 1;
    record.missing_value = -1.0e9f;
  }
  return group;
}

TEST(PackingReference, ExtremesAndCodesMatchTheValueByValueLoops) {
  ValueMaker maker(5);
  for (int trial = 0; trial < 3000; ++trial) {
    std::list<std::vector<float>> storage;
    const FieldGroup group = group_of(maker, storage, 1);
    const PackingParameters literal = literal_packing(group);
    ASSERT_EQ(text_of(compute_packing(group)), text_of(literal)) << "trial " << trial;
    for (int k = 0; k < 50; ++k) {
      const float value = maker.value();
      ASSERT_EQ(pack_value(value, literal), literal_code(value, literal))
          << "trial " << trial << ", value " << value;
    }
  }
}

// Every kind of instructions pack_values has gives the literal codes: for
// the values of random groups, around the bounds of codes, and in runs of
// every length, so that the lanes and the values after them both count.
TEST(PackingReference, EveryKindOfLanesGivesTheLiteralCodes) {
  ValueMaker maker(7);
  for (PackingLanes lanes : {PackingLanes::avx2, PackingLanes::sse2, PackingLanes::none}) {
    if (!packing_lanes_available(lanes)) continue;
    const int kind = static_cast<int>(lanes);
    for (int trial = 0; trial < 600; ++trial) {
      std::list<std::vector<float>> storage;
      const FieldGroup group = group_of(maker, storage, 1);
      const PackingParameters p = literal_packing(group);
      std::vector<float> values;
      const int length = maker.pick(41);
      for (int k = 0; k < length; ++k) values.push_back(maker.value());
      // Values on and beside the bounds between codes.
      if (p.range > 0 && trial % 3 == 0) {
        for (int code = -32768; code <= 32768; code += 1 + maker.pick(9000)) {
          const auto bound = static_cast<float>(static_cast<double>(p.lower_bound) +
                                                (code + 32768.0) * p.range / 65536.0);
          float value = bound;
          for (int step = 0; step < 3; ++step) value = std::nextafter(value, -1.0e30f);
          for (int step = 0; step < 7; ++step) {
            values.push_back(value);
            value = std::nextafter(value, 1.0e30f);
          }
        }
      }
      std::vector<std::int16_t> codes(values.size() + 1, 77);
      pack_values_with(lanes, values.data(), values.size(), p, codes.data());
      for (std::size_t i = 0; i < values.size(); ++i) {
        ASSERT_EQ(codes[i], literal_code(values[i], p))
            << "lanes " << kind << ", trial " << trial << ", value " << i << " = " << values[i];
      }
      ASSERT_EQ(codes.back(), 77) << "lanes " << kind << ", trial " << trial;
    }
  }
}

// The block means in vector lanes give the codes of the block-by-block loop,
// on grids of random widths (so that blocks after the lanes count too),
// real words with NaN, infinities and missing values, and integer words
// with the missing word.
TEST(PackingReference, BlockMeansInLanesGiveTheBlockByBlockCodes) {
  if (!packing_lanes_available(PackingLanes::avx2)) GTEST_SKIP() << "no AVX2 here";
  ValueMaker maker(8);
  for (int trial = 0; trial < 400; ++trial) {
    std::list<std::vector<float>> storage;
    const FieldGroup group = group_of(maker, storage, 1);
    PackingParameters p = literal_packing(group);
    const bool integers = trial % 4 == 0;
    // Odd trials: values about 1 and codes as fine as the last bits of
    // their sums, so that the order of the sums shows in the codes.
    const bool fine = trial % 2 == 1;
    if (fine) {
      p.lower_bound = 1.0f - 1.0f / 128;
      p.range = 1.0 / 64;
    }
    GridSpec grid;
    grid.row_count = 10 + 3 * (1 + maker.pick(3)) + maker.pick(3);
    grid.column_count = 10 + 3 * (1 + maker.pick(14)) + maker.pick(3);
    std::vector<float> words(static_cast<std::size_t>(grid.row_count) *
                             static_cast<std::size_t>(grid.column_count));
    for (float& word : words) {
      if (integers) {
        const std::int32_t value =
            maker.pick(6) == 0 ? -32768 : static_cast<std::int32_t>(maker.pick(2001)) - 1000;
        std::memcpy(&word, &value, sizeof value);
      } else if (maker.pick(fine ? 20 : 2) == 0) {
        word = maker.value();
      } else {
        word = 1.0f + std::ldexp(static_cast<float>(maker.pick(2001) - 1000) / 1000.0f,
                                 maker.pick(20) - 28);
      }
    }
    const long rows = (grid.row_count - 10) / 3;
    const long columns = (grid.column_count - 10) / 3;
    std::vector<std::int16_t> lanes(static_cast<std::size_t>(rows * columns) + 1, 77);
    std::vector<std::int16_t> loop(lanes.size(), 77);
    ASSERT_TRUE(pack_block_means_with(PackingLanes::avx2, words.data(), grid, rows, columns,
                                      integers, p, lanes.data()));
    ASSERT_TRUE(pack_block_means_with(PackingLanes::none, words.data(), grid, rows, columns,
                                      integers, p, loop.data()));
    ASSERT_EQ(lanes, loop) << "trial " << trial << ", " << rows << " x " << columns
                           << (integers ? ", integers" : ", reals");
  }
}

// The trimmed and block layouts through the writer: every code in the
// output is the literal one.
TEST(PackingReference, WrittenCodesMatchTheValueByValueLoops) {
  ValueMaker maker(6);
  for (int trial = 0; trial < 40; ++trial) {
    for (PackingMode mode : {1, 2}) {
      std::list<std::vector<float>> storage;
      FieldList list{group_of(maker, storage, 13)};
      FieldGroup& group = list.front();
      GroupOutputs outputs(1);
      outputs[0].time_axis = 0;
      outputs[0].z_axis = 0;
      outputs[0].grid_number = 0;
      const PackingParameters p = literal_packing(group);
      const long rows = group.records.front().grid.row_count;
      const long columns = group.records.front().grid.column_count;
      const long out_rows = mode == 1 ? rows - 10 : (rows - 10) / 3;
      const long out_columns = mode == 1 ? columns - 10 : (columns - 10) / 3;

      Output out;
      out.add_dimensions(outputs[0], static_cast<long>(group.records.size()), 1, out_rows,
                         out_columns);
      std::vector<PackingParameters> packing;
      ASSERT_TRUE(
          define_data_variables(out.file(), list, outputs, VariableMetadata(), mode, packing));
      ASSERT_TRUE(mode == 1 ? write_packed_data(out.file(), list, outputs, packing)
                            : write_block_packed_data(out.file(), list, outputs, packing));
      nc_read::NcIn in(out.close());
      const std::vector<int> codes = in.ints("field16");
      ASSERT_EQ(codes.size(),
                group.records.size() * static_cast<std::size_t>(out_rows * out_columns));

      std::size_t c = 0;
      for (const FieldRecord& record : group.records) {
        for (long j = 0; j < out_rows; ++j) {
          for (long k = 0; k < out_columns; ++k, ++c) {
            std::int16_t expected = 0;
            if (mode == 1) {
              expected = literal_code(record.data[(j + 5) * columns + k + 5], p);
            } else {
              float sum = 0;
              int present = 0;
              for (long dq = 0; dq < 3; ++dq) {
                for (long dr = 0; dr < 3; ++dr) {
                  const float v = record.data[(5 + 3 * j + dr) * columns + 5 + 3 * k + dq];
                  if (v < kMissingBelow) continue;
                  sum = static_cast<float>(static_cast<double>(sum) + v);
                  ++present;
                }
              }
              expected =
                  present == 0
                      ? std::int16_t{-32768}
                      : literal_code_of(static_cast<float>(static_cast<double>(sum) / present), p);
            }
            ASSERT_EQ(codes[c], expected)
                << "trial " << trial << ", mode " << mode << ", code " << c;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace tv
