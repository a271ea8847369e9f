// Checked definitions and writes through the legacy netCDF interface.
#include "writer/nc_checked.h"

#include <algorithm>
#include <cstddef>

namespace tv {

namespace {

// NcFile::add_dim hands back an object even when the definition failed, so
// success is read from the file's dimension count.
NcDim* add_dimension(NcFile& file, const std::string& name, long length, bool unlimited) {
  if (!file.is_valid()) return nullptr;
  const int before = file.num_dims();
  if (before >= NC_MAX_DIMS) return nullptr;
  NcDim* dimension = unlimited ? file.add_dim(name.c_str()) : file.add_dim(name.c_str(), length);
  // A refused definition, such as a duplicate name, leaves the count unchanged, which is how it is
  // told from a new dimension.
  if (dimension == nullptr || file.num_dims() != before + 1) return nullptr;
  return dimension;
}

}  // namespace

NcDim* add_fixed_dimension(NcFile& file, const std::string& name, long length) {
  if (length < 1) return nullptr;
  return add_dimension(file, name, length, false);
}

NcDim* add_record_dimension(NcFile& file, const std::string& name, long length) {
  // The netCDF library's Zarr stores have no unlimited dimension.
  int format = 0;
  int mode = 0;
  // If the inquiry itself fails, the file is treated as one that has an unlimited dimension.
  if (nc_inq_format_extended(file.id(), &format, &mode) == NC_NOERR &&
      format == NC_FORMATX_NCZARR) {
    // Variables over this dimension are not record variables to is_record_variable, so
    // put_fixed_values writes them.
    return add_dimension(file, name, length, false);
  }
  return add_dimension(file, name, 0, true);
}

NcVar* add_variable(NcFile& file, const std::string& name, NcType type,
                    std::initializer_list<const NcDim*> dimensions) {
  // The limit of four matches the size of dims below.
  if (!file.is_valid() || file.num_vars() >= NC_MAX_VARS || dimensions.size() > 4) return nullptr;
  const NcDim* dims[4] = {};
  int count = 0;
  for (const NcDim* dimension : dimensions) {
    // Refusing null here lets callers pass on the result of a dimension helper without checking it
    // first.
    if (dimension == nullptr) return nullptr;
    dims[count++] = dimension;
  }
  return file.add_var(name.c_str(), type, count, dims);
}

bool add_text_attribute(NcVar& variable, const std::string& name, const std::string& text) {
  return variable.add_att(name.c_str(), static_cast<int>(text.size()), text.data());
}

bool add_float_attribute(NcVar& variable, const std::string& name, float value) {
  return variable.add_att(name.c_str(), value);
}

bool put_values(const VariableValues& values) {
  if (values.variable == nullptr) return false;
  // The put reads one edge length per dimension from a bare pointer, so a shorter list would be
  // read past its end.
  if (values.counts.size() != static_cast<std::size_t>(values.variable->num_dims())) return false;
  std::size_t total = 1;
  for (long count : values.counts) {
    if (count < 0) return false;
    total *= static_cast<std::size_t>(count);
  }
  const std::vector<float>& data = values.data();
  // The product of the counts must equal the number of values, or the put would read beyond them:
  // counts 3 and 4 need exactly 12.
  if (total != data.size()) return false;
  // An empty variable counts as written.
  if (total == 0) return true;
  return values.variable->put(data.data(), values.counts.data());
}

namespace {

bool is_record_variable(const NcVar& variable) {
  // A scalar has no first dimension to ask about.
  if (variable.num_dims() < 1) return false;
  const NcDim* first = variable.get_dim(0);
  return first != nullptr && first->is_unlimited();
}

}  // namespace

bool put_fixed_values(const PendingValues& pending) {
  // Variables are laid out in the order they were defined, which is the
  // order of their ids.
  struct Put {
    // Exactly one of values and scalar is set, and the loop that writes picks the kind of put by
    // it.
    int id;
    const VariableValues* values;  // null for a scalar character variable
    NcVar* scalar;
  };
  std::vector<Put> puts;
  for (const VariableValues& values : pending.coordinates) {
    if (values.variable == nullptr) return false;
    if (!is_record_variable(*values.variable)) {
      puts.push_back({values.variable->id(), &values, nullptr});
    }
  }
  for (NcVar* variable : pending.scalar_chars) {
    if (variable == nullptr) return false;
    puts.push_back({variable->id(), nullptr, variable});
  }
  // Coordinates and scalars were collected in two runs and are merged here. If a rotated grid
  // holds ids 0 to 4, its mapping being 4, and a regular one holds 5 and 6, the mapping moves from
  // the end to before 5.
  std::stable_sort(puts.begin(), puts.end(),
                   [](const Put& a, const Put& b) { return a.id < b.id; });
  const char nul = '\0';
  for (const Put& put : puts) {
    if (put.values != nullptr ? !put_values(*put.values) : !put.scalar->put(&nul)) return false;
  }
  return true;
}

bool put_record_values(const PendingValues& pending) {
  for (const VariableValues& values : pending.coordinates) {
    if (values.variable == nullptr) return false;
    // Takes exactly the coordinates that put_fixed_values passes over, so the two calls together
    // write each one once.
    if (is_record_variable(*values.variable) && !put_values(values)) return false;
  }
  return true;
}

}  // namespace tv
