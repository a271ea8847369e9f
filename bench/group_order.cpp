// The grouping alone: the records of the "ordered" and "shuffled" presets
// (one group of 50 pressure levels x 2000 months, the months in time order
// or in the fixed random order of bench/make_bench_file) gathered into
// their group, with no file read and nothing written. What it prints is the
// share of a conversion's time that keeping the group in order takes, per
// append, in each order of arrival.
//
// usage: group_order [MONTHS]   (default 2000)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <random>
#include <vector>

#include "grouping/field_list.h"

namespace {

constexpr int kLevels = 50;

std::vector<tv::FieldRecord> records_of(int months, bool shuffled) {
  std::vector<int> month_order(static_cast<std::size_t>(months));
  std::iota(month_order.begin(), month_order.end(), 0);
  if (shuffled) {
    // The generator's seed and shuffle, so the order is the benchmark file's.
    std::mt19937 generator(20261230);
    std::shuffle(month_order.begin(), month_order.end(), generator);
  }
  tv::FieldRecord record;
  record.grid.row_count = 16;
  record.grid.column_count = 16;
  record.grid.latitude_step = 1;
  record.grid.longitude_step = 1;
  record.grid.grid_code = 1;
  record.time.time_code = 121;
  record.time.period_hours = 720;
  record.level.vertical_code = 8;
  record.field_code = 16;
  record.stash_code = 16203;
  std::vector<tv::FieldRecord> records;
  records.reserve(static_cast<std::size_t>(months) * kLevels);
  for (int month : month_order) {
    record.time.start = {1980 + month / 12, month % 12 + 1, 1, 0, 0, 0, 121};
    record.time.end = {1980 + (month + 1) / 12, (month + 1) % 12 + 1, 1, 0, 0, 0, 121};
    for (int k = 0; k < kLevels; ++k) {
      record.level.value = static_cast<float>(1000.0 - k * (980.0 / (kLevels - 1)));
      records.push_back(record);
      records.back().entry_index = static_cast<std::int32_t>(records.size() - 1);
    }
  }
  return records;
}

double seconds_to_group(const std::vector<tv::FieldRecord>& records) {
  const auto start = std::chrono::steady_clock::now();
  tv::FieldList field_list;
  tv::FieldListBuilder builder(field_list);
  for (const tv::FieldRecord& record : records) builder.add(record);
  builder.finish();
  const auto end = std::chrono::steady_clock::now();
  if (field_list.size() != 1) std::fprintf(stderr, "group_order: %zu groups\n", field_list.size());
  return std::chrono::duration<double>(end - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int months = argc > 1 ? std::atoi(argv[1]) : 2000;
  if (argc > 2 || months <= 0) {
    std::fprintf(stderr, "usage: group_order [MONTHS]\n");
    return 2;
  }
  for (bool shuffled : {false, true}) {
    const std::vector<tv::FieldRecord> records = records_of(months, shuffled);
    const double seconds = seconds_to_group(records);
    std::printf("%-8s %7zu records  %7.3f s  %6.2f us per append\n",
                shuffled ? "shuffled" : "ordered", records.size(), seconds,
                seconds / static_cast<double>(records.size()) * 1e6);
  }
  return 0;
}
