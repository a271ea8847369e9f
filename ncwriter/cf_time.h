// Time under the CF option: exact counts of minutes in the calendars the
// conventions define, the kind of each time axis, and the time axes in
// double precision with their bounds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "grouping/field_list.h"
#include "ncwriter/axis_collection.h"
#include "ncwriter/cf_values.h"
#include "ncwriter/group_output.h"
#include "umfile/model_date.h"

class NcFile;

namespace tv {

// How a time axis is written: no coordinate at all (fields without dates),
// instants, periods with bounds, or climatological periods.
enum class CfTimeKind { dateless, instant, bounded, climatology };

// Minutes from an origin common to all dates of the calendar of LBTIM's
// calendar digit: 1 (and any digit without a calendar of its own) the
// proleptic Gregorian calendar with its full leap rules, 2 the 360-day and 3
// the 365-day calendar. Months outside 1..12 carry into the years.
std::int64_t cf_minutes(const ModelDate& date, int calendar);

// The CF name of the calendar that cf_minutes counts in for a time code.
std::string cf_calendar_name(std::int32_t time_code);

// True when the processing code holds a time statistic (mean, minimum,
// maximum, variance).
bool is_time_processed(std::int32_t processing_code);

// True when every date word of both dates is zero (an ancillary field).
bool is_dateless(const TimeSpec& time);

// A time's position and the ends of its period, in minutes from the origin
// of cf_minutes; lower == upper when it has no period.
struct CfTime {
  double value = 0;
  double lower = 0;
  double upper = 0;
};

// LBTIM's IB 2 (a mean over [start, end]) or 3 (a climatological period)
// with a time statistic give a period, whose middle is the value; every
// other time is its start.
CfTime cf_time(const TimeSpec& time, bool time_processed);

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
