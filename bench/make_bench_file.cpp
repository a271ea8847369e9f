// Writes large, realistic fields files for the benchmarks, in the library's
// own form or in a form the model writes (64-bit big-endian fields files,
// unpacked or WGDOS-packed, and 32-bit big-endian PP files, gzipped or not).
// The file is streamed: the header, then one lookup entry at a time, then one
// field at a time, so memory stays at one field however large the file grows.
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "form/lookup_words.h"
#include "tests/support/wgdos_encoder.h"

namespace tv {
namespace {

constexpr double kPi = 3.14159265358979323846;
// Equal to -2^30, which a float holds exactly, so the value announced in BMDI and the one stored
// at missing points have identical bits.
constexpr float kMissing = -1073741824.0f;
constexpr std::int32_t kMonthlyMean360 = 122;  // mean over the period, 360-day calendar
constexpr std::int32_t kTimeMeanProcessing = 128;
constexpr std::int32_t kPressureLevels = 8;
constexpr std::int32_t kRegularGrid = 1;
constexpr std::int32_t kRealData = 1;
// Month 0 is January of this year. The header's reference date, the entries' dates and the LBFT
// hours all count from it.
constexpr std::int32_t kFirstYear = 1980;

// How the values of a quantity are shaped; all are smooth in space and time.
enum class Shape { kTemperature, kZonalWind, kMeridionalWind, kHeight, kHumidity };

// FieldIndex::quantity is an index into the table of these, so a preset with n quantities takes
// the first n rows and the order of the rows matters.
struct Quantity {
  std::int32_t stash_code;
  std::int32_t field_code;
  Shape shape;
};

// The first four are the pressure-level set of the large presets.
const Quantity kQuantities[] = {
    {30204, 16, Shape::kTemperature},    {30201, 56, Shape::kZonalWind},
    {30202, 57, Shape::kMeridionalWind}, {30207, 1, Shape::kHeight},
    {30205, 95, Shape::kHumidity},       {30206, 88, Shape::kHumidity},
    {30203, 40, Shape::kMeridionalWind}, {30208, 41, Shape::kZonalWind},
    {30294, 17, Shape::kTemperature},    {30297, 2, Shape::kHeight},
};
constexpr int kQuantityCount = sizeof kQuantities / sizeof kQuantities[0];
static_assert(kQuantityCount >= 10, "the preset of many fields takes ten quantities");

// In hPa, from the surface upwards. A preset of up to 17 levels takes a prefix of this table, so
// reordering it changes which levels the small presets hold.
const double kStandardLevels[] = {1000, 925, 850, 700, 600, 500, 400, 300, 250,
                                  200,  150, 100, 70,  50,  30,  20,  10};
constexpr int kStandardLevelCount = sizeof kStandardLevels / sizeof kStandardLevels[0];

struct Preset {
  const char* name;
  const char* summary;
  int quantity_count;
  int level_count;  // the lowest standard pressure levels when 17 or fewer, else evenly spaced
  int month_count;
  int rows;
  int columns;
  bool shuffled_months = false;  // the months appear in a fixed random order
};

// The values alone of 2gb take 4 x 17 x 52 fields x 139,968 points x 4 bytes = 1,979,707,392
// bytes. Word positions are narrowed to 32-bit integers in the header and in LBEGIN, so a new
// preset must keep every position below 2^31 words.
const Preset kPresets[] = {
    {"500mb", "about 500 MB: 4 STASH codes x 17 levels x 13 monthly means on 324 x 432", 4, 17, 13,
     324, 432},
    {"2gb", "about 2 GB: 4 STASH codes x 17 levels x 52 monthly means on 324 x 432", 4, 17, 52, 324,
     432},
    {"many", "100,000 fields of 16 x 16: 10 STASH codes x 50 levels x 200 monthly means", 10, 50,
     200, 16, 16},
    {"few-large",
     "the size of \"many\" in 16 fields: 4 STASH codes x 2 levels x 2 monthly means on 1000 x 2000",
     4, 2, 2, 1000, 2000},
    {"ordered",
     "100,000 fields of 16 x 16 in one group: 1 STASH code x 50 levels x 2000 monthly means", 1, 50,
     2000, 16, 16},
    {"shuffled", "the fields of \"ordered\" with the months in a shuffled order", 1, 50, 2000, 16,
     16, true},
};

// The positions of the library's own form, in 32-bit words. They follow from the preset alone,
// since unpacked fields all have one length. preset points into the static table, so a Layout can
// be copied freely.
struct Layout {
  const Preset* preset;
  std::int64_t field_count;
  std::int64_t field_words;
  std::int64_t lookup_start_word;  // 1-based, as FIXHD(150)
  std::int64_t data_start_word;    // 1-based, as FIXHD(160)
  std::int64_t total_words;
  std::vector<double> levels;    // hPa, from the surface upwards
  std::vector<int> month_order;  // the month of each place in the file's order
};

Layout make_layout(const Preset& preset) {
  Layout layout;
  layout.preset = &preset;
  // The braces widen the first factor, so the whole product is computed in 64 bits and not in int.
  layout.field_count =
      std::int64_t{preset.quantity_count} * preset.level_count * preset.month_count;
  layout.field_words = std::int64_t{preset.rows} * preset.columns;
  layout.lookup_start_word = kFixedHeaderWords + 1;
  layout.data_start_word = layout.lookup_start_word + layout.field_count * kLookupEntryWords;
  layout.total_words = layout.data_start_word - 1 + layout.field_count * layout.field_words;
  if (preset.level_count <= kStandardLevelCount) {
    layout.levels.assign(kStandardLevels, kStandardLevels + preset.level_count);
  } else {
    // For 50 levels the step is 980 / 49 = 20 hPa, giving 1000, 980 and so on down to 20. The
    // divisor cannot be zero here, because this branch has more than 17 levels.
    const double top = 20.0;
    const double step = (1000.0 - top) / (preset.level_count - 1);
    for (int k = 0; k < preset.level_count; ++k) layout.levels.push_back(1000.0 - k * step);
  }
  layout.month_order.resize(static_cast<std::size_t>(preset.month_count));
  // Starts as the identity, place n holding month n; a shuffle permutes it, so each month still
  // appears exactly once.
  std::iota(layout.month_order.begin(), layout.month_order.end(), 0);
  if (preset.shuffled_months) {
    // A fixed seed, so every run measures the same file.
    std::mt19937 generator(20261230);
    // The standard fixes the generator's numbers but not how std::shuffle uses them, so the order
    // is repeatable with one standard library and may differ with another. bench/group_order.cpp
    // repeats this seed and call to get the same order.
    std::shuffle(layout.month_order.begin(), layout.month_order.end(), generator);
  }
  return layout;
}

// Copying the bytes reads the representation without breaking the aliasing rules, as a pointer
// cast would.
std::uint32_t float_bits(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// Buffered little-endian word output; the first failure sticks.
struct WordWriter {
  std::FILE* file = nullptr;
  // 4 MiB, a whole number of 4-byte words, so put fills it exactly before it flushes.
  std::vector<unsigned char> buffer = std::vector<unsigned char>(std::size_t{1} << 22);
  std::size_t used = 0;
  bool failed = false;

  // Members are initialised in the order they are declared, so file must stay declared above
  // failed, whose initial value tests it.
  explicit WordWriter(const std::string& path)
      : file(std::fopen(path.c_str(), "wb")), failed(file == nullptr) {}
  WordWriter(const WordWriter&) = delete;
  WordWriter& operator=(const WordWriter&) = delete;
  // Closes the handle on an early return but does not flush the buffer: words still held there are
  // lost unless close is called.
  ~WordWriter() {
    if (file != nullptr) std::fclose(file);
  }

  // After a failure the buffered bytes are dropped and used still returns to 0, so put can go on
  // without overrunning the buffer; the caller learns of the failure from failed or close.
  void flush() {
    if (!failed && used > 0 && std::fwrite(buffer.data(), 1, used, file) != used) failed = true;
    used = 0;
  }

  void put(std::uint32_t word) {
    if (used + 4 > buffer.size()) flush();
    unsigned char* bytes = buffer.data() + used;
    // Storing byte by byte makes the file little-endian whatever the byte order of the host:
    // 0x01020304 goes out as 04 03 02 01.
    bytes[0] = static_cast<unsigned char>(word);
    bytes[1] = static_cast<unsigned char>(word >> 8);
    bytes[2] = static_cast<unsigned char>(word >> 16);
    bytes[3] = static_cast<unsigned char>(word >> 24);
    used += 4;
  }

  // The C library may hold back data until fclose, so a full disk can first show up here. The
  // result of close, and not that of the last put, tells whether the file was written.
  bool close() {
    flush();
    if (file != nullptr && std::fclose(file) != 0) failed = true;
    // Cleared so that the destructor does not close the handle a second time.
    file = nullptr;
    return !failed;
  }
};

// Words not set here stay 0. write_fields_file64 starts from the same header and then replaces the
// format version and adds the data length.
std::vector<std::int32_t> fixed_header(const Layout& layout) {
  std::vector<std::int32_t> words(kFixedHeaderWords, 0);
  // The FIXHD names count words from 1, the vector from 0.
  auto set = [&words](int n, std::int32_t value) {
    words[static_cast<std::size_t>(n - 1)] = value;
  };
  set(FIXHD_DATA_SET_FORMAT, -32768);
  set(FIXHD_SUB_MODEL, 1);        // atmosphere
  set(FIXHD_VERT_COORD_TYPE, 1);  // hybrid levels
  set(FIXHD_HORIZ_GRID_TYPE, 0);  // global
  set(FIXHD_DATASET_TYPE, 3);     // fields file
  set(FIXHD_CALENDAR, 2);         // 360-day
  set(FIXHD_REF_YEAR, kFirstYear);
  set(FIXHD_REF_MONTH, 1);
  set(FIXHD_REF_DAY, 1);
  set(FIXHD_REF_HOUR, 0);
  set(FIXHD_REF_MINUTE, 0);
  set(FIXHD_REF_DAY_NUMBER, 1);
  set(FIXHD_LOOKUP_START, static_cast<std::int32_t>(layout.lookup_start_word));
  set(FIXHD_LOOKUP_ENTRY_LENGTH, kLookupEntryWords);
  set(FIXHD_LOOKUP_COUNT, static_cast<std::int32_t>(layout.field_count));
  set(FIXHD_DATA_START, static_cast<std::int32_t>(layout.data_start_word));
  return words;
}

// Fields stand in the order the model writes them: month by month, each
// month quantity by quantity, each quantity from the lowest level up; the
// months in their order of time unless the preset shuffles them.
struct FieldIndex {
  // Months since January of kFirstYear, not the place in the file; the two differ when the preset
  // shuffles its months.
  int month;
  int quantity;
  int level;
};

// Splits k with the level running fastest, then the quantity, then the month. For 500mb, k = 100
// gives level 100 % 17 = 15 (20 hPa), quantity 100 / 17 % 4 = 1 (zonal wind) and place 100 / 68 =
// 1. lookup_entry and fill_field both use this split, which keeps a field's description and its
// values in step.
FieldIndex field_index(const Layout& layout, std::int64_t k) {
  const Preset& p = *layout.preset;
  FieldIndex index;
  index.level = static_cast<int>(k % p.level_count);
  index.quantity = static_cast<int>(k / p.level_count % p.quantity_count);
  const std::int64_t place = k / (std::int64_t{p.level_count} * p.quantity_count);
  index.month = layout.month_order[static_cast<std::size_t>(place)];
  return index;
}

// Divided by the rows and not by rows - 1, because the rows are cell centres and none lies on a
// pole: 16 rows give 11.25 degrees.
double latitude_step(const Preset& p) {
  return 180.0 / p.rows;
}
double longitude_step(const Preset& p) {
  return 360.0 / p.columns;
}

// Describes field k in the library's own form, with 32-bit words and reals kept as their bit
// patterns. The writers of the other forms start from this entry and change the words that tell
// where and how the data is stored. Words not set stay 0.
std::array<std::int32_t, kLookupEntryWords> lookup_entry(const Layout& layout, std::int64_t k) {
  const Preset& p = *layout.preset;
  const FieldIndex index = field_index(layout, k);
  const Quantity& quantity = kQuantities[index.quantity];
  std::array<std::int32_t, kLookupEntryWords> words{};
  auto set = [&words](LookupWord w, std::int32_t value) { words[w - 1] = value; };
  // The value is rounded to a float first and its bits are then stored unchanged in the integer
  // word; converting it to an integer would lose the fraction.
  auto set_real = [&words](LookupWord w, double value) {
    words[w - 1] = static_cast<std::int32_t>(float_bits(static_cast<float>(value)));
  };

  const int start_year = kFirstYear + index.month / 12;
  const int start_month = index.month % 12 + 1;
  // The period ends on the first day of the next month, so December carries into the next year:
  // month 11 starts in 1980-12 and ends in 1981-01. The days of the year below count 30-day
  // months, so March starts on day 2 x 30 + 1 = 61.
  const int end_year = kFirstYear + (index.month + 1) / 12;
  const int end_month = (index.month + 1) % 12 + 1;
  set(LBYR, start_year);
  set(LBMON, start_month);
  set(LBDAT, 1);
  set(LBDAY, (start_month - 1) * 30 + 1);
  set(LBYRD, end_year);
  set(LBMOND, end_month);
  set(LBDATD, 1);
  set(LBDAYD, (end_month - 1) * 30 + 1);
  set(LBTIM, kMonthlyMean360);
  set(LBFT, (index.month + 1) * 30 * 24);
  set(LBLREC, static_cast<std::int32_t>(layout.field_words));
  set(LBCODE, kRegularGrid);
  set(LBROW, p.rows);
  set(LBNPT, p.columns);
  set(LBREL, 3);
  set(LBFC, quantity.field_code);
  set(LBPROC, kTimeMeanProcessing);
  set(LBVC, kPressureLevels);
  set(LBEGIN, static_cast<std::int32_t>(layout.data_start_word - 1 + k * layout.field_words));
  set(LBLEV, index.level + 1);
  set(LBUSER1, kRealData);
  set(LBUSER4, quantity.stash_code);
  set(LBUSER7, 1);  // atmosphere
  // The same element of levels that fill_field shapes the values from and compares with the
  // surface pressure.
  set_real(BLEV, layout.levels[static_cast<std::size_t>(index.level)]);
  set_real(BPLAT, 90.0);
  set_real(BPLON, 0.0);
  // Row i (1-based) lies at BZY + i * BDY: cell centres from the south pole up.
  set_real(BDY, latitude_step(p));
  // Half a step further south than the pole, because rows count from 1. With 16 rows BZY is
  // -95.625, so row 1 lies at -84.375 and row 16 at 84.375, the latitudes fill_field computes from
  // its 0-based i.
  set_real(BZY, -90.0 - latitude_step(p) / 2);
  set_real(BDX, longitude_step(p));
  // One step west of 0, so that column 1 lies at longitude 0, as j = 0 does in fill_field.
  set_real(BZX, -longitude_step(p));
  set_real(BMDI, kMissing);
  set_real(BMKS, 1.0);
  return words;
}

double radians(double degrees) {
  return degrees * kPi / 180.0;
}

// Surface pressure in hPa: standard pressure lowered by a few mountain
// ranges. Points whose level lies below the surface are missing, as on
// pressure levels in model output.
std::vector<float> surface_pressure(const Preset& p) {
  struct Mountain {
    double latitude, longitude, height_hpa, width_degrees;
  };
  // Longitudes run from 0 to 360 like the grid's. height_hpa is the pressure taken off at the
  // centre of the range.
  const Mountain kMountains[] = {{33, 88, 450, 9},   {-20, 292, 350, 5}, {40, 255, 250, 8},
                                 {-75, 40, 400, 18}, {72, 320, 300, 7},  {0, 30, 120, 10}};
  std::vector<float> pressure(static_cast<std::size_t>(p.rows) * p.columns);
  for (int i = 0; i < p.rows; ++i) {
    const double latitude = -90.0 + (i + 0.5) * latitude_step(p);
    for (int j = 0; j < p.columns; ++j) {
      const double longitude = j * longitude_step(p);
      // Before the mountains this lies between 995 and 1031 hPa, so even the 1000 hPa level is
      // partly below the surface.
      double value = 1013.0 - 18.0 * std::cos(radians(3 * latitude)) * std::cos(radians(longitude));
      for (const Mountain& m : kMountains) {
        double dx = std::fabs(longitude - m.longitude);
        // Takes the shorter way round the globe: longitudes 355 and 30 differ by 325, which
        // becomes 35. Without it a range near longitude 0 would be cut off at the edge of the
        // grid.
        if (dx > 180) dx = 360 - dx;
        // A degree of longitude shrinks towards the poles, so the distance is scaled to keep the
        // ranges roughly round.
        dx *= std::cos(radians(latitude));
        const double dy = latitude - m.latitude;
        // A Gaussian: the full height_hpa is taken off at the centre and about 37 % of it one
        // width away, so 450 hPa falls to about 166.
        value -=
            m.height_hpa * std::exp(-(dx * dx + dy * dy) / (m.width_degrees * m.width_degrees));
      }
      pressure[static_cast<std::size_t>(i) * p.columns + j] = static_cast<float>(value);
    }
  }
  return pressure;
}

// A field is base(row) + amplitude(row) * wave(column): smooth in both
// directions, with a seasonal cycle and a level-dependent profile.
void fill_field(const Layout& layout, std::int64_t k, const std::vector<float>& surface,
                std::vector<std::uint32_t>& words, std::vector<double>& base,
                std::vector<double>& amplitude, std::vector<double>& wave) {
  // The caller sizes the vectors: words for rows x columns, base and amplitude for rows, wave for
  // columns. Each call overwrites them completely, so the writers reuse one set for all fields and
  // keep nothing from the field before.
  const Preset& p = *layout.preset;
  const FieldIndex index = field_index(layout, k);
  const double pressure = layout.levels[static_cast<std::size_t>(index.level)];
  // About 0.97 in January and -0.97 in July; the half month places the value at the middle of the
  // mean's period.
  const double season = std::cos(2 * kPi * (index.month + 0.5) / 12.0);
  // Pressure to height with a scale height of 7 km: 500 hPa gives about 4.9 km.
  const double height_km = 7.0 * std::log(1013.0 / pressure);
  // Shifts the wave by month, level and quantity, so that fields differ from each other without
  // random numbers and a run can be repeated exactly.
  const double phase = 0.3 * index.month + 0.05 * index.level + index.quantity;
  const Shape shape = kQuantities[index.quantity].shape;

  for (int i = 0; i < p.rows; ++i) {
    const double latitude = radians(-90.0 + (i + 0.5) * latitude_step(p));
    const double s = std::sin(latitude);
    const double c = std::cos(latitude);
    double b = 0;
    double a = 0;
    switch (shape) {
      case Shape::kTemperature: {
        const double surface_t = 300.0 - 45.0 * s * s + 12.0 * season * s;
        // Cools by 6.5 degrees per km until a floor of 210 to 220 takes over; at the equator that
        // happens near 13.8 km. Without the floor the highest levels would grow far too cold.
        b = std::fmax(surface_t - 6.5 * height_km, 210.0 + 10.0 * s * s);
        a = 4.0 * c;
        break;
      }
      case Shape::kZonalWind: {
        // Strongest at 11 km, which the height formula above puts near 210 hPa.
        const double jet = std::exp(-std::pow((height_km - 11.0) / 6.0, 2));
        // The two jets are centred at 40 + 5 * season degrees north and 45 - 5 * season degrees
        // south, so both shift the same way through the year. The width of 0.25 is in radians,
        // about 14 degrees.
        const double north = std::exp(-std::pow((latitude - radians(40 + 5 * season)) / 0.25, 2));
        const double south = std::exp(-std::pow((latitude + radians(45 - 5 * season)) / 0.25, 2));
        b = 35.0 * jet * (north + 1.3 * south) - 5.0 * c * c;
        a = 6.0 * c * c;
        break;
      }
      case Shape::kMeridionalWind:
        b = 1.5 * std::sin(2 * latitude) * season;
        // The amplitude vanishes at the equator and towards the poles, and is largest at 45
        // degrees.
        a = 8.0 * c * std::fabs(s);
        break;
      case Shape::kHeight:
        b = 1000.0 * height_km * (1.0 + 0.03 * c * c) - 80.0 * s * s;
        a = 40.0 * c;
        break;
      case Shape::kHumidity:
        // Falls with the cube of pressure, so at 500 hPa about 12 % of the surface value is left.
        b = 0.018 * std::pow(pressure / 1013.0, 3) * std::pow(c, 4) * (1.0 + 0.2 * season * s);
        // The wave stays within 1.4 either way, so the values stay at or above 0.72 of b and
        // humidity does not turn negative.
        a = 0.2 * b;
        break;
    }
    base[static_cast<std::size_t>(i)] = b;
    amplitude[static_cast<std::size_t>(i)] = a;
  }
  // The wave depends on the column alone, and base and amplitude on the row alone. Computing them
  // apart leaves one multiplication and one addition per point, which matters with thousands of
  // large fields.
  for (int j = 0; j < p.columns; ++j) {
    const double longitude = radians(j * longitude_step(p));
    // Whole numbers of waves, 2 and 5, fit round the circle, so the last column joins the first
    // without a jump.
    wave[static_cast<std::size_t>(j)] =
        std::cos(2 * longitude + phase) + 0.4 * std::sin(5 * longitude - phase);
  }
  const std::uint32_t missing = float_bits(kMissing);
  // Compared as a float, like the surface pressures. A point whose surface pressure equals the
  // level still gets a value, as the test below is strict.
  const float level = static_cast<float>(pressure);
  std::size_t n = 0;
  for (int i = 0; i < p.rows; ++i) {
    const double b = base[static_cast<std::size_t>(i)];
    const double a = amplitude[static_cast<std::size_t>(i)];
    for (int j = 0; j < p.columns; ++j, ++n) {
      words[n] = surface[n] < level
                     ? missing
                     : float_bits(static_cast<float>(b + a * wave[static_cast<std::size_t>(j)]));
    }
  }
}

// Header, lookup and fields go out in one pass, because every position is known from the Layout
// beforehand. Nothing pads the parts, so their order and lengths here must match what make_layout
// counted.
bool write_file(const Layout& layout, const std::string& path) {
  const Preset& p = *layout.preset;
  WordWriter out(path);
  if (out.failed) return false;
  for (std::int32_t word : fixed_header(layout)) out.put(static_cast<std::uint32_t>(word));
  for (std::int64_t k = 0; k < layout.field_count; ++k) {
    for (std::int32_t word : lookup_entry(layout, k)) out.put(static_cast<std::uint32_t>(word));
  }
  // Computed once: it does not change with time, so a level has the same missing points in every
  // month and for every quantity.
  const std::vector<float> surface = surface_pressure(p);
  std::vector<std::uint32_t> field(static_cast<std::size_t>(layout.field_words));
  std::vector<double> base(static_cast<std::size_t>(p.rows));
  std::vector<double> amplitude(static_cast<std::size_t>(p.rows));
  std::vector<double> wave(static_cast<std::size_t>(p.columns));
  // Testing failed here ends the work soon after a write error, rather than computing the
  // remaining fields for nothing.
  for (std::int64_t k = 0; k < layout.field_count && !out.failed; ++k) {
    fill_field(layout, k, surface, field, base, amplitude, wave);
    for (std::uint32_t word : field) out.put(word);
  }
  return out.close();
}

// The forms the model writes, each holding the fields of one of the presets
// above.
enum class Form { ff64, wgdos, pp32 };

// fields must name an entry of kPresets, otherwise layout_of fails and the name is reported as
// unknown. gzip takes effect with pp32 alone; write_preset does not pass it on for the other
// forms.
struct FormPreset {
  const char* name;
  const char* summary;
  const char* fields;  // the preset whose fields it holds
  Form form;
  bool gzip;
};

const FormPreset kFormPresets[] = {
    {"500mb-ff64", "the fields of 500mb in a 64-bit big-endian fields file, unpacked", "500mb",
     Form::ff64, false},
    {"500mb-wgdos", "the fields of 500mb in a 64-bit big-endian fields file, WGDOS-packed", "500mb",
     Form::wgdos, false},
    {"500mb-pp32", "the fields of 500mb in a 32-bit big-endian PP file", "500mb", Form::pp32,
     false},
    {"500mb-pp32-gz", "500mb-pp32, gzipped", "500mb", Form::pp32, true},
    {"2gb-ff64", "the fields of 2gb in a 64-bit big-endian fields file, unpacked", "2gb",
     Form::ff64, false},
    {"2gb-wgdos", "the fields of 2gb in a 64-bit big-endian fields file, WGDOS-packed", "2gb",
     Form::wgdos, false},
    {"2gb-pp32", "the fields of 2gb in a 32-bit big-endian PP file", "2gb", Form::pp32, false},
    {"2gb-pp32-gz", "2gb-pp32, gzipped", "2gb", Form::pp32, true},
};

constexpr std::int32_t kModelFormatVersion = 20;
constexpr std::int32_t kWgdosPacking = 1;  // LBPACK n1

// Precision 2^accuracy of the packed values, by quantity, near what the
// model's packing profiles give: 1/64 of the unit for temperatures, winds
// and heights; humidities, of order 0.01, far finer.
std::int32_t packing_accuracy(Shape shape) {
  // The exponent of a power of two: -6 gives steps of 1/64 = 0.015625, -24 steps of about 6e-8.
  // With the coarser step humidities near 0.01 would nearly all round to the same few values.
  return shape == Shape::kHumidity ? -24 : -6;
}

// Buffered big-endian output to a file or a gzip stream; the first failure
// sticks. A plain file can go back to rewrite what it wrote first.
struct ByteSink {
  // After a successful open exactly one of file and gz is set, and flush, seek and close choose
  // their calls by which it is.
  std::FILE* file = nullptr;
  gzFile gz = nullptr;
  std::vector<unsigned char> buffer = std::vector<unsigned char>(std::size_t{1} << 22);
  std::size_t used = 0;
  bool failed = false;

  ByteSink(const std::string& path, bool gzip) {
    if (gzip) {
      gz = gzopen(path.c_str(), "wb6");
      // zlib takes a new buffer size just before the first write, so this has to follow the open
      // directly.
      if (gz != nullptr) gzbuffer(gz, 1u << 20);
    } else {
      file = std::fopen(path.c_str(), "wb");
    }
    failed = file == nullptr && gz == nullptr;
  }
  ByteSink(const ByteSink&) = delete;
  ByteSink& operator=(const ByteSink&) = delete;
  ~ByteSink() {
    if (file != nullptr) std::fclose(file);
    if (gz != nullptr) gzclose(gz);
  }

  void flush() {
    if (!failed && used > 0) {
      if (gz != nullptr) {
        // used is at most the 4 MiB of the buffer, so it fits both casts. gzwrite returns 0 on an
        // error, which differs from used because used is above 0 here.
        failed = gzwrite(gz, buffer.data(), static_cast<unsigned>(used)) != static_cast<int>(used);
      } else {
        failed = std::fwrite(buffer.data(), 1, used, file) != used;
      }
    }
    used = 0;
  }

  void put(std::uint64_t value, int bytes) {
    // Asks for room for 8 bytes whatever the width, so a 4-byte word may flush slightly early.
    // bytes must not exceed 8.
    if (used + 8 > buffer.size()) flush();
    for (int i = 0; i < bytes; ++i) {
      // The most significant byte goes first: put(0x0102, 4) writes 00 00 01 02.
      buffer[used++] = static_cast<unsigned char>(value >> (8 * (bytes - 1 - i)));
    }
  }
  void put32(std::uint32_t word) { put(word, 4); }
  void put64(std::uint64_t word) { put(word, 8); }

  // Only a plain file can go back.
  bool seek(std::uint64_t offset) {
    // The buffered bytes belong at the old position, so they must be written before the file
    // position moves.
    flush();
    if (file == nullptr || failed) return false;
    failed = fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0;
    return !failed;
  }

  bool close() {
    flush();
    if (file != nullptr && std::fclose(file) != 0) failed = true;
    // gzclose writes the end of the compressed stream, so its result has to count towards success.
    if (gz != nullptr && gzclose(gz) != Z_OK) failed = true;
    file = nullptr;
    gz = nullptr;
    return !failed;
  }
};

// The inverse of float_bits for a word held as a signed integer. Widening a float to a double is
// exact.
double real_of(std::int32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

std::uint64_t double_bits(double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// A 64-bit word of the fields file from a word of the library's form: the
// integers widened, the reals (BULEV on) made doubles.
std::uint64_t wide_word(const std::array<std::int32_t, kLookupEntryWords>& words, int n) {
  // n counts from 1. Integers below are sign-extended through int64_t, so -1 stays -1 in 64 bits
  // instead of becoming 4294967295.
  if (n >= BULEV) return double_bits(real_of(words[static_cast<std::size_t>(n - 1)]));
  return static_cast<std::uint64_t>(std::int64_t{words[static_cast<std::size_t>(n - 1)]});
}

// A 64-bit big-endian fields file: the header and the lookup are written
// last, once the packed fields' places are known; the fields follow each
// other from the data start, each padded to a whole 64-bit word.
bool write_fields_file64(const Layout& layout, bool packed, const std::string& path) {
  const Preset& p = *layout.preset;
  ByteSink out(path, false);
  if (out.failed) return false;
  const std::int64_t lookup_words = layout.field_count * kLookupEntryWords;
  // The same place as data_start_word - 1 in the Layout, but counted in 64-bit words, so the
  // starts set by fixed_header hold for this form as well.
  const std::int64_t data_start = kFixedHeaderWords + lookup_words;  // 0-based
  // Zeros hold the room of the header and the lookup. The final pass after seek(0) must write
  // exactly this many words, or it would run into the first field or leave zeros behind.
  for (std::int64_t w = 0; w < data_start; ++w) out.put64(0);

  const std::vector<float> surface = surface_pressure(p);
  std::vector<std::uint32_t> field(static_cast<std::size_t>(layout.field_words));
  std::vector<float> values(field.size());
  std::vector<double> base(static_cast<std::size_t>(p.rows));
  std::vector<double> amplitude(static_cast<std::size_t>(p.rows));
  std::vector<double> wave(static_cast<std::size_t>(p.columns));
  // Entries are kept until the end, because the length and start of a packed field are known once
  // it has been encoded.
  std::vector<std::array<std::int32_t, kLookupEntryWords>> lookup;
  lookup.reserve(static_cast<std::size_t>(layout.field_count));
  std::int64_t at = data_start;
  for (std::int64_t k = 0; k < layout.field_count && !out.failed; ++k) {
    fill_field(layout, k, surface, field, base, amplitude, wave);
    std::array<std::int32_t, kLookupEntryWords> entry = lookup_entry(layout, k);
    auto set = [&entry](LookupWord w, std::int32_t value) { entry[w - 1] = value; };
    std::int64_t words = layout.field_words;
    if (packed) {
      // field holds bit patterns of floats; the encoder takes floats, so the bytes are copied and
      // not converted.
      std::memcpy(values.data(), field.data(), field.size() * sizeof(float));
      const std::int32_t accuracy =
          packing_accuracy(kQuantities[field_index(layout, k).quantity].shape);
      const std::vector<std::uint32_t> stream =
          fixture::encode_wgdos(p.rows, p.columns, values, accuracy, kMissing);
      // An empty stream is taken as a failure to encode. The file is closed by the destructor and
      // stays behind incomplete.
      if (stream.empty()) return false;
      for (std::uint32_t word : stream) out.put32(word);
      // The stream consists of 32-bit words, and the next field must start on a 64-bit one. A
      // stream of 7 words gets one zero and counts as (7 + 1) / 2 = 4; one of 8 gets none and also
      // counts as 4.
      if (stream.size() % 2 != 0) out.put32(0);
      words = static_cast<std::int64_t>((stream.size() + 1) / 2);
      set(LBPACK, kWgdosPacking);
      // BACC is a real word, so the accuracy is stored as float bits: -6 becomes the bits of
      // -6.0f.
      entry[BACC - 1] = static_cast<std::int32_t>(float_bits(static_cast<float>(accuracy)));
    } else {
      for (std::uint32_t word : field)
        out.put64(double_bits(real_of(static_cast<std::int32_t>(word))));
    }
    set(LBEGIN, static_cast<std::int32_t>(at));
    set(LBLREC, static_cast<std::int32_t>(words));
    set(LBNREC, static_cast<std::int32_t>(words));
    // The entry goes in after its start and lengths are set, since push_back copies it.
    lookup.push_back(entry);
    // Counts the 64-bit words just written, padding included, so the next LBEGIN matches the true
    // position in the file.
    at += words;
  }

  std::vector<std::int32_t> header = fixed_header(layout);
  header[FIXHD_DATA_SET_FORMAT - 1] = kModelFormatVersion;
  // The data's length in 64-bit words, which for packed fields is known just now.
  header[FIXHD_DATA_LENGTH - 1] = static_cast<std::int32_t>(at - data_start);
  if (!out.seek(0)) return false;
  for (std::int32_t word : header) out.put64(static_cast<std::uint64_t>(std::int64_t{word}));
  for (const auto& entry : lookup) {
    for (int n = 1; n <= kLookupEntryWords; ++n) out.put64(wide_word(entry, n));
  }
  return out.close();
}

// A 32-bit big-endian PP file: per field a record of its lookup entry and a
// record of its values, each between 4-byte length markers.
bool write_pp_file32(const Layout& layout, bool gzip, const std::string& path) {
  const Preset& p = *layout.preset;
  ByteSink out(path, gzip);
  if (out.failed) return false;
  const std::vector<float> surface = surface_pressure(p);
  std::vector<std::uint32_t> field(static_cast<std::size_t>(layout.field_words));
  std::vector<double> base(static_cast<std::size_t>(p.rows));
  std::vector<double> amplitude(static_cast<std::size_t>(p.rows));
  std::vector<double> wave(static_cast<std::size_t>(p.columns));
  // The markers give lengths in bytes: a field of 324 x 432 has 559,872.
  const auto entry_bytes = static_cast<std::uint32_t>(kLookupEntryWords * 4);
  const auto data_bytes = static_cast<std::uint32_t>(layout.field_words * 4);
  for (std::int64_t k = 0; k < layout.field_count && !out.failed; ++k) {
    std::array<std::int32_t, kLookupEntryWords> entry = lookup_entry(layout, k);
    // A PP file's fields are where its markers say.
    entry[LBEGIN - 1] = 0;
    entry[LBNREC - 1] = 0;
    out.put32(entry_bytes);
    for (std::int32_t word : entry) out.put32(static_cast<std::uint32_t>(word));
    // The closing marker repeats the opening one, which lets a reader check a record or step
    // backwards over it.
    out.put32(entry_bytes);
    fill_field(layout, k, surface, field, base, amplitude, wave);
    out.put32(data_bytes);
    for (std::uint32_t word : field) out.put32(word);
    out.put32(data_bytes);
  }
  return out.close();
}

// Short names of the forms, as --form prints them.
const char* form_name(const FormPreset& preset) {
  switch (preset.form) {
    case Form::ff64:
      return "ff64";
    case Form::wgdos:
      return "wgdos";
    case Form::pp32:
      return preset.gzip ? "pp32-gz" : "pp32";
  }
  // The switch returns for each enumerator; this line serves a value outside them and keeps the
  // function from ending without a result. A new form needs its own case.
  return "";
}

// The result points into the static table and stays valid for the whole run. Null is not an error
// by itself, as the name may still be one of kPresets.
const FormPreset* find_form_preset(const std::string& name) {
  for (const FormPreset& preset : kFormPresets) {
    if (name == preset.name) return &preset;
  }
  return nullptr;
}

const Preset* find_preset(const std::string& name) {
  for (const Preset& preset : kPresets) {
    if (name == preset.name) return &preset;
  }
  return nullptr;
}

void print_usage(std::FILE* stream) {
  std::fprintf(stream,
               "usage: make_bench_file PRESET OUTPUT_PATH\n       make_bench_file --list\n"
               "       make_bench_file --fields PRESET   (the number of fields it holds)\n"
               "       make_bench_file --form PRESET     (own, ff64, wgdos, pp32 or pp32-gz)\n");
  std::fprintf(stream, "presets:\n");
  for (const Preset& preset : kPresets) {
    std::fprintf(stream, "  %-14s %s\n", preset.name, preset.summary);
  }
  for (const FormPreset& preset : kFormPresets) {
    std::fprintf(stream, "  %-14s %s\n", preset.name, preset.summary);
  }
}

// The layout of the fields of a preset of either table; false for an
// unknown name.
bool layout_of(const std::string& name, Layout& layout, const FormPreset*& form) {
  // form is set in every case, and null stands for the library's own form. This table is searched
  // first, so a name in both tables would mean the one here.
  form = find_form_preset(name);
  // 2gb-wgdos, for example, leads to the fields of 2gb, and a plain 2gb is looked up as it stands.
  const Preset* preset = find_preset(form != nullptr ? form->fields : name);
  if (preset == nullptr) return false;
  layout = make_layout(*preset);
  return true;
}

bool write_preset(const Layout& layout, const FormPreset* form, const std::string& path) {
  // This test must come first, as the lines below read through form.
  if (form == nullptr) return write_file(layout, path);
  if (form->form == Form::pp32) return write_pp_file32(layout, form->gzip, path);
  return write_fields_file64(layout, form->form == Form::wgdos, path);
}

}  // namespace
}  // namespace tv

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--list") {
    for (const tv::Preset& preset : tv::kPresets) std::printf("%s\n", preset.name);
    for (const tv::FormPreset& preset : tv::kFormPresets) std::printf("%s\n", preset.name);
    return 0;
  }
  // --fields and --form each need a preset after them; with any other number of arguments they end
  // at the usage message.
  const bool count_only = argc == 3 && std::string(argv[1]) == "--fields";
  const bool form_only = argc == 3 && std::string(argv[1]) == "--form";
  if (argc != 3) {
    tv::print_usage(stderr);
    return 2;
  }
  // A query has the preset in argv[2]. Otherwise argv[1] is the preset and argv[2] the output
  // path.
  const std::string name = argv[count_only || form_only ? 2 : 1];
  tv::Layout layout;
  const tv::FormPreset* form = nullptr;
  if (!tv::layout_of(name, layout, form)) {
    std::fprintf(stderr, "make_bench_file: unknown preset %s\n", name.c_str());
    tv::print_usage(stderr);
    return 2;
  }
  // Both queries return before anything is opened, so a script can ask about a preset without
  // writing its file.
  if (form_only) {
    std::printf("%s\n", form == nullptr ? "own" : tv::form_name(*form));
    return 0;
  }
  if (count_only) {
    std::printf("%lld\n", static_cast<long long>(layout.field_count));
    return 0;
  }
  // Status 1 means the writing failed, while 2 stands for wrong arguments, so a caller can tell
  // them apart. A partial file is not removed.
  if (!tv::write_preset(layout, form, argv[2])) {
    std::fprintf(stderr, "make_bench_file: could not write %s\n", argv[2]);
    return 1;
  }
  std::printf("%s: %lld fields of %d x %d\n", name.c_str(),
              static_cast<long long>(layout.field_count), layout.preset->rows,
              layout.preset->columns);
  return 0;
}
