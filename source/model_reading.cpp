// Reading an input of any form as every run reads it: open and detect it,
// read its headers into the rewritten narrow form, find the land-sea mask
// where a field needs it, and judge the rewritten form exactly as talvern
// judges a file of its own form, each refusal with its line.
#include "source/model_reading.h"

#include <cstdio>

#include "form/input_form.h"
#include "form/lookup_words.h"

namespace tv {

namespace {

bool refuse(const Refusal& refusal, const std::string& path) {
  std::fputs(refusal_line(refusal, path).c_str(), stderr);
  return false;
}

// An input opened, its form detected and its headers read; false after the
// line that says why not. The mapped pages it reads are handed back to the
// system while page_release, which starts once it is mapped, lives.
bool open_model_file(const std::string& path, InputBytes& input, ModelFile& file,
                     std::optional<InputPageRelease>& page_release) {
  switch (open_input_bytes(path, input)) {
    case InputOpening::opened:
      if (input.mapped) page_release.emplace(input.mapped->bytes());
      break;
    case InputOpening::not_openable:
      std::fprintf(stderr, "Error: Input file: %s could not be opened.\n", path.c_str());
      return false;
    case InputOpening::not_gzip:
      return refuse({FormProblem::not_gzip, 0, {}}, path);
  }
  InputForm form;
  switch (detect_input_form(input, form)) {
    case FormDetection::detected:
      break;
    case FormDetection::unknown:
      return refuse(unreadable_input_refusal(input), path);
    case FormDetection::pp_markers_disagree:
      return refuse({FormProblem::markers_disagree, 1, {}}, path);
  }
  Refusal refusal;
  if (!read_model_file(input, form, file, refusal)) return refuse(refusal, path);
  for (const SkippedField& skipped : file.skipped) {
    std::fputs(skipped_field_warning(path, skipped).c_str(), stderr);
  }
  return true;
}

// The library's own form whose entries in use all hold plain words: talvern's
// own run is the identity.
bool is_own_plain_form(const ModelFile& file, InputBytes& input) {
  if (!is_narrow_form(file.form) || file.form.gzipped || !input.mapped) return false;
  UmFieldsFile loaded;
  const FileBytes bytes = input.mapped->bytes();
  if (!is_valid_um_file(bytes)) return false;  // other format versions
  switch (load_fields_file(bytes, loaded)) {
    case LoadStatus::not_valid:
      return true;
    case LoadStatus::packed_fields:
      return false;
    case LoadStatus::loaded:
      break;
  }
  const std::int64_t count = fixhd(loaded.fixed_header, FIXHD_LOOKUP_COUNT);
  const std::int64_t stride = fixhd(loaded.fixed_header, FIXHD_LOOKUP_ENTRY_LENGTH);
  for (std::int64_t k = 0; k < count; ++k) {
    if (int_word(loaded.lookup.data() + k * stride, LBPACK) != 0) return false;
  }
  return true;
}

// The mask that expands the land/sea-compressed fields: the first plain
// land-sea mask field of the mask file when one is given, else of the input.
bool expand_with_mask(const std::string& path, const char* land_mask_path, ModelInput& input) {
  ModelFile& file = input.file;
  if (!file.needs_mask) return true;
  std::string mask_path = path;
  std::optional<InputPageRelease> mask_pages;
  InputBytes* mask_input = &input.bytes;
  const ModelFile* mask_file = &file;
  std::int32_t entry = file.mask_entry;
  if (land_mask_path != nullptr) {
    mask_path = land_mask_path;
    std::optional<MaskSource>& other = input.mask_source;
    other.emplace();
    if (!open_model_file(land_mask_path, other->input, other->file, mask_pages)) return false;
    mask_input = &other->input;
    mask_file = &other->file;
    entry = other->file.mask_entry;
  }
  Refusal refusal;
  const bool found = entry >= 0;
  const StoredField* stored = found ? &mask_file->fields[static_cast<std::size_t>(entry)] : nullptr;
  if (!apply_land_mask(file, found, found ? stored->rows : 0, found ? stored->columns : 0,
                       refusal)) {
    return refuse(refusal, path);
  }
  FieldDecoding decoding;
  decoding.input = mask_input;
  decoding.file = mask_file;
  decoding.path = mask_path;
  std::string problem;
  if (!decode_land_mask(decoding, entry, input.mask, problem)) {
    std::fputs((problem + "\n").c_str(), stderr);
    return false;
  }
  return true;
}

}  // namespace

ModelReading read_model_input(const std::string& path, const char* land_mask_path,
                              ModelInput& input) {
  if (!open_model_file(path, input.bytes, input.file, input.page_release)) {
    return ModelReading::refused;
  }
  if (is_own_plain_form(input.file, input.bytes)) return ModelReading::own_form;
  if (!expand_with_mask(path, land_mask_path, input)) return ModelReading::refused;

  // The rewritten form, judged by the checks of the library's own form.
  const ModelFile& file = input.file;
  FileBytes image;
  image.data = reinterpret_cast<const unsigned char*>(file.header_image.data());
  image.size = file.header_image.size() * sizeof(std::int32_t);
  image.file_words = file.rewritten_words;
  if (!is_valid_um_file(image) || load_fields_file(image, input.rewritten) != LoadStatus::loaded) {
    refuse({FormProblem::not_valid, 0, {}}, path);
    return ModelReading::refused;
  }
  return ModelReading::read;
}

}  // namespace tv
