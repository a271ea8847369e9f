// Time under the CF option: exact counts of minutes in the calendars the
// conventions define, the kind of each time axis, and the time axes in
// double precision with their bounds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cf/cf_values.h"
#include "form/model_date.h"
#include "grouping/cf_minutes.h"
#include "grouping/field_list.h"
#include "writer/axis_collection.h"
#include "writer/group_output.h"

class NcFile;

namespace tv {

// How a time axis is written: no coordinate at all (fields without dates),
// instants, periods with bounds, or climatological periods.
enum class CfTimeKind { dateless, instant, bounded, climatology };

// The CF name of the calendar that cf_minutes counts in for a time code.
std::string cf_calendar_name(std::int32_t time_code);

// True when every date word of both dates is zero (an ancillary field).
bool is_dateless(const TimeSpec& time);

// A unit of time in minutes, and the largest of days, hours and minutes in
// which every offset (minutes) is whole; a middle between two whole minutes
// is exact in minutes too.
struct CfTimeUnit {
  const char* name;
  double minutes;
};
CfTimeUnit cf_exact_unit(const std::vector<double>& offsets);

// "<unit> since <reference date>" with a four-digit year and no seconds.
std::string cf_time_units(const CfTimeUnit& unit, const ModelDate& reference_date);

// The kind of every axis, from its times and the processing codes of the
// groups on it (outputs: one per group, numbered by collect_time_axes).
std::vector<CfTimeKind> cf_time_kinds(const std::vector<TimeAxis>& time_axes,
                                      const FieldList& field_list, const GroupOutputs& outputs);

// Defines "time" + number for every axis that has dates (axis 0 on the
// record dimension, as without the option; a dateless axis keeps its
// dimension and has no variable), in double precision, with the attributes
// of the default output, a CF calendar, units of days, hours or minutes
// since the reference date in which every value is exact, and bounds
// ("time" + number + "_bnds") for periods. The values are queued in pending.
// False when a netCDF call fails.
bool write_cf_time_axes(NcFile& file, const std::vector<TimeAxis>& time_axes,
                        const std::vector<CfTimeKind>& kinds, const ModelDate& reference_date,
                        CfPending& pending);

}  // namespace tv
