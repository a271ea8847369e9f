// The horizontal axes of every grid, in the layout of the packing mode, and
// for rotated-pole grids the true coordinates and the grid mapping.
#pragma once

#include <cstdint>
#include <vector>

#include "common/packing_mode.h"
#include "grouping/field_list.h"
#include "writer/group_output.h"
#include "writer/nc_checked.h"

namespace tv {

// A grid is rotated when grid_code / 100 (truncating) is above 0.
bool is_rotated(const GridSpec& grid);

// The latitude of each row, (i + 1) x step + zeroth rounded once.
std::vector<float> grid_latitudes(const GridSpec& grid);

// The longitude of each column, the whole axis moved by a multiple of 360 so
// that the value one step past the last column lies in [0, 360).
std::vector<float> grid_longitudes(const GridSpec& grid);

// Output length of an axis of n input points: n (full), n - 10 (trimmed) or
// (n - 10) / 3 taken unsigned (block). Below 1 or above n the layout does not
// fit the axis.
std::int64_t layout_length(Layout layout, std::int32_t n);

// The input index that output index m shows: m, m + 5 or 3m + 6.
std::int64_t layout_input_index(Layout layout, std::int64_t m);

// Which objects of a rotated grid are written beside its axes and its grid
// mapping: the true coordinates of every point too, or the mapping alone
// (from which readers compute them).
enum class TrueCoordinateArrays { written, left_out };

// Defines, grid by grid in list order, the horizontal objects of each grid in
// the mode's layout and queues their values in pending; fills the rotated
// grids' true coordinates where they are written, which pending borrows.
// False when a layout does not fit a grid or a netCDF call fails. Grids for
// which skip (when given) is true are left to the caller.
bool write_horizontal_axes(NcFile& file, std::vector<OutputGrid>& grids, PackingMode mode,
                           PendingValues& pending, bool (*skip)(const GridSpec&) = nullptr,
                           TrueCoordinateArrays arrays = TrueCoordinateArrays::written);

}  // namespace tv
