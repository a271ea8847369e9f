// The run for every form: the input read as its rewritten narrow form (or
// handed to talvern's own run when it is in the library's own plain form),
// then the steps every run shares, with the decoder as the source of the
// values and, under the CF option, of each field's extra data.
#include "entry/model_conversion.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "decode/field_decoding.h"
#include "entry/run_conversion.h"
#include "form/input_bytes.h"
#include "form/lookup_words.h"
#include "form/model_form.h"
#include "form/own_form.h"
#include "grouping/field_list.h"
#include "source/field_extra_data.h"
#include "source/input_loading.h"
#include "source/model_reading.h"
#include "writer/field_values.h"

namespace tv {

namespace {

void print_line(const std::string& line) {
  std::fputs(line.c_str(), stderr);
}

const float* deliver_record(void* context, const FieldRecord& record, std::vector<float>& buffer,
                            std::string& problem) {
  return deliver_entry(*static_cast<FieldDecoding*>(context), record.entry_index, buffer, problem);
}

bool record_holds_doubles(void* context, const FieldRecord& record) {
  return entry_holds_doubles(*static_cast<FieldDecoding*>(context), record.entry_index);
}

const double* deliver_record_doubles(void* context, const FieldRecord& record,
                                     std::vector<double>& buffer, std::string& problem) {
  return deliver_entry_doubles(*static_cast<FieldDecoding*>(context), record.entry_index, buffer,
                               problem);
}

// The writer's view of the input's words under the CF option: the rewritten
// lookup entries, and each field's extra data read from the input when asked.
struct ModelInputWords {
  const ModelFile* file = nullptr;
  InputBytes* input = nullptr;
  std::vector<std::int32_t> extra;  // the last record's extra data
};

const std::int32_t* rewritten_entry_of(void* context, const FieldRecord& record) {
  const ModelFile& file = *static_cast<const ModelInputWords*>(context)->file;
  if (record.entry_index < 0 || file.header_image.empty()) return nullptr;
  return rewritten_entry(file, record.entry_index);
}

const std::int32_t* extra_data_of(void* context, const FieldRecord& record, std::size_t& count) {
  auto& words = *static_cast<ModelInputWords*>(context);
  count = 0;
  const auto k = static_cast<std::size_t>(record.entry_index);
  if (record.entry_index < 0 || k >= words.file->fields.size()) return nullptr;
  if (!read_field_extra_data(*words.input, words.file->fields[k], words.extra)) return nullptr;
  count = words.extra.size();
  return words.extra.data();
}

}  // namespace

int run_model_conversion(const std::string& input_path, const std::string& output_path,
                         const std::string& xml_path, const std::string& global_attributes_path,
                         PackingMode mode, const talvern_options& options,
                         const WriterOptions& writer_options) {
  const std::string input = input_path;
  ModelInput read;
  switch (read_model_input(input, options.land_mask_path, read)) {
    case ModelReading::refused:
      return 1;
    case ModelReading::own_form:
      read.page_release.reset();
      return run_conversion(input, output_path, xml_path, global_attributes_path, mode,
                            writer_options);
    case ModelReading::read:
      break;
  }
  ModelFile& file = read.file;
  UmFieldsFile& loaded = read.rewritten;
  const ModelDate reference_date = reference_date_of(loaded.fixed_header);
  // No entry in use: nothing to convert, and no message.
  if (fixhd(loaded.fixed_header, FIXHD_LOOKUP_COUNT) <= 0) return 1;

  // The records are made from the rewritten entries where the header image
  // holds them, the loaded copy of the table released first. They hold all
  // the headers say; only where the values lie is kept, and the rewritten
  // lookup entries when the writer asks for them with the extra data.
  const std::vector<std::int32_t> fixed_header = std::move(loaded.fixed_header);
  loaded = UmFieldsFile{};
  const std::vector<std::int32_t>& image = file.header_image;
  const auto lookup_first = std::min<std::size_t>(
      image.size(), static_cast<std::size_t>(std::max(fixhd(image, FIXHD_LOOKUP_START) - 1, 0)));
  FieldList field_list;
  build_field_list(fixed_header, image.data() + lookup_first, image.size() - lookup_first, nullptr,
                   field_list);
  WriterOptions options_with_words = writer_options;
  ModelInputWords input_words{&file, &read.bytes, {}};
  if (writer_options.cf && writer_options.input_words.context == nullptr) {
    options_with_words.input_words = {extra_data_of, rewritten_entry_of, &input_words};
  } else {
    file.header_image = std::vector<std::int32_t>();  // "= {}" keeps the capacity
  }

  FieldDecoding decoding;
  decoding.input = &read.bytes;
  decoding.file = &file;
  decoding.path = input;
  decoding.mask = file.needs_mask ? &read.mask : nullptr;
  decoding.warn = print_line;
  if (options.float64 != 0) {
    options_with_words.doubles = {record_holds_doubles, deliver_record_doubles, &decoding};
  }
  return convert_field_list(input, output_path, xml_path, global_attributes_path, mode, field_list,
                            reference_date, FieldValueSource{deliver_record, &decoding},
                            options_with_words);
}

}  // namespace tv
