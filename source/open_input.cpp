// Opening an input by its kind: a merge, a file of any form, or, for the
// exported talvern, the library's own form alone.
#include "source/open_input.h"

#include <optional>

#include "source/merge_source.h"
#include "source/model_form_source.h"
#include "source/own_form_source.h"

namespace tv {

bool open_input(const InputRequest& request, OpenedInput& input) {
  if (request.merge) return open_merge(request, input);
  if (request.paths.empty()) return false;
  if (request.forms == InputForms::own_form) {
    return open_own_form(request.paths.front(), std::nullopt, request.keep_words, input);
  }
  return open_model_form(request, input);
}

}  // namespace tv
