// The CF output's variable names and STASH attributes.
#include "writer/cf_names.h"

#include <netcdf.h>
#include <netcdfcpp.h>

#include <optional>

#include "common/int_to_text.h"
#include "writer/nc_checked.h"

namespace tv {

namespace {

// Names the CF output's data variables and describes them by their STASH code. record_stash_code
// joins a record's code to the sub-model its source reports, and cf_base_name and
// add_cf_stash_attributes both take such a StashCode to look up the tables. The integer attributes
// are always put, while the descriptive texts go only where the variable has none.
constexpr std::int32_t kAtmosphere = 1;

struct Statistic {
  std::int32_t bit;
  const char* suffix;
};

// In the order of the time methods of the cell methods.
constexpr Statistic kStatistics[] = {
    {4096, "_min"},
    {8192, "_max"},
    {65536, "_var"},
    {128, "_mean"},
};

// The null id pointer asks only whether the attribute exists.
bool has_attribute(NcFile& file, NcVar& variable, const char* name) {
  return nc_inq_attid(file.id(), variable.id(), name, nullptr) == NC_NOERR;
}

// netCDF replaces an attribute of the same name, so a text left by the metadata file becomes an
// integer.
bool put_int(NcFile& file, NcVar& variable, const char* name, std::int32_t value) {
  const int v = value;
  return nc_put_att_int(file.id(), variable.id(), name, NC_INT, 1, &v) == NC_NOERR;
}

// Having nothing to add counts as success, so the caller's chain of && goes on to the next
// attribute.
bool add_missing(NcFile& file, NcVar& variable, const char* name, const std::string& text) {
  if (text.empty() || has_attribute(file, variable, name)) return true;
  return add_text_attribute(variable, name, text);
}

}  // namespace

StashCode record_stash_code(const FieldRecord& record, const FieldSource& source) {
  const std::int32_t model = source.sub_model != nullptr
                                 ? source.sub_model(source.context, record.entry_index)
                                 : kAtmosphere;
  return stash_code_of(model, record.stash_code);
}

std::string statistic_suffix(std::int32_t processing_code) {
  std::string suffix;
  for (const Statistic& statistic : kStatistics) {
    // The bits are tested independently: 12288 (4096 + 8192) gives "_min_max".
    if (processing_code & statistic.bit) suffix += statistic.suffix;
  }
  return suffix;
}

std::string cf_base_name(VariableNaming naming, const FieldRecord& record, const StashCode& code) {
  const std::string field = "field" + int_to_text(record.field_code);
  // Returns before the suffix is added, unlike the fallback to the same text below.
  if (naming == VariableNaming::field) return field;
  std::string base = is_valid_stash(code) ? stash_text(code) : field;
  if (naming == VariableNaming::short_name) {
    const std::optional<TableNames> names = find_stash_names(code);
    if (names && !names->short_name.empty()) base = names->short_name;
  }
  return base + statistic_suffix(record.processing_code);
}

// A stash_code of 3236 splits into section 3 and item 236. The first failed write ends the work,
// leaving the attributes already put.
bool add_cf_stash_attributes(NcFile& file, NcVar& variable, const FieldRecord& record,
                             const StashCode& code) {
  // The metadata file's entries give the two numbers as texts; in place, as
  // integers, they read alike in every variable.
  if (!put_int(file, variable, "stash_item", record.stash_code % 1000) ||
      !put_int(file, variable, "stash_section", record.stash_code / 1000)) {
    return false;
  }
  if ((code.model != 0 || record.stash_code != 0) &&
      !add_text_attribute(variable, "um_stash_source", stash_text(code))) {
    return false;
  }
  // One table is consulted, not both: a valid code that the STASH table lacks does not fall back
  // to the field code.
  const std::optional<TableNames> names =
      is_valid_stash(code) ? find_stash_names(code) : find_field_code_names(record.field_code);
  if (!names) return true;
  // The metadata file wins: the table fills in what it leaves out.
  return add_missing(file, variable, "standard_name", names->standard_name) &&
         add_missing(file, variable, "long_name", names->long_name) &&
         add_missing(file, variable, "units", names->units);
}

}  // namespace tv
