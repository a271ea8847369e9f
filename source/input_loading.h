// The input as a run takes it: mapped, tested and loaded, with the run's line
// on standard error for each way a file is refused.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "form/model_date.h"
#include "form/own_form.h"

namespace tv {

struct LoadedInput {
  MappedFile mapped;  // file.data points into it
  UmFieldsFile file;  // without its data block: see load_data_block
};

// nullopt, after writing the line, when the file cannot be opened, is not a
// valid UM file or has packed fields. lookup says whether the loaded file
// holds a copy of its lookup table.
std::optional<LoadedInput> load_input(const std::string& path,
                                      LookupCopy lookup = LookupCopy::copied);

// The same for a file already mapped.
std::optional<LoadedInput> load_mapped_input(const std::string& path, MappedFile mapped,
                                             LookupCopy lookup);

// The reference date of the run: FIXHD(21) to FIXHD(26), calendar FIXHD(8).
ModelDate reference_date_of(const std::vector<std::int32_t>& fixed_header);

}  // namespace tv
