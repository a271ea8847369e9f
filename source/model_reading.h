// An input in any form the model writes, read as far as every run reads it
// before its side files: opened and detected, its headers read into the
// rewritten narrow form, its land/sea-compressed fields given the shape of
// their land-sea mask, and that form judged by the library's own checks.
// The conversion and talvern info both read their inputs through it, so a
// file gets the same line from either.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "decode/field_decoding.h"
#include "form/input_bytes.h"
#include "form/model_form.h"
#include "form/own_form.h"

namespace tv {

// The file that gives the mask when it is not the input itself.
struct MaskSource {
  InputBytes input;
  ModelFile file;
};

// What a read holds. It refers to itself (the page release to the mapping),
// so it is filled in place and never moved.
struct ModelInput {
  InputBytes bytes;
  ModelFile file;
  // Hands the mapped pages back once they are read, from the first header
  // read on; reset it to stop.
  std::optional<InputPageRelease> page_release;
  std::optional<MaskSource> mask_source;
  LandMask mask;           // when file.needs_mask
  UmFieldsFile rewritten;  // the rewritten form, loaded; no data block

  ModelInput() = default;
  ModelInput(const ModelInput&) = delete;
  ModelInput& operator=(const ModelInput&) = delete;
};

enum class ModelReading {
  refused,   // after the line that says why
  own_form,  // the library's own form with plain words: read by talvern's own
             // run, so nothing past the form's fields is read here
  read,      // the rewritten form is loaded and judged
};

// Reads the input at path into input. land_mask_path, when not null, names
// the file whose land-sea mask expands the land/sea-compressed fields
// (otherwise the input's own). A rewritten form with no entry in use is read.
ModelReading read_model_input(const std::string& path, const char* land_mask_path,
                              ModelInput& input);

}  // namespace tv
