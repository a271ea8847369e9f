// Checked definitions and writes through the legacy netCDF interface.
//
// Every helper reports failure as a value. They also keep the legacy
// interface inside its own limits: NcFile holds its dimension and variable
// objects in fixed arrays of NC_MAX_DIMS and NC_MAX_VARS entries, which the
// C library no longer enforces, so a definition beyond them is refused here.
#pragma once

#include <netcdfcpp.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace tv {

// A dimension of fixed length; nullptr when length is below 1 (a length of 0
// would make a second unlimited dimension), at the dimension limit, or when
// the call fails.
NcDim* add_fixed_dimension(NcFile& file, const std::string& name, long length);

// The record (unlimited) dimension; nullptr on failure.
// length: the axis's length, the dimension's fixed length in a Zarr store.
NcDim* add_record_dimension(NcFile& file, const std::string& name, long length);

// A variable over up to four dimensions, in the order given; nullptr at the
// variable limit, for a missing dimension, or when the call fails.
NcVar* add_variable(NcFile& file, const std::string& name, NcType type,
                    std::initializer_list<const NcDim*> dimensions);

// Text attributes hold the characters without a terminating NUL.
bool add_text_attribute(NcVar& variable, const std::string& name, const std::string& text);
bool add_float_attribute(NcVar& variable, const std::string& name, float value);

// The values of one variable of up to two dimensions, row-major, written in
// one put from the origin once the file has left define mode. The values are
// owned, or borrowed from a list that outlives the write.
struct VariableValues {
  NcVar* variable = nullptr;
  std::vector<float> values;
  std::vector<long> counts;  // one edge length per dimension
  const std::vector<float>* borrowed = nullptr;

  const std::vector<float>& data() const { return borrowed != nullptr ? *borrowed : values; }
};

// What the axis writers define in define mode and the writer puts afterwards.
struct PendingValues {
  std::vector<VariableValues> coordinates;
  // Scalar character variables (grid mappings); each receives one '\0'.
  std::vector<NcVar*> scalar_chars;
};

// False when a count does not match the values or a put fails.
bool put_values(const VariableValues& values);

// The pending values of the variables outside the record section, in the
// order the file holds them, so that each put extends the file or lands on
// what is already written.
bool put_fixed_values(const PendingValues& pending);
// The pending values of the record variables. They lie spread over every
// record, so they are written once the records exist: written first, they
// would leave the whole record section as a hole that every later put reads
// back.
bool put_record_values(const PendingValues& pending);

}  // namespace tv
