// An input in any form the model writes as a source: read as its rewritten
// narrow form, its records made from the rewritten entries, and each field's
// values decoded from where the input stores them when they are asked for.
#pragma once

#include "source/open_input.h"

namespace tv {

// Opens the single input of request into input; one in the library's own
// plain form is opened as that form, on the mapping already made. False
// after the line that says why when it cannot be read, and without a line
// when no entry is in use.
bool open_model_form(const InputRequest& request, OpenedInput& input);

}  // namespace tv
