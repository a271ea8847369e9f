// The library's own form as a source: mapped once, loaded and judged with the
// run's line for each refusal, its records made from the entries where the
// mapping holds them, and each field's values given where they lie.
#pragma once

#include <optional>
#include <string>

#include "form/own_form.h"
#include "source/open_input.h"

namespace tv {

// Opens the input at path, or takes mapped, its mapping already made, into
// input. False after the line that says why when the file cannot be opened,
// is not a valid UM file or has packed fields; false without a line when no
// entry is in use.
bool open_own_form(const std::string& path, std::optional<MappedFile> mapped, bool keep_words,
                   OpenedInput& input);

}  // namespace tv
