// Values of the variables that the CF additions define.
#include "cf/cf_values.h"

#include <netcdf.h>
#include <netcdfcpp.h>

#include "writer/nc_checked.h"

namespace tv {

// Writes queued values and adds shared dimensions and coordinate names to an open netCDF file.
// put_cf_values checks each entry's shape against its variable before writing, and stops at the
// first failure, so the entries before it are already written. The other two functions reuse what
// the file holds: a dimension of the right length, or the text of an attribute.
bool put_cf_values(NcFile& file, const CfPending& pending) {
  for (const CfValues& put : pending) {
    if (put.variable == nullptr ||
        put.counts.size() != static_cast<std::size_t>(put.variable->num_dims())) {
      return false;
    }
    // Starting at 1 makes a variable without dimensions need exactly one value; counts of 3 and 2
    // need six.
    std::size_t total = 1;
    for (std::size_t count : put.counts) total *= count;
    if (total != put.values.size()) return false;
    if (total == 0) continue;
    const std::vector<std::size_t> start(put.counts.size(), 0);
    if (nc_put_vara_double(file.id(), put.variable->id(), start.data(), put.counts.data(),
                           put.values.data()) != NC_NOERR) {
      return false;
    }
  }
  return true;
}

}  // namespace tv

namespace tv {

NcDim* shared_dimension(NcFile& file, const std::string& name, long length) {
  {
    // By default the library ends the program when the name is missing. The block restores the
    // former error handling before the dimension is defined.
    NcError silent(NcError::silent_nonfatal);
    NcDim* existing = file.get_dim(name.c_str());
    if (existing != nullptr) return existing->size() == length ? existing : nullptr;
  }
  return add_fixed_dimension(file, name, length);
}

}  // namespace tv

namespace tv {

bool append_coordinates(NcFile& file, NcVar& variable, const std::string& names) {
  std::size_t length = 0;
  nc_type type = NC_NAT;
  std::string text;
  if (nc_inq_att(file.id(), variable.id(), "coordinates", &type, &length) == NC_NOERR &&
      type == NC_CHAR) {
    text.assign(length, '\0');
    if (length > 0 &&
        nc_get_att_text(file.id(), variable.id(), "coordinates", &text[0]) != NC_NOERR) {
      return false;
    }
  }
  if (!text.empty()) text += ' ';
  text += names;
  return nc_put_att_text(file.id(), variable.id(), "coordinates", text.size(), text.data()) ==
         NC_NOERR;
}

}  // namespace tv
