// The true coordinates of whole rotated grids against the transform
// evaluated point by point, every term at every point, as it was before
// the grid took its pole's, rows' and columns' terms once each: the same
// bits at every point, for poles, steps and origins that reach every branch
// (pole longitudes of 0, 180 and beyond a turn, rotated longitudes across
// the wrap and beyond a turn, rows through the rotated poles).
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>

#include "tests/writer/writer_input.h"
#include "writer/true_coordinates.h"

namespace tv {
namespace {

using writer_test::grid;
using writer_test::rotated;

// The transform as one evaluation a point.
float to_float(double x) {
  return static_cast<float>(x);
}

// The trigonometric functions are given their 32-bit arguments widened, so
// that the double-precision functions run: the single-precision ones differ
// in the last place, and near +-1 the arccosine turns that into hundredths of
// a degree.
double wide(float x) {
  return x;
}

// A value two or more turns away is first brought within one turn by the
// exact remainder. For every value whose turns the loops below take exactly
// (below 2^27 degrees in single precision, 2^40 in double) that is the value
// the loops reach, with +0 where they reach 0; for larger ones the loops
// would run for hours. What is left is finished by the loops.
template <typename Real>
Real reduce_turns(Real value) {
  if (!std::isfinite(value) || std::fabs(value) < Real(720)) return value;
  Real rest = std::fmod(value, Real(360));
  if (rest == 0) rest = 0;
  return rest;
}

// Brings a degree value into [0, 360) by whole turns, rounding each step: first
// down while at or above 360, then up while below 0. A value that a turn no
// longer moves (an infinity or a huge number) is left as it is, so the loops
// always end.
float normalise_degrees(float value) {
  value = reduce_turns(value);
  while (value >= 360) {
    const float next = to_float(static_cast<double>(value) - 360.0);
    if (next == value) break;
    value = next;
  }
  while (value < 0) {
    const float next = to_float(static_cast<double>(value) + 360.0);
    if (next == value) break;
    value = next;
  }
  return value;
}

// Wraps a degree value into [0, 360): the sums are kept in double precision
// and rounded once, the upper wrap after the lower one so that a value that
// rounds up to 360 still ends at 0.
float wrap_longitude(float longitude) {
  if (longitude < 0) {
    double x = reduce_turns(static_cast<double>(longitude));
    while (x < 0) {
      const double next = x + 360.0;
      if (next == x) break;
      x = next;
    }
    longitude = to_float(x);
  }
  if (longitude >= 360) {
    double x = reduce_turns(static_cast<double>(longitude));
    while (x >= 360) {
      const double next = x - 360.0;
      if (next == x) break;
      x = next;
    }
    longitude = to_float(x);
  }
  return longitude;
}

float clamp_unit(float x) {
  if (x >= 1) return 1;
  if (x <= -1) return -1;
  return x;
}

TruePosition reference_position(float rotated_latitude, float rotated_longitude,
                                float pole_latitude, float pole_longitude) {
  const double pi = 4.0 * std::atan2(1.0, 1.0);
  const float pi_f = to_float(pi);
  const float two_pi_f = to_float(2.0 * pi_f);
  const float d = to_float(pi / 180.0);

  const float lambda_r_deg = normalise_degrees(rotated_longitude);
  const float lambda_p_deg = normalise_degrees(pole_longitude);

  float lambda_r = to_float(static_cast<double>(lambda_r_deg) * d);
  const float phi_r = to_float(static_cast<double>(rotated_latitude) * d);
  const float lambda_p = to_float(static_cast<double>(lambda_p_deg) * d);
  const float phi_p = to_float(static_cast<double>(pole_latitude) * d);

  const float offset = lambda_p == 0 ? 0.0f : to_float(static_cast<double>(lambda_p) - pi_f);

  const float cos_lambda = to_float(std::cos(wide(lambda_r)));
  const float c = to_float(static_cast<double>(to_float(std::cos(wide(phi_r)))) * cos_lambda);
  const float sin_p = to_float(std::sin(wide(phi_p)));
  const float sin_phi = to_float(std::sin(wide(phi_r)));
  const float cos_p = to_float(std::cos(wide(phi_p)));

  const float a =
      clamp_unit(to_float(static_cast<double>(cos_p) * c + static_cast<double>(sin_phi) * sin_p));
  const float phi_t = to_float(std::asin(wide(a)));

  const double u = -static_cast<double>(cos_p) * sin_phi + static_cast<double>(sin_p) * c;
  const float b = clamp_unit(to_float(u / to_float(std::cos(wide(phi_t)))));
  const float angle = to_float(std::acos(wide(b)));

  while (lambda_r < -pi) {
    const float next = to_float(static_cast<double>(lambda_r) + two_pi_f);
    if (next == lambda_r) break;
    lambda_r = next;
  }
  while (lambda_r > pi) {
    const float next = to_float(static_cast<double>(lambda_r) - two_pi_f);
    if (next == lambda_r) break;
    lambda_r = next;
  }
  const float s = (lambda_r >= 0 && lambda_r <= pi) ? angle : -angle;

  const float sum = to_float(static_cast<double>(s) + offset);
  const float lambda_t = to_float(static_cast<double>(sum) / d);
  const float phi_t_deg = to_float(static_cast<double>(phi_t) / d);
  return {phi_t_deg, wrap_longitude(lambda_t)};
}

std::uint32_t bits(float value) {
  std::uint32_t word;
  std::memcpy(&word, &value, sizeof word);
  return word;
}

struct GridCase {
  const char* name;
  int rows, columns;
  float zeroth_latitude, latitude_step, zeroth_longitude, longitude_step;
  float pole_latitude, pole_longitude;
};

const GridCase kGrids[] = {
    {"limited area, pole (37.5, 177.5)", 432, 720, -24.02f, 0.11f, 336.01f, 0.11f, 37.5f, 177.5f},
    {"rows through both rotated poles", 37, 73, -95, 5, -185, 5, 50, 200},
    {"pole longitude 0, longitudes across the wrap", 25, 91, -12, 1, -45.5f, 1, 90, 0},
    {"pole longitude 180", 20, 40, 0, 0.5f, 350, 0.5f, 90, 180},
    {"pole longitude beyond a turn", 15, 30, -7.5f, 1, 700, 1.5f, 30, -530},
    {"southern pole", 30, 30, -40, 2.5f, 100, 3, -30, 60},
    {"steps of 1/3, rotated meridians on the grid", 61, 121, -10.333333f, 0.333333f, -20.333333f,
     0.333333f, 39.25f, 198},
    {"descending rows", 40, 50, 20, -0.44f, 0, 0.44f, 45, 180},
};

TEST(TrueCoordinatesReference, EveryPointAsTheTransformOfThatPointAlone) {
  for (const GridCase& c : kGrids) {
    OutputGrid output;
    output.grid = rotated(grid(c.rows, c.columns, c.zeroth_latitude, c.latitude_step,
                               c.zeroth_longitude, c.longitude_step),
                          c.pole_latitude, c.pole_longitude);
    const TrueCoordinates truth = fill_true_coordinates(output);
    const GridSpec& g = output.grid;
    ASSERT_EQ(truth.latitudes.size(), static_cast<std::size_t>(c.rows * c.columns)) << c.name;
    std::size_t differing = 0;
    for (int i = 0; i < c.rows; ++i) {
      const float latitude = to_float(static_cast<double>(i + 1) * g.latitude_step +
                                      static_cast<double>(g.zeroth_latitude));
      for (int j = 0; j < c.columns; ++j) {
        const float longitude = to_float(static_cast<double>(j + 1) * g.longitude_step +
                                         static_cast<double>(g.zeroth_longitude));
        const TruePosition expected =
            reference_position(latitude, longitude, g.pole_latitude, g.pole_longitude);
        const std::size_t k = static_cast<std::size_t>(i * c.columns + j);
        if (bits(truth.latitudes[k]) != bits(expected.latitude) ||
            bits(truth.longitudes[k]) != bits(expected.longitude)) {
          if (++differing <= 3) {
            ADD_FAILURE() << c.name << ": row " << i << ", column " << j << ": "
                          << truth.latitudes[k] << ", " << truth.longitudes[k] << " against "
                          << expected.latitude << ", " << expected.longitude;
          }
        }
        // The single-point interface gives the same.
        if ((i * 7 + j) % 97 == 0) {
          const TruePosition single =
              rotated_to_true(latitude, longitude, g.pole_latitude, g.pole_longitude);
          EXPECT_EQ(bits(single.latitude), bits(expected.latitude)) << c.name;
          EXPECT_EQ(bits(single.longitude), bits(expected.longitude)) << c.name;
        }
      }
    }
    EXPECT_EQ(differing, 0u) << c.name;
  }
}

}  // namespace
}  // namespace tv
