// A merge as a source: many inputs, in any forms the model writes, read as
// one narrow file whose entries are the entries in use of every input in
// order, each record's values fetched from its own input.
#pragma once

#include "source/open_input.h"

namespace tv {

// Opens the inputs of request into input. The merged form has the fixed
// header, constants and reference date of the first input that can be read;
// an input that cannot be read fails the merge, or with request.keep_going
// is skipped after a warning line. False after the line that says why, and
// without a line when no input has an entry in use.
bool open_merge(const InputRequest& request, OpenedInput& input);

}  // namespace tv
