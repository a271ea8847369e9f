// Zarr stores as outputs: their URLs for the netCDF library, and their
// removal once replaced or left incomplete.
#include "output/zarr_store.h"

#include <dirent.h>
#include <ftw.h>
#include <limits.h>
#include <netcdf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>

namespace tv {

namespace {

int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
  return std::remove(path) == 0 ? 0 : -1;
}

}  // namespace

std::string zarr_url(const std::string& path) {
  // In a URL, '#' begins the fragment that carries the mode and '?' the query, so a path with
  // either cannot be expressed. The empty string tells the caller so.
  if (path.empty() || path.find_first_of("#?") != std::string::npos) return std::string();
  std::string absolute = path;
  if (path.front() != '/') {
    char directory[PATH_MAX];
    if (getcwd(directory, sizeof directory) == nullptr) return std::string();
    absolute = std::string(directory) + "/" + path;
    // The working directory can bring in the same characters, although the relative path had none.
    if (absolute.find_first_of("#?") != std::string::npos) return std::string();
  }
  return "file://" + absolute + "#mode=nczarr,file";
}

// Meant for one pass over a store: a rewritten description keeps its scalar mark but no longer has
// "[1]", so a second pass returns false. On false, arrays handled earlier stay changed.
bool mark_scalar_arrays(const std::string& path) {
  std::unique_ptr<DIR, int (*)(DIR*)> directory(opendir(path.c_str()), closedir);
  if (directory == nullptr) return false;
  while (const dirent* entry = readdir(directory.get())) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string description = path + "/" + name + "/.zarray";
    std::ifstream in(description, std::ios::binary);
    // Entries that are not arrays, such as plain files or groups, have no .zarray inside and are
    // passed over.
    if (!in) continue;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    if (text.find("\"storage\": \"scalar\"") == std::string::npos) continue;
    for (const char* key : {"\"shape\": [1]", "\"chunks\": [1]"}) {
      const std::size_t at = text.find(key);
      if (at == std::string::npos) return false;
      const std::string k = key;
      // Cuts the three characters "[1]" and appends "[]": the 12 characters of "shape": [1],
      // quotes included, keep their first 9 and become "shape": [].
      text.replace(at, k.size(), k.substr(0, k.size() - 3) + "[]");
    }
    std::ofstream out(description, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) return false;
    // A character is described as a 4-byte "<U1" but stored in 1 byte:
    // stored in 4 (little-endian, as the description says) both read it.
    if (text.find("\"dtype\": \"<U1\"") != std::string::npos) {
      const std::string chunk = path + "/" + name + "/0";
      std::ifstream stored(chunk, std::ios::binary);
      char first = 0;
      if (stored && !stored.get(first)) first = 0;
      stored.close();
      std::ofstream widened(chunk, std::ios::binary | std::ios::trunc);
      // The character goes in the lowest byte: 'A' is stored as 41 00 00 00.
      const char word[4] = {first, 0, 0, 0};
      widened.write(word, sizeof word);
      if (!widened.flush()) return false;
    }
  }
  return true;
}

std::vector<ExactAttribute> exact_real_attributes(int ncid) {
  std::vector<ExactAttribute> attributes;
  int variables = 0;
  if (nc_inq_nvars(ncid, &variables) != NC_NOERR) return attributes;
  // The pass at -1 takes the global attributes, for which the variable name stays empty.
  // Attributes of one variable come out next to each other, which lets write_exact_attributes
  // rewrite each description once.
  for (int v = -1; v < variables; ++v) {
    const int id = v < 0 ? NC_GLOBAL : v;
    char variable[NC_MAX_NAME + 1] = "";
    int count = 0;
    if ((id != NC_GLOBAL && nc_inq_varname(ncid, id, variable) != NC_NOERR) ||
        nc_inq_varnatts(ncid, id, &count) != NC_NOERR) {
      continue;
    }
    for (int a = 0; a < count; ++a) {
      char name[NC_MAX_NAME + 1];
      nc_type type = NC_NAT;
      std::size_t length = 0;
      if (nc_inq_attname(ncid, id, a, name) != NC_NOERR ||
          nc_inq_att(ncid, id, name, &type, &length) != NC_NOERR ||
          (type != NC_FLOAT && type != NC_DOUBLE) || length == 0) {
        continue;
      }
      // Every float is exactly representable as a double, so reading both types as double loses
      // nothing before formatting.
      std::vector<double> values(length);
      if (nc_get_att_double(ncid, id, name, values.data()) != NC_NOERR) continue;
      // A single value is written bare, as 2.5, and several as a list, as [1, 2.5].
      std::string json = length > 1 ? "[" : "";
      for (std::size_t i = 0; i < length; ++i) {
        char text[40];
        // 9 digits give a 32-bit value back exactly, 17 a 64-bit one.
        std::snprintf(text, sizeof text, type == NC_FLOAT ? "%.9g" : "%.17g", values[i]);
        json += (i > 0 ? ", " : "") + std::string(text);
      }
      if (length > 1) json += "]";
      attributes.push_back({variable, name, json});
    }
  }
  return attributes;
}

bool write_exact_attributes(const std::string& path,
                            const std::vector<ExactAttribute>& attributes) {
  std::string current;  // the description being rewritten
  std::string text;
  // Writes back the description held in text; before the first one is loaded there is nothing to
  // save.
  auto save = [&]() {
    if (current.empty()) return true;
    std::ofstream out(current, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out.flush());
  };
  for (const ExactAttribute& attribute : attributes) {
    const std::string description =
        path + (attribute.variable.empty() ? "" : "/" + attribute.variable) + "/.zattrs";
    // A change of variable saves the finished description before the next replaces it in text. The
    // empty variable name leads to the .zattrs at the top of the store.
    if (description != current) {
      if (!save()) return false;
      current = description;
      std::ifstream in(description, std::ios::binary);
      if (!in) return false;
      text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The value after the attribute's key: a number or a bracketed list.
    const std::string key = "\"" + attribute.name + "\": ";
    // The opening quote, closing quote and colon are part of the key, so "scale" does not match
    // inside "scale_factor".
    const std::size_t at = text.find(key);
    if (at == std::string::npos) return false;
    const std::size_t start = at + key.size();
    // A list ends after its bracket, a number before the next comma or brace: in {"a": 0.1, "b":
    // 2} the range for a is just 0.1.
    const std::size_t end = start < text.size() && text[start] == '['
                                ? text.find(']', start) + 1
                                : text.find_first_of(",}", start);
    // Without a closing bracket, npos + 1 wraps to 0, hence the second test.
    if (end == std::string::npos || end == 0) return false;
    text.replace(start, end - start, attribute.json);
  }
  // The loop saves only on a change of description, so the last one is written here.
  return save();
}

bool is_zarr_store(const std::string& path) {
  struct stat status;
  // lstat does not follow links, so a link to a store does not count as one and remove_zarr_store
  // leaves it alone.
  if (lstat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return false;
  return lstat((path + "/.zgroup").c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool remove_zarr_store(const std::string& path) {
  // True here means nothing had to be removed; the path may still exist as something other than a
  // store.
  if (!is_zarr_store(path)) return true;
  return nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS) == 0;
}

}  // namespace tv
