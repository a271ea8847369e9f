// The run for every form: the input read as its rewritten narrow form (or
// handed to talvern's own run when it is in the library's own plain form),
// then the steps every run shares, with the decoder as the source of the
// values.
#include "entry/model_conversion.h"

#include <cstdio>
#include <vector>

#include "entry/input_loading.h"
#include "entry/model_reading.h"
#include "entry/run_conversion.h"
#include "grouping/field_list.h"
#include "umfile/field_decoding.h"
#include "umfile/field_values.h"
#include "umfile/fields_file.h"
#include "umfile/input_bytes.h"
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
  decoding.input = &read.bytes;
  decoding.file = &file;
  decoding.path = input;
  decoding.mask = file.needs_mask ? &read.mask : nullptr;
  decoding.warn = print_line;
  return convert_field_list(input, output_path, xml_path, global_attributes_path, mode, field_list,
                            reference_date, FieldValueSource{deliver_record, &decoding},
                            options_with_words);
}

}  // namespace tv
