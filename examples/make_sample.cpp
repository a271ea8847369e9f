// Writes a small but realistic fields file to try the converter on: three
// monthly means (autumn 1978, 360-day calendar) of temperature and
// geopotential height on four pressure levels, pressure at mean sea level and
// soil moisture in four layers (missing over the sea) on a global
// 2.5 x 3.75 degree grid, and 1.5 m temperature and precipitation on a
// rotated-pole regional grid. All fields share one time axis, so every tool
// that reads one time axis per file sees all of them.
#include <cmath>
#include <cstdio>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/fixture_writer.h"

namespace {

using tv::fixture::FixtureEntry;
using tv::fixture::FixtureFile;
using tv::fixture::make_entry;

constexpr float kMissing = -1073741824.0f;
constexpr double kDegree = 3.14159265358979323846 / 180.0;
constexpr int kMonths = 3;  // September, October, November 1978

struct Grid {
  std::int32_t code, rows, columns;
  float zeroth_latitude, latitude_step, zeroth_longitude, longitude_step;
  float pole_latitude, pole_longitude;
  double latitude(int row) const { return zeroth_latitude + (row + 1) * latitude_step; }
  double longitude(int column) const { return zeroth_longitude + (column + 1) * longitude_step; }
};

// Global grid of rows from pole to pole and columns from Greenwich eastward.
const Grid kGlobal{1, 73, 96, -92.5f, 2.5f, -3.75f, 3.75f, 90.0f, 0.0f};
// A European regional grid of 0.44 degrees around the rotated equator.
const Grid kRegional{101, 40, 44, -9.02f, 0.44f, -9.9f, 0.44f, 39.25f, 198.0f};

// Crude continents as discs of latitude and longitude, plus Antarctica.
bool is_land(double latitude, double longitude) {
  struct Disc {
    double latitude, longitude, radius;
  };
  static const Disc kContinents[] = {{50, 20, 22},  {55, 90, 30},   {5, 20, 25},
                                     {45, 260, 25}, {-12, 300, 20}, {-25, 135, 16}};
  if (latitude < -66) return true;
  for (const Disc& d : kContinents) {
    double dlon = std::fmod(std::fabs(longitude - d.longitude), 360.0);
    if (dlon > 180) dlon = 360 - dlon;
    if (std::hypot(latitude - d.latitude, dlon * std::cos(latitude * kDegree)) < d.radius) {
      return true;
    }
  }
  return false;
}

// An entry on grid g whose values come from value(latitude, longitude).
FixtureEntry field_on(const Grid& g, std::int32_t stash_code, std::int32_t field_code,
                      const std::function<float(double, double)>& value) {
  FixtureEntry e = make_entry(g.rows, g.columns, stash_code, field_code);
  e.set(tv::LBCODE, g.code).set(tv::LBUSER7, 1);  // atmosphere
  e.set_real(tv::BZY, g.zeroth_latitude).set_real(tv::BDY, g.latitude_step);
  e.set_real(tv::BZX, g.zeroth_longitude).set_real(tv::BDX, g.longitude_step);
  e.set_real(tv::BPLAT, g.pole_latitude).set_real(tv::BPLON, g.pole_longitude);
  std::vector<float> values;
  values.reserve(static_cast<std::size_t>(g.rows * g.columns));
  for (int i = 0; i < g.rows; ++i) {
    for (int j = 0; j < g.columns; ++j) values.push_back(value(g.latitude(i), g.longitude(j)));
  }
  return e.values(values);
}

// Dates of the monthly mean of month m (0 = September 1978): from the first
// of the month to the first of the next, with 360-day day numbers.
FixtureEntry& monthly_mean(FixtureEntry& e, int m) {
  const int month = 9 + m;
  e.set(tv::LBYR, 1978).set(tv::LBMON, month).set(tv::LBDAT, 1);
  e.set(tv::LBDAY, 30 * (month - 1) + 1);
  e.set(tv::LBYRD, month == 12 ? 1979 : 1978).set(tv::LBMOND, month % 12 + 1).set(tv::LBDATD, 1);
  e.set(tv::LBDAYD, (30 * month) % 360 + 1);
  e.set(tv::LBTIM, 122).set(tv::LBPROC, 128);
  return e;
}

FixtureEntry& level(FixtureEntry& e, std::int32_t vertical_code, float value) {
  e.set(tv::LBVC, vertical_code).set_real(tv::BLEV, value);
  return e;
}

// The month's departure from the September state: the north cools and the
// south warms into November.
double season(int m, double latitude) {
  return -2.5 * m * std::sin(latitude * kDegree);
}

FixtureFile sample_file() {
  FixtureFile file;
  const float pressures[] = {1000, 850, 500, 250};
  const float surface_temperatures[] = {288, 281, 256, 222};
  const float heights[] = {110, 1460, 5570, 10350};
  const float soil_depths[] = {0.05f, 0.225f, 0.675f, 2.0f};
  const float soil_capacity[] = {28, 75, 185, 430};

  for (int m = 0; m < kMonths; ++m) {
    for (int k = 0; k < 4; ++k) {
      FixtureEntry t = field_on(kGlobal, 16203, 16, [&](double lat, double lon) {
        const double s = std::sin(lat * kDegree);
        return static_cast<float>(surface_temperatures[k] - 38 * s * s + season(m, lat) +
                                  2.5 * std::cos(2 * lon * kDegree) * std::cos(lat * kDegree));
      });
      file.add(level(monthly_mean(t, m), 8, pressures[k]));
    }
    for (int k = 0; k < 4; ++k) {
      FixtureEntry z = field_on(kGlobal, 16202, 1, [&](double lat, double lon) {
        const double s = std::sin(lat * kDegree);
        return static_cast<float>(heights[k] * (1.0 - 0.06 * s * s) + 8 * season(m, lat) * k +
                                  40 * std::sin(3 * lon * kDegree) * std::sin(2 * lat * kDegree));
      });
      file.add(level(monthly_mean(z, m), 8, pressures[k]));
    }
    FixtureEntry mslp = field_on(kGlobal, 16222, 8, [&](double lat, double lon) {
      return static_cast<float>(101325 + 1200 * std::cos(3 * lat * kDegree) +
                                600 * std::cos((lon - 30 * m) * kDegree) * std::cos(lat * kDegree));
    });
    file.add(level(monthly_mean(mslp, m), 128, 0));
    for (int k = 0; k < 4; ++k) {
      FixtureEntry soil = field_on(kGlobal, 8223, 122, [&](double lat, double lon) {
        if (!is_land(lat, lon)) return kMissing;
        const double wetness = 0.55 + 0.3 * std::cos(2 * lat * kDegree) + 0.05 * m;
        return static_cast<float>(soil_capacity[k] * wetness);
      });
      file.add(level(monthly_mean(soil, m), 6, soil_depths[k]));
    }
  }

  for (int m = 0; m < kMonths; ++m) {
    FixtureEntry t = field_on(kRegional, 3236, 16, [&](double lat, double lon) {
      return static_cast<float>(284 - 0.6 * lat + season(m, 50) + 1.5 * std::sin(lon * 0.5));
    });
    file.add(level(monthly_mean(t, m), 1, 1.5f));
    FixtureEntry rain = field_on(kRegional, 5216, 90, [&](double lat, double lon) {
      const double bands = 1 + std::sin(0.7 * lat + 0.3 * lon + m);
      return static_cast<float>(2.0e-5 * (0.2 + bands * bands));
    });
    file.add(level(monthly_mean(rain, m), 129, 0));
  }
  return file;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_sample OUTPUT\n");
    return 2;
  }
  try {
    tv::fixture::write_fixture(sample_file(), argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_sample: %s\n", e.what());
    return 1;
  }
  return 0;
}
