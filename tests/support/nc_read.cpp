// netCDF output read back through the C API.
#include "tests/support/nc_read.h"

#include <stdexcept>

namespace tv::nc_read {

namespace {

// Reads a netCDF file back so that tests can compare its structure, attributes and values. Opening
// records its status instead of throwing, so a test can look at a failed open; after that, the
// queries pass library errors through check, which throws with the name of the step and the
// library's message. Variables are looked up by name on each call, and buffers are sized from a
// length query before data are fetched. The lookups that answer whether something exists return
// false instead of throwing.
void check(int status, const std::string& what) {
  if (status != NC_NOERR) throw std::runtime_error(what + ": " + nc_strerror(status));
}

}  // namespace

NcIn::NcIn(const std::string& path) {
  status_ = nc_open(path.c_str(), NC_NOWRITE, &id_);
}

NcIn::~NcIn() {
  // A failed open leaves no file to close.
  if (ok()) nc_close(id_);
}

int NcIn::format() const {
  int f = 0;
  check(nc_inq_format(id_, &f), "format");
  return f;
}

// Returns the dimension's id, or -1 when the file has no unlimited dimension, which netCDF does
// not treat as an error.
int NcIn::unlimited_dimension() const {
  int d = -1;
  check(nc_inq_unlimdim(id_, &d), "unlimdim");
  return d;
}

std::vector<std::string> NcIn::dimension_names() const {
  int n = 0;
  check(nc_inq_ndims(id_, &n), "ndims");
  std::vector<std::string> names;
  // Ids run from 0, so a name's position in the result is its dimension id.
  for (int i = 0; i < n; ++i) {
    // NC_MAX_NAME leaves out the terminating null, hence the extra byte.
    char name[NC_MAX_NAME + 1];
    check(nc_inq_dimname(id_, i, name), "dimname");
    names.emplace_back(name);
  }
  return names;
}

std::vector<std::string> NcIn::variable_names() const {
  int n = 0;
  check(nc_inq_nvars(id_, &n), "nvars");
  std::vector<std::string> names;
  for (int i = 0; i < n; ++i) {
    char name[NC_MAX_NAME + 1];
    check(nc_inq_varname(id_, i, name), "varname");
    names.emplace_back(name);
  }
  return names;
}

int NcIn::variable_id(const std::string& name) const {
  // NC_GLOBAL lets the attribute methods take an empty name for the attributes of the file itself.
  if (name.empty()) return NC_GLOBAL;
  int v = -1;
  return nc_inq_varid(id_, name.c_str(), &v) == NC_NOERR ? v : -1;
}

bool NcIn::has_variable(const std::string& name) const {
  // NC_GLOBAL is negative, so an empty name does not count as a variable.
  return variable_id(name) >= 0;
}

std::size_t NcIn::dimension_length(const std::string& name) const {
  int d = -1;
  check(nc_inq_dimid(id_, name.c_str(), &d), "dimid " + name);
  std::size_t length = 0;
  check(nc_inq_dimlen(id_, d, &length), "dimlen " + name);
  return length;
}

// Names come in the variable's own order, slowest-varying first; a scalar gives an empty list.
std::vector<std::string> NcIn::variable_dimensions(const std::string& variable) const {
  int v = variable_id(variable);
  int n = 0;
  check(nc_inq_varndims(id_, v, &n), "varndims " + variable);
  std::vector<int> ids(static_cast<std::size_t>(n));
  check(nc_inq_vardimid(id_, v, ids.data()), "vardimid " + variable);
  std::vector<std::string> names;
  for (int d : ids) {
    char name[NC_MAX_NAME + 1];
    check(nc_inq_dimname(id_, d, name), "dimname");
    names.emplace_back(name);
  }
  return names;
}

nc_type NcIn::variable_type(const std::string& variable) const {
  nc_type t = NC_NAT;
  check(nc_inq_vartype(id_, variable_id(variable), &t), "vartype " + variable);
  return t;
}

std::vector<std::string> NcIn::attribute_names(const std::string& variable) const {
  int v = variable_id(variable);
  int n = 0;
  check(nc_inq_varnatts(id_, v, &n), "natts " + variable);
  std::vector<std::string> names;
  for (int i = 0; i < n; ++i) {
    char name[NC_MAX_NAME + 1];
    check(nc_inq_attname(id_, v, i, name), "attname");
    names.emplace_back(name);
  }
  return names;
}

bool NcIn::has_attribute(const std::string& variable, const std::string& name) const {
  nc_type t;
  std::size_t len;
  // Type and length are fetched because the call returns them, then dropped; the status alone is
  // the answer.
  return nc_inq_att(id_, variable_id(variable), name.c_str(), &t, &len) == NC_NOERR;
}

nc_type NcIn::attribute_type(const std::string& variable, const std::string& name) const {
  nc_type t = NC_NAT;
  check(nc_inq_atttype(id_, variable_id(variable), name.c_str(), &t), "atttype " + name);
  return t;
}

std::size_t NcIn::attribute_length(const std::string& variable, const std::string& name) const {
  std::size_t len = 0;
  check(nc_inq_attlen(id_, variable_id(variable), name.c_str(), &len), "attlen " + name);
  return len;
}

std::string NcIn::text_attribute(const std::string& variable, const std::string& name) const {
  // netCDF stores text with a length and no required terminator, so the string is sized first and
  // keeps any null stored in it.
  std::string text(attribute_length(variable, name), '\0');
  check(nc_get_att_text(id_, variable_id(variable), name.c_str(), text.data()), "att " + name);
  return text;
}

std::vector<double> NcIn::numeric_attribute(const std::string& variable,
                                            const std::string& name) const {
  std::vector<double> values(attribute_length(variable, name));
  // The library converts any numeric type to double; a text attribute makes the call fail, and
  // check throws.
  check(nc_get_att_double(id_, variable_id(variable), name.c_str(), values.data()), "att " + name);
  return values;
}

namespace {

// Multiplies the dimension lengths: 2 x 3 x 4 gives 24. A scalar has no dimensions and keeps the
// starting 1, while an unlimited dimension with no records gives 0.
std::size_t element_count(const NcIn& in, const std::string& variable) {
  std::size_t count = 1;
  for (const std::string& d : in.variable_dimensions(variable)) count *= in.dimension_length(d);
  return count;
}

}  // namespace

// Values come as stored, converted to float, with no scale_factor or add_offset applied. A stored
// double outside float's range makes the library report an error, which throws.
std::vector<float> NcIn::floats(const std::string& variable) const {
  std::vector<float> values(element_count(*this, variable));
  check(nc_get_var_float(id_, variable_id(variable), values.data()), "get " + variable);
  return values;
}

std::vector<double> NcIn::doubles(const std::string& variable) const {
  std::vector<double> values(element_count(*this, variable));
  check(nc_get_var_double(id_, variable_id(variable), values.data()), "get " + variable);
  return values;
}

// Conversion to int drops fractions, so real variables are better compared through floats or
// doubles.
std::vector<int> NcIn::ints(const std::string& variable) const {
  std::vector<int> values(element_count(*this, variable));
  check(nc_get_var_int(id_, variable_id(variable), values.data()), "get " + variable);
  return values;
}

}  // namespace tv::nc_read
