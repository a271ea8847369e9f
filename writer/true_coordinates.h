// True latitudes and longitudes of the points of a rotated-pole grid.
#pragma once

#include <vector>

#include "grouping/field_list.h"
#include "writer/group_output.h"

namespace tv {

struct TruePosition {
  float latitude = 0;
  float longitude = 0;  // in [0, 360)
};

// One rotated position to a true one, all in degrees; single-precision steps
// with double-precision trigonometry, rounded where the results depend on it.
TruePosition rotated_to_true(float rotated_latitude, float rotated_longitude, float pole_latitude,
                             float pole_longitude);

struct TrueCoordinates {
  const std::vector<float>& latitudes;
  const std::vector<float>& longitudes;
};

// Computes the grid's true_latitudes and true_longitudes (row_count x
// column_count, row-major) unless both are filled already, and returns them.
TrueCoordinates fill_true_coordinates(OutputGrid& output);

}  // namespace tv
