// Cross-sections, time series and other grids whose axes are not latitude
// and longitude, under the CF option: each axis as the quantity the grid
// code names, with values from the regular words or the extra data's
// vectors, and no rotated pole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cf/cf_values.h"
#include "common/packing_mode.h"
#include "form/header_meaning.h"
#include "grouping/field_list.h"
#include "source/field_source.h"
#include "writer/axis_points.h"
#include "writer/group_output.h"

class NcFile;

namespace tv {

// Under the CF option a section's grid carries its grid code negated, so
// that nothing takes it for a rotated grid; the grouping has been done by
// then, and the negated codes keep different sections apart.
bool is_cf_section(const GridSpec& grid);
GridAxesMeaning cf_section_meaning(const GridSpec& grid);

// True when a section's axes hold the fields' times.
bool has_time_axis(const GridAxesMeaning& meaning);

// Marks the records of sections, and takes the single level off a
// section's records whose grid has a vertical axis (the axis holds the
// levels; the header's level is a placeholder). Run before the axes are
// collected.
void apply_cf_sections(FieldList& field_list);

// The names of a section grid's dimensions in the output, once renamed:
// after their quantity and the grid's number.
struct CfSectionNames {
  std::string x;  // along a row
  std::string y;  // along a column
};
CfSectionNames cf_section_names(const GridSpec& grid, std::int32_t grid_number);

// The name of a section's times when they are an auxiliary coordinate of
// their dimension (CF's order of dimensions puts time before a vertical
// axis, and the section's time follows one), else empty.
std::string cf_section_auxiliary_time(const GridSpec& grid, std::int32_t grid_number,
                                      const FieldList& field_list, const GroupOutputs& outputs);

// A dimension to rename once everything that finds it by name is defined.
struct CfRename {
  std::string from;
  std::string to;
};

// The auxiliary coordinates of a section grid that its variables name.
struct CfSectionCoordinates {
  std::int32_t grid_number = -1;
  std::string names;  // separated by spaces
};

// Defines the dimensions ("latitude" + g for the rows, "longitude" + g for
// the columns, as the data variables find them) and the coordinate
// variables, under their final names, of every section grid, in the layout
// of mode; queues the values in pending and the dimensions' renames in
// renames. A site axis whose domains' limits are in the extra data (vectors
// 3 to 6) gets the latitude and longitude of each domain's middle, bounded
// by its limits ("site_latitude" + g, "site_longitude" + g), where the grid
// has no latitude or longitude axis of its own; they are listed in
// coordinates. False when a netCDF call fails or the grid does not fit the
// layout.
bool write_cf_section_axes(NcFile& file, const std::vector<OutputGrid>& grids,
                           const FieldList& field_list, const GroupOutputs& outputs,
                           const FieldSource& source, PackingMode mode, CfPending& pending,
                           std::vector<CfRename>& renames,
                           std::vector<CfSectionCoordinates>& coordinates);

// Names the coordinates in the "coordinates" of every variable on their
// grid; false when a netCDF call fails.
bool name_section_coordinates(NcFile& file, const GroupOutputs& outputs,
                              const std::vector<CfSectionCoordinates>& coordinates);

// Renames the dimensions; false when a rename fails.
bool rename_cf_dimensions(NcFile& file, const std::vector<CfRename>& renames);

}  // namespace tv
