// Zarr stores as outputs: a store is a directory, which the netCDF library
// writes through its NCZarr support when it is named by a file URL.
#pragma once

#include <string>
#include <vector>

namespace tv {

// The URL under which the netCDF library writes a Zarr store at path, in its
// NCZarr form, which Zarr readers read as plain Zarr and the netCDF library
// reads back with its types. "" for a path the URL cannot carry (one with
// '#' or '?') or whose directory cannot be told.
std::string zarr_url(const std::string& path);

// Gives the scalar variables of the complete store at path the empty shape
// that Zarr readers expect of them: the netCDF library describes each as an
// array of one value without dimensions, which they refuse. The library
// itself reads either. False when a description cannot be rewritten.
bool mark_scalar_arrays(const std::string& path);

// The real-valued attributes of the open file ncid as JSON values exact to
// the last bit: the netCDF library describes them in a store with six
// digits, which changes most 32-bit values.
struct ExactAttribute {
  std::string variable;  // "" for the global attributes
  std::string name;
  std::string json;  // a number, or numbers in brackets
};
std::vector<ExactAttribute> exact_real_attributes(int ncid);

// Writes the exact values into the attribute descriptions of the complete
// store at path. False when one cannot be rewritten.
bool write_exact_attributes(const std::string& path, const std::vector<ExactAttribute>& attributes);

// A directory holding a Zarr group: a store that an output may replace.
bool is_zarr_store(const std::string& path);

// Removes the store at path with everything in it, not following links;
// nothing when path is not a store. False when anything stays.
bool remove_zarr_store(const std::string& path);

}  // namespace tv
