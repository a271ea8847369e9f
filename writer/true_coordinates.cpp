// True latitudes and longitudes of the points of a rotated-pole grid.
#include "writer/true_coordinates.h"

#include <cmath>
#include <cstddef>
#include <vector>

#include "writer/worker_threads.h"

namespace tv {

namespace {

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

// The terms of the transform that depend on the pole alone, on the rotated
// latitude alone and on the rotated longitude alone: a grid computes each
// once, for itself, each row and each column, and only what mixes them is
// left for every point. Every term is rounded where the whole transform
// rounds it, so the points are those of one evaluation each.
struct PoleTerms {
  float d = 0;  // one degree in radians
  float offset = 0;
  float sin_p = 0;
  float cos_p = 0;
};

struct LatitudeTerms {
  float cos_phi = 0;
  float sin_phi = 0;
};

struct LongitudeTerms {
  float cos_lambda = 0;
  bool eastern = false;  // in [0, pi] once brought into [-pi, pi]
};

// Fewer rows than this a thread are not worth starting it for.
constexpr std::size_t kRowsAPart = 16;

double pi() {
  return 4.0 * std::atan2(1.0, 1.0);
}

float degree() {
  return to_float(pi() / 180.0);
}

PoleTerms pole_terms(float pole_latitude, float pole_longitude) {
  const float pi_f = to_float(pi());
  PoleTerms terms;
  terms.d = degree();
  const float lambda_p_deg = normalise_degrees(pole_longitude);
  const float lambda_p = to_float(static_cast<double>(lambda_p_deg) * terms.d);
  const float phi_p = to_float(static_cast<double>(pole_latitude) * terms.d);
  terms.offset = lambda_p == 0 ? 0.0f : to_float(static_cast<double>(lambda_p) - pi_f);
  terms.sin_p = to_float(std::sin(wide(phi_p)));
  terms.cos_p = to_float(std::cos(wide(phi_p)));
  return terms;
}

LatitudeTerms latitude_terms(float rotated_latitude, float d) {
  const float phi_r = to_float(static_cast<double>(rotated_latitude) * d);
  return {to_float(std::cos(wide(phi_r))), to_float(std::sin(wide(phi_r)))};
}

LongitudeTerms longitude_terms(float rotated_longitude, float d) {
  const double pi_d = pi();
  const float two_pi_f = to_float(2.0 * to_float(pi_d));
  const float lambda_r_deg = normalise_degrees(rotated_longitude);
  float lambda_r = to_float(static_cast<double>(lambda_r_deg) * d);
  LongitudeTerms terms;
  terms.cos_lambda = to_float(std::cos(wide(lambda_r)));
  while (lambda_r < -pi_d) {
    const float next = to_float(static_cast<double>(lambda_r) + two_pi_f);
    if (next == lambda_r) break;
    lambda_r = next;
  }
  while (lambda_r > pi_d) {
    const float next = to_float(static_cast<double>(lambda_r) - two_pi_f);
    if (next == lambda_r) break;
    lambda_r = next;
  }
  terms.eastern = lambda_r >= 0 && lambda_r <= pi_d;
  return terms;
}

TruePosition true_position(const PoleTerms& pole, const LatitudeTerms& row,
                           const LongitudeTerms& column) {
  const float c = to_float(static_cast<double>(row.cos_phi) * column.cos_lambda);
  const float a = clamp_unit(to_float(static_cast<double>(pole.cos_p) * c +
                                      static_cast<double>(row.sin_phi) * pole.sin_p));
  const float phi_t = to_float(std::asin(wide(a)));

  const double u =
      -static_cast<double>(pole.cos_p) * row.sin_phi + static_cast<double>(pole.sin_p) * c;
  const float b = clamp_unit(to_float(u / to_float(std::cos(wide(phi_t)))));
  const float angle = to_float(std::acos(wide(b)));
  const float s = column.eastern ? angle : -angle;

  const float sum = to_float(static_cast<double>(s) + pole.offset);
  const float lambda_t = to_float(static_cast<double>(sum) / pole.d);
  const float phi_t_deg = to_float(static_cast<double>(phi_t) / pole.d);
  return {phi_t_deg, wrap_longitude(lambda_t)};
}

}  // namespace

TruePosition rotated_to_true(float rotated_latitude, float rotated_longitude, float pole_latitude,
                             float pole_longitude) {
  const PoleTerms pole = pole_terms(pole_latitude, pole_longitude);
  return true_position(pole, latitude_terms(rotated_latitude, pole.d),
                       longitude_terms(rotated_longitude, pole.d));
}

TrueCoordinates fill_true_coordinates(OutputGrid& output) {
  if (!output.true_latitudes.empty() && !output.true_longitudes.empty()) {
    return {output.true_latitudes, output.true_longitudes};
  }
  const GridSpec& grid = output.grid;
  const std::size_t rows = grid.row_count > 0 ? static_cast<std::size_t>(grid.row_count) : 0;
  const std::size_t columns =
      grid.column_count > 0 ? static_cast<std::size_t>(grid.column_count) : 0;
  output.true_latitudes.assign(rows * columns, 0.0f);
  output.true_longitudes.assign(rows * columns, 0.0f);
  if (rows == 0 || columns == 0) return {output.true_latitudes, output.true_longitudes};
  const PoleTerms pole = pole_terms(grid.pole_latitude, grid.pole_longitude);
  std::vector<LongitudeTerms> column_terms(columns);
  for (std::size_t j = 0; j < columns; ++j) {
    const float longitude = to_float(static_cast<double>(j + 1) * grid.longitude_step +
                                     static_cast<double>(grid.zeroth_longitude));
    column_terms[j] = longitude_terms(longitude, pole.d);
  }
  // Rows on several threads: each point is its own, so the values do not
  // depend on how the rows are shared.
  for_each_part(rows, worker_threads(0), kRowsAPart, [&](std::size_t first, std::size_t end) {
    for (std::size_t i = first; i < end; ++i) {
      const float latitude = to_float(static_cast<double>(i + 1) * grid.latitude_step +
                                      static_cast<double>(grid.zeroth_latitude));
      const LatitudeTerms row = latitude_terms(latitude, pole.d);
      for (std::size_t j = 0; j < columns; ++j) {
        const TruePosition position = true_position(pole, row, column_terms[j]);
        output.true_latitudes[i * columns + j] = position.latitude;
        output.true_longitudes[i * columns + j] = position.longitude;
      }
    }
  });
  return {output.true_latitudes, output.true_longitudes};
}

}  // namespace tv
