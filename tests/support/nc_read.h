// Reads netCDF output through the netCDF C API, independently of our writer.
#pragma once

#include <netcdf.h>

#include <cstddef>
#include <string>
#include <vector>

namespace tv::nc_read {

// An open netCDF file, closed when the object goes; ok() false when the
// open failed.
class NcIn {
 public:
  explicit NcIn(const std::string& path);
  ~NcIn();
  NcIn(const NcIn&) = delete;
  NcIn& operator=(const NcIn&) = delete;
  bool ok() const { return status_ == NC_NOERR; }
  int id() const { return id_; }

  int format() const;                                // NC_FORMAT_CLASSIC, ...
  int unlimited_dimension() const;                   // dimension id or -1
  std::vector<std::string> dimension_names() const;  // in definition order
  std::vector<std::string> variable_names() const;   // in definition order
  bool has_variable(const std::string& name) const;
  int variable_id(const std::string& name) const;  // -1 when absent; NC_GLOBAL for ""
  std::size_t dimension_length(const std::string& name) const;
  std::vector<std::string> variable_dimensions(const std::string& variable) const;
  nc_type variable_type(const std::string& variable) const;

  // Attribute names of a variable ("" for the global attributes), in order.
  std::vector<std::string> attribute_names(const std::string& variable) const;
  bool has_attribute(const std::string& variable, const std::string& name) const;
  nc_type attribute_type(const std::string& variable, const std::string& name) const;
  std::size_t attribute_length(const std::string& variable, const std::string& name) const;
  std::string text_attribute(const std::string& variable, const std::string& name) const;
  std::vector<double> numeric_attribute(const std::string& variable, const std::string& name) const;

  // The whole variable, converted to float / double / int by the C API.
  std::vector<float> floats(const std::string& variable) const;
  std::vector<double> doubles(const std::string& variable) const;
  std::vector<int> ints(const std::string& variable) const;

 private:
  int id_ = -1;
  int status_ = NC_NOERR;
};

}  // namespace tv::nc_read
