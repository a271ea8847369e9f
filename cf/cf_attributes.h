// Attributes that the CF option adds: the global ones, cell_methods and
// names of the data variables, and the description of the vertical axes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cf/cf_time.h"
#include "config/variable_metadata.h"
#include "grouping/field_list.h"
#include "source/field_source.h"
#include "writer/axis_collection.h"
#include "writer/group_output.h"
#include "writer/writer_options.h"

class NcFile;

namespace tv {

// The dimension names a variable's cell methods refer to.
struct CellDimensions {
  std::string time;
  std::string z;
  std::string latitude;
  std::string longitude;
  bool single_point = false;  // one row and one column: a zonal mean is an area mean
};

struct CellMethods {
  std::string methods;  // CF cell_methods, empty when no bit has a CF method
  std::string comment;  // the bits without a CF method, as the default output names them
};

// The cell methods of a processing code: zonal or area mean (64), mean over
// the layer (2048) and ensemble mean (131072), then the time statistics
// minimum (4096), maximum (8192), variance (65536) and mean (128), the last
// with "(interval: IA hours)" when LBTIM's IA is above 0. Time statistics
// need a time axis with periods (time_kind bounded or climatology): on
// another they join the comment. A climatology's statistics are "within
// years", followed by "mean over years".
CellMethods cf_cell_methods(std::int32_t processing_code, std::int32_t time_code,
                            CfTimeKind time_kind, const CellDimensions& dimensions);

// "Conventions" = "CF-1.8" in place of the default's, "history" (UTC time of
// the conversion and the command of options, or the library's call) and
// "source" (this program and its version).
bool add_cf_global_attributes(NcFile& file, const WriterOptions& options);

// For every group's variable: cell_methods and comment, the STASH
// attributes of the CF output (add_cf_stash_attributes, the sub-model asked
// of source), and a long_name from the STASH code when neither the
// metadata nor the tables give standard_name or long_name. A variance's
// units become their square ("K" gives "K2"), as CF defines the units of a
// variance.
bool add_cf_variable_attributes(NcFile& file, const FieldList& field_list,
                                const GroupOutputs& outputs,
                                const std::vector<CfTimeKind>& time_kinds,
                                const FieldSource& source = FieldSource());

// For every vertical axis of a level type the format defines: axis, and the
// standard_name, units and positive of the type where the metadata gives
// none; for the others axis and a long_name naming the type. An axis of
// pseudo-levels is no vertical axis: long_name "pseudo_level", units 1; an
// axis of no level has no variable to describe.
bool add_cf_level_attributes(NcFile& file, const std::vector<ZAxis>& z_axes);

}  // namespace tv
