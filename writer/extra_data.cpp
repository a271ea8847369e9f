// The coordinate vectors of variable-resolution grids and axis cell edges.
#include "writer/extra_data.h"

#include <cmath>
#include <cstring>

namespace tv {

namespace {

// Decodes a record's extra data into coordinate vectors and builds the centres and cell edges of
// an axis. The parser walks the words block by block, picks each block's destination by its kind
// and reinterprets the bits of each word as a float, widened to double. The axis builders keep no
// state and work only on the vectors passed to them.
double real_of(std::int32_t word) {
  float value;
  std::memcpy(&value, &word, sizeof value);
  return value;
}

std::vector<double>* vector_of(GridVectors& vectors, std::int32_t kind) {
  switch (kind) {
    case 1:
      return &vectors.x;
    case 2:
      return &vectors.y;
    case 3:
      return &vectors.y_domain_lower;
    case 4:
      return &vectors.x_domain_lower;
    case 5:
      return &vectors.y_domain_upper;
    case 6:
      return &vectors.x_domain_upper;
    case 12:
      return &vectors.x_lower;
    case 13:
      return &vectors.x_upper;
    case 14:
      return &vectors.y_lower;
    case 15:
      return &vectors.y_upper;
    default:
      return nullptr;
  }
}

// True when the cells [lower, upper] hold their centres and follow one
// another without gaps or overlaps, in either direction.
bool tiles(const std::vector<double>& centres, const std::vector<double>& lower,
           const std::vector<double>& upper) {
  const std::size_t n = centres.size();
  if (n == 0 || lower.size() != n || upper.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    const double low = std::fmin(lower[i], upper[i]);
    const double high = std::fmax(lower[i], upper[i]);
    // If one edge is NaN, fmin and fmax both return the other, so low equals high and the cell is
    // refused like one of zero width.
    if (!(low < high) || centres[i] < low || centres[i] > high) return false;
    if (i + 1 < n) {
      const double tolerance = 1e-5 * (high - low);
      // Compares the edges as given, not sorted, so a descending axis passes too: 10 to 8, then 8
      // to 6.
      if (!(std::fabs(upper[i] - lower[i + 1]) <= tolerance)) return false;
    }
  }
  return true;
}

}  // namespace

bool parse_extra_data(const std::int32_t* words, std::size_t count, GridVectors& vectors) {
  vectors = GridVectors{};
  std::size_t i = 0;
  while (i < count) {
    const std::int32_t code = words[i++];
    const std::int32_t length = code / 1000;
    const std::int32_t kind = code % 1000;
    // A code of 96001 means 96 values of kind 1. The length must fit the words left before any is
    // read; on failure, vectors from earlier blocks stay filled.
    if (code <= 0 || length <= 0 || static_cast<std::size_t>(length) > count - i) return false;
    std::vector<double>* vector = vector_of(vectors, kind);
    if (vector != nullptr) {
      // A repeated kind replaces the earlier block's values.
      vector->clear();
      for (std::int32_t k = 0; k < length; ++k) vector->push_back(real_of(words[i + k]));
    }
    i += static_cast<std::size_t>(length);
  }
  return true;
}

AxisPoints regular_axis(const std::vector<float>& centres, double step) {
  AxisPoints points;
  for (float centre : centres) {
    points.centres.push_back(centre);
    // A negative step puts lower above upper.
    points.lower.push_back(centre - step / 2);
    points.upper.push_back(centre + step / 2);
  }
  return points;
}

AxisPoints vector_axis(const std::vector<double>& centres, const std::vector<double>& lower,
                       const std::vector<double>& upper) {
  AxisPoints points;
  points.centres = centres;
  if (tiles(centres, lower, upper)) {
    points.lower = lower;
    points.upper = upper;
    return points;
  }
  const std::size_t n = centres.size();
  for (std::size_t i = 0; i < n; ++i) {
    // Centres 0, 1, 3 give edges -0.5, 0.5, 2, 4. A single centre has no spacing, so both its
    // edges equal it.
    const double before = i > 0 ? (centres[i - 1] + centres[i]) / 2
                                : (n > 1 ? centres[0] - (centres[1] - centres[0]) / 2 : centres[0]);
    const double after =
        i + 1 < n ? (centres[i] + centres[i + 1]) / 2
                  : (n > 1 ? centres[i] + (centres[i] - centres[i - 1]) / 2 : centres[i]);
    points.lower.push_back(before);
    points.upper.push_back(after);
  }
  return points;
}

}  // namespace tv
