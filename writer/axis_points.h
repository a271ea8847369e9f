// The cell edges of an axis: half a step either side of regular centres, or
// from the edge vectors of a variable-resolution grid's extra data.
#pragma once

#include <vector>

namespace tv {

// The points of one axis of the input grid: centres and cell edges.
struct AxisPoints {
  std::vector<double> centres;
  std::vector<double> lower;
  std::vector<double> upper;
};

// Edges half a step either side of each centre.
AxisPoints regular_axis(const std::vector<float>& centres, double step);

// The given edges when they tile the axis (each cell holds its centre and
// ends where the next begins); otherwise, as real files leave gaps between
// their edge vectors, the mid-points between centres, the ends half the
// neighbouring spacing out.
AxisPoints vector_axis(const std::vector<double>& centres, const std::vector<double>& lower,
                       const std::vector<double>& upper);

}  // namespace tv
