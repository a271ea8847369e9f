// The time axes of the output: dimension, coordinate variable, CF attributes.
#pragma once

#include <string>
#include <vector>

#include "form/model_date.h"
#include "writer/axis_collection.h"
#include "writer/nc_checked.h"

namespace tv {

// "1978-09-01 00:00:00": the year as it is, the other fields in two digits
// (day_number in the seconds place).
std::string date_text(const ModelDate& date);

// The float as a default-state output stream writes it ("%g", 6 digits).
std::string float_text(float x);

// Days from the reference date, each time at the middle of its meaning
// period; both offsets are single precision before the subtraction.
std::vector<float> time_axis_values(const TimeAxis& axis, float reference_offset);

// Defines "time" + number for every axis (axis 0 on the record dimension)
// with its attributes, and queues its values in pending. False when a netCDF
// call fails.
bool write_time_axes(NcFile& file, const std::vector<TimeAxis>& time_axes,
                     const ModelDate& reference_date, PendingValues& pending);

}  // namespace tv
