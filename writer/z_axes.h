// The vertical axes of the output: dimension, coordinate variable and the
// attributes of the level entry of the metadata file.
#pragma once

#include <cstdint>
#include <vector>

#include "config/variable_metadata.h"
#include "writer/axis_collection.h"
#include "writer/nc_checked.h"

namespace tv {

// Defines "z" + number for every axis, a fixed dimension with one value per
// level, with the text attributes of the level entry for the first level's
// vertical code, and queues its values in pending. An axis whose first
// level has the vertical code without_variable (when given) gets its
// dimension only. False when a netCDF call fails.
bool write_z_axes(NcFile& file, const std::vector<ZAxis>& z_axes, const VariableMetadata& metadata,
                  PendingValues& pending, const std::int32_t* without_variable = nullptr);

}  // namespace tv
