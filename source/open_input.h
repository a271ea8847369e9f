// An input opened for a conversion: one file of any form, or the many files
// of a merge, read once into its field list and the source that the later
// stages ask for each record's values and words.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "form/model_date.h"
#include "grouping/field_list.h"
#include "source/field_source.h"

namespace tv {

// Which forms a single input may be in: the exported talvern reads the
// library's own form only, with its own lines for a refusal.
enum class InputForms { own_form, any_form };

struct InputRequest {
  std::vector<std::string> paths;  // one input, or the inputs of a merge in order
  bool merge = false;
  InputForms forms = InputForms::any_form;
  // The file whose land-sea mask expands the land/sea-compressed fields;
  // null: each input's own.
  const char* land_mask_path = nullptr;
  // The fields' header words, extra data and level words stay readable for
  // the CF layer; otherwise only their values do.
  bool keep_words = false;
  // The 64-bit reals of the fields that hold them are given as doubles too.
  bool float64 = false;
  // A merge skips an input that cannot be read, after a warning line.
  bool keep_going = false;
  // Called after each input of a merge has been read.
  void (*progress)(void* context, std::size_t done, std::size_t count) = nullptr;
  void* progress_context = nullptr;
};

struct OpenedInput {
  FieldSource source;
  FieldList field_list;
  ModelDate reference_date;
  std::string path;  // as messages name the input: a merge's first input read
  // What the source's context refers to; it goes with the input.
  std::shared_ptr<void> state;
};

// Opens the request's input into input. False after the line that says why
// when it cannot be read, and without a line when no entry is in use.
bool open_input(const InputRequest& request, OpenedInput& input);

}  // namespace tv
