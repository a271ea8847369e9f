// The cell edges of an axis from its centres or from edge vectors.
#include "writer/axis_points.h"

#include <cmath>

namespace tv {

namespace {

// True when the cells [lower, upper] hold their centres and follow one
// another without gaps or overlaps, in either direction.
bool tiles(const std::vector<double>& centres, const std::vector<double>& lower,
           const std::vector<double>& upper) {
  const std::size_t n = centres.size();
  // Vectors of another length cannot tile; rejecting them here also keeps the indexing below in
  // range.
  if (n == 0 || lower.size() != n || upper.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    const double low = std::fmin(lower[i], upper[i]);
    const double high = std::fmax(lower[i], upper[i]);
    // The negated test also rejects a NaN edge: fmin and fmax then both return the other edge, so
    // low equals high.
    if (!(low < high) || centres[i] < low || centres[i] > high) return false;
    if (i + 1 < n) {
      // The allowed gap scales with the cell: one 2 wide may miss its neighbour by 0.00002.
      const double tolerance = 1e-5 * (high - low);
      if (!(std::fabs(upper[i] - lower[i + 1]) <= tolerance)) return false;
    }
  }
  return true;
}

}  // namespace

AxisPoints regular_axis(const std::vector<float>& centres, double step) {
  AxisPoints points;
  for (float centre : centres) {
    points.centres.push_back(centre);
    // A negative step puts lower above upper, so the edges run in the direction of the axis.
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
    // Centres 0, 1, 3 give the cells -0.5 to 0.5, 0.5 to 2 and 2 to 4. A single centre has no
    // spacing to use, so both its edges equal the centre.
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
