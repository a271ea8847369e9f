// Forecast coordinates under the CF option: the forecast reference time and
// the forecast period of every time of an axis whose fields are forecasts.
#pragma once

#include <vector>

#include "cf/cf_time.h"
#include "cf/cf_values.h"
#include "form/model_date.h"
#include "grouping/field_list.h"
#include "source/field_source.h"
#include "writer/axis_collection.h"
#include "writer/group_output.h"

class NcFile;

namespace tv {

// The reference time (minutes on the scale of cf_minutes) and the forecast
// period (hours) of one time, with the period's bounds when the time has
// bounds. valid is false when the fields of the time are no forecasts.
struct CfForecast {
  bool valid = false;
  double reference = 0;
  double period = 0, period_lower = 0, period_upper = 0;
};

// The forecast of a time by the rule its lookup entry gives: the reference
// time is the data time T2 (LBTIM's IB 1) or the end of the period less
// LBFT hours (IB 2 and 3); the period is the time's value (the middle of a
// mean) less the reference, its bounds the time's bounds less it.
CfForecast cf_forecast(const TimeSpec& time, const CfTime& value, const std::int32_t* entry);

// For every time axis with a variable whose every time is a forecast:
// "forecast_reference_time" + n (the units and calendar of a time, the
// largest exact unit) and "forecast_period" + n (hours, with bounds
// "forecast_period" + n + "_bnds" where the time has bounds), each scalar
// when it is the same at every time of the axis and over the time dimension
// otherwise; both named in the coordinates of every variable on the axis.
// The values are queued in pending. False when a netCDF call fails.
bool define_forecast_coordinates(NcFile& file, const std::vector<TimeAxis>& time_axes,
                                 const std::vector<CfTimeKind>& kinds,
                                 const ModelDate& reference_date, const FieldList& field_list,
                                 const GroupOutputs& outputs, const FieldSource& source,
                                 CfPending& pending);

}  // namespace tv
