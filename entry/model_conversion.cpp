// The run for every form: open and detect the input, read its headers into
// the rewritten narrow form, find the land-sea mask where a field needs it,
// judge the rewritten form exactly as talvern judges a file of its own form,
// then hand over to the steps every run shares, with the decoder as the
// source of the values.
#include "entry/model_conversion.h"

#include <cstdio>
#include <optional>
#include <vector>

#include "entry/input_loading.h"
#include "entry/run_conversion.h"
#include "grouping/field_list.h"
#include "umfile/field_decoding.h"
#include "umfile/field_values.h"
#include "umfile/fields_file.h"
#include "umfile/input_bytes.h"
#include "umfile/input_form.h"
#include "umfile/lookup_words.h"
#include "umfile/model_file.h"

namespace tv {

namespace {

void print_line(const std::string& line) {
  std::fputs(line.c_str(), stderr);
}

const float* deliver_record(void* context, const FieldRecord& record, std::vector<float>& buffer,
                            std::string& problem) {
  return deliver_entry(*static_cast<FieldDecoding*>(context), record.entry_index, buffer, problem);
}

const std::int32_t* rewritten_entry_of(void* context, const FieldRecord& record) {
  const ModelFile& file = *static_cast<const ModelFile*>(context);
  if (record.entry_index < 0 || file.header_image.empty()) return nullptr;
  return rewritten_entry(file, record.entry_index);
}

const std::int32_t* no_extra_data(void*, const FieldRecord&, std::size_t& count) {
  count = 0;
  return nullptr;
}

bool refuse(const Refusal& refusal, const std::string& path) {
  print_line(refusal_line(refusal, path));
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
      return refuse({FormProblem::not_valid, 0, {}}, path);
    case FormDetection::pp_markers_disagree:
      return refuse({FormProblem::markers_disagree, 1, {}}, path);
  }
  Refusal refusal;
  if (!read_model_file(input, form, file, refusal)) return refuse(refusal, path);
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
struct MaskSource {
  InputBytes input;
  ModelFile file;
  std::int32_t entry = -1;
};

bool expand_with_mask(const std::string& path, ModelFile& file, InputBytes& input,
                      const talvern_options& options, std::optional<MaskSource>& other,
                      LandMask& mask) {
  if (!file.needs_mask) return true;
  std::string mask_path = path;
  std::optional<InputPageRelease> mask_pages;
  InputBytes* mask_input = &input;
  const ModelFile* mask_file = &file;
  std::int32_t entry = file.mask_entry;
  if (options.land_mask_path != nullptr) {
    mask_path = options.land_mask_path;
    other.emplace();
    if (!open_model_file(options.land_mask_path, other->input, other->file, mask_pages)) {
      return false;
    }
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
  if (!decode_land_mask(decoding, entry, mask, problem)) {
    print_line(problem + "\n");
    return false;
  }
  return true;
}

}  // namespace

int run_model_conversion(const std::string& input_path, const std::string& output_path,
                         const std::string& xml_path, const std::string& global_attributes_path,
                         PackingMode mode, const talvern_options& options,
                         const WriterOptions& writer_options) {
  const std::string input = input_path;
  InputBytes bytes;
  ModelFile file;
  std::optional<InputPageRelease> page_release;
  if (!open_model_file(input, bytes, file, page_release)) return 1;
  if (is_own_plain_form(file, bytes)) {
    page_release.reset();
    return run_conversion(input, output_path, xml_path, global_attributes_path, mode,
                          writer_options);
  }

  std::optional<MaskSource> mask_source;
  LandMask mask;
  if (!expand_with_mask(input, file, bytes, options, mask_source, mask)) return 1;

  // The rewritten form, judged by the checks of the library's own form.
  FileBytes image;
  image.data = reinterpret_cast<const unsigned char*>(file.header_image.data());
  image.size = file.header_image.size() * sizeof(std::int32_t);
  image.file_words = file.rewritten_words;
  UmFieldsFile loaded;
  if (!is_valid_um_file(image) || load_fields_file(image, loaded) != LoadStatus::loaded) {
    refuse({FormProblem::not_valid, 0, {}}, input);
    return 1;
  }
  const ModelDate reference_date = reference_date_of(loaded.fixed_header);
  // No entry in use: nothing to convert, and no message.
  if (fixhd(loaded.fixed_header, FIXHD_LOOKUP_COUNT) <= 0) return 1;

  FieldList field_list;
  build_field_list(loaded.fixed_header, loaded.lookup, nullptr, field_list);
  // The records hold all the headers say; only where the values lie is kept,
  // and the rewritten lookup entries when the writer asks for them.
  loaded = UmFieldsFile{};
  WriterOptions options_with_words = writer_options;
  if (writer_options.cf && writer_options.input_words.context == nullptr) {
    // The rewritten form has no extra data.
    options_with_words.input_words = {no_extra_data, rewritten_entry_of, &file};
  } else {
    file.header_image = {};
  }

  FieldDecoding decoding;
  decoding.input = &bytes;
  decoding.file = &file;
  decoding.path = input;
  decoding.mask = file.needs_mask ? &mask : nullptr;
  decoding.warn = print_line;
  return convert_field_list(input, output_path, xml_path, global_attributes_path, mode, field_list,
                            reference_date, FieldValueSource{deliver_record, &decoding},
                            options_with_words);
}

}  // namespace tv
