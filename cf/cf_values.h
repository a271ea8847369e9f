// Values of the variables that the CF additions define, held in double
// precision and written through the C interface once the data are out.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class NcDim;
class NcFile;
class NcVar;

namespace tv {

struct CfValues {
  NcVar* variable = nullptr;
  std::vector<double> values;
  std::vector<std::size_t> counts;  // one edge length per dimension
};

using CfPending = std::vector<CfValues>;

// Each variable's values in one put from the origin; the library converts
// them to the variable's type. False when a count does not match the values
// or a put fails.
bool put_cf_values(NcFile& file, const CfPending& pending);

// The fixed dimension of that name, defined with length unless it exists
// (the bounds dimensions that several variables share); nullptr on failure
// or when the existing one has another length.
NcDim* shared_dimension(NcFile& file, const std::string& name, long length);

// Adds names (separated by spaces) to the variable's "coordinates", which
// it starts when the variable has none. False when a netCDF call fails.
bool append_coordinates(NcFile& file, NcVar& variable, const std::string& names);

}  // namespace tv
