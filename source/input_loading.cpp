// The input as a run takes it, with the run's line for each refusal.
#include "source/input_loading.h"

#include <cstdio>
#include <utility>

#include "form/lookup_words.h"

namespace tv {

std::optional<LoadedInput> load_input(const std::string& path, LookupCopy lookup) {
  std::optional<MappedFile> mapped = map_input_file(path);
  if (!mapped) {
    std::fprintf(stderr, "Error: Input file: %s could not be opened.\n", path.c_str());
    return std::nullopt;
  }
  // Hands the mapping over; load_mapped_input writes the line for whatever refusal follows, so
  // none is added here.
  return load_mapped_input(path, std::move(*mapped), lookup);
}

std::optional<LoadedInput> load_mapped_input(const std::string& path, MappedFile mapped,
                                             LookupCopy lookup) {
  // A view into the mapping, not a copy of the file: mapped has to stay alive while the checks and
  // the loading below use it.
  const FileBytes bytes = mapped.bytes();
  if (!is_valid_um_file(bytes)) {
    std::fprintf(stderr, "Error: Input file: %s is not a valid UM file.\n", path.c_str());
    return std::nullopt;
  }
  LoadedInput input;
  switch (load_fields_file(bytes, input.file, lookup)) {
    case LoadStatus::loaded:
      break;
    // The loading can still refuse a file that passed the first test; both cases give the same
    // line, so the user sees no difference.
    case LoadStatus::not_valid:
      std::fprintf(stderr, "Error: Input file: %s is not a valid UM file.\n", path.c_str());
      return std::nullopt;
    case LoadStatus::packed_fields:
      std::fprintf(stderr, "Error: Input file: %s has packed fields, which cannot be read.\n",
                   path.c_str());
      return std::nullopt;
  }
  // The loaded file points into the mapping, so the two must leave together, and the move must
  // keep the mapped address.
  input.mapped = std::move(mapped);
  return input;
}

// The origin of the output's time axis.
ModelDate reference_date_of(const std::vector<std::int32_t>& fixed_header) {
  // open_merge passes only the words before the lookup table and releases them right afterwards,
  // so nothing beyond the fixed header may be read here and the date must not refer to the vector.
  ModelDate date;
  date.year = fixhd(fixed_header, FIXHD_REF_YEAR);
  date.month = fixhd(fixed_header, FIXHD_REF_MONTH);
  date.day = fixhd(fixed_header, FIXHD_REF_DAY);
  date.hour = fixhd(fixed_header, FIXHD_REF_HOUR);
  date.minute = fixhd(fixed_header, FIXHD_REF_MINUTE);
  date.day_number = fixhd(fixed_header, FIXHD_REF_DAY_NUMBER);
  date.calendar_code = fixhd(fixed_header, FIXHD_CALENDAR);
  return date;
}

}  // namespace tv
