// An input in any form the model writes as a source: its values decoded as
// they are asked for, and, when the words are kept, its rewritten lookup
// entries and each field's extra data read from the input when asked for.
#include "source/model_form_source.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "decode/field_decoding.h"
#include "form/lookup_words.h"
#include "form/model_form.h"
#include "grouping/field_records.h"
#include "source/entry_words.h"
#include "source/field_extra_data.h"
#include "source/input_loading.h"
#include "source/model_reading.h"
#include "source/own_form_source.h"

namespace tv {

namespace {

void print_line(const std::string& line) {
  std::fputs(line.c_str(), stderr);
}

struct ModelFormInput {
  ModelInput read;
  // Made after the input it reads, so it goes first.
  FieldDecoding decoding;
  // The last values delivered, handed back when the caller is done with them.
  std::int64_t last_entry = -1;
  const float* last_words = nullptr;
  std::size_t last_bytes = 0;
  std::vector<std::int32_t> extra;  // the last field's extra data
};

const float* decoded_values(void* context, std::int64_t entry, std::vector<float>& buffer,
                            std::string& problem) {
  auto& input = *static_cast<ModelFormInput*>(context);
  const float* words = deliver_entry(input.decoding, entry, buffer, problem);
  input.last_entry = entry;
  input.last_words = words;
  input.last_bytes = 0;
  if (words != nullptr) {
    const StoredField& stored = input.read.file.fields[static_cast<std::size_t>(entry)];
    input.last_bytes = static_cast<std::size_t>(std::max(stored.rows, 0)) *
                       static_cast<std::size_t>(std::max(stored.columns, 0)) * sizeof(float);
  }
  return words;
}

void done_decoded(void* context, std::int64_t entry) {
  auto& input = *static_cast<ModelFormInput*>(context);
  if (entry == input.last_entry) release_input_pages(input.last_words, input.last_bytes);
}

const std::int32_t* rewritten_header(void* context, std::int64_t entry) {
  const ModelFile& file = static_cast<const ModelFormInput*>(context)->read.file;
  if (entry < 0 || file.header_image.empty()) return nullptr;
  return rewritten_entry(file, entry);
}

bool rewritten_level_words(void* context, std::int64_t entry, LevelWords& words) {
  const std::int32_t* header = rewritten_header(context, entry);
  if (header == nullptr) return false;
  words = level_words_of(header);
  return true;
}

std::int32_t rewritten_sub_model(void* context, std::int64_t entry) {
  return sub_model_of(rewritten_header(context, entry));
}

bool stored_grid_vectors(void* context, std::int64_t entry, GridVectors& vectors) {
  auto& input = *static_cast<ModelFormInput*>(context);
  const ModelFile& file = input.read.file;
  if (entry < 0 || static_cast<std::uint64_t>(entry) >= file.fields.size()) return false;
  return read_field_extra_data(input.read.bytes, file.fields[static_cast<std::size_t>(entry)],
                               input.extra) &&
         parse_extra_data(input.extra.data(), input.extra.size(), vectors);
}

bool decoded_holds_doubles(void* context, std::int64_t entry) {
  return entry_holds_doubles(static_cast<ModelFormInput*>(context)->decoding, entry);
}

const double* decoded_doubles(void* context, std::int64_t entry, std::vector<double>& buffer,
                              std::string& problem) {
  return deliver_entry_doubles(static_cast<ModelFormInput*>(context)->decoding, entry, buffer,
                               problem);
}

}  // namespace

bool open_model_form(const InputRequest& request, OpenedInput& input) {
  const std::string& path = request.paths.front();
  auto model = std::make_shared<ModelFormInput>();
  ModelInput& read = model->read;
  switch (read_model_input(path, request.land_mask_path, read)) {
    case ModelReading::refused:
      return false;
    case ModelReading::own_form: {
      // Read as the library's own form, on the same mapping.
      read.page_release.reset();
      std::optional<MappedFile> mapped = std::move(read.bytes.mapped);
      model.reset();
      return open_own_form(path, std::move(mapped), request.keep_words, input);
    }
    case ModelReading::read:
      break;
  }
  ModelFile& file = read.file;
  UmFieldsFile& loaded = read.rewritten;
  input.reference_date = reference_date_of(loaded.fixed_header);
  // No entry in use: nothing to convert, and no message.
  if (fixhd(loaded.fixed_header, FIXHD_LOOKUP_COUNT) <= 0) return false;

  // The records are made from the rewritten entries where the header image
  // holds them, the loaded copy of the table released first. They hold all
  // the headers say; only where the values lie is kept, and the rewritten
  // lookup entries when the words are kept.
  const std::vector<std::int32_t> fixed_header = std::move(loaded.fixed_header);
  loaded = UmFieldsFile{};
  const std::vector<std::int32_t>& image = file.header_image;
  const auto lookup_first = std::min<std::size_t>(
      image.size(), static_cast<std::size_t>(std::max(fixhd(image, FIXHD_LOOKUP_START) - 1, 0)));
  build_field_list(fixed_header, image.data() + lookup_first, image.size() - lookup_first, nullptr,
                   input.field_list);
  if (!request.keep_words) {
    file.header_image = std::vector<std::int32_t>();  // "= {}" keeps the capacity
  }

  FieldDecoding& decoding = model->decoding;
  decoding.input = &read.bytes;
  decoding.file = &file;
  decoding.path = path;
  decoding.mask = file.needs_mask ? &read.mask : nullptr;
  decoding.warn = print_line;

  FieldSource& source = input.source;
  source = FieldSource{};
  source.values = decoded_values;
  source.done = done_decoded;
  if (request.keep_words) {
    source.header = rewritten_header;
    source.level_words = rewritten_level_words;
    source.sub_model = rewritten_sub_model;
    source.grid_vectors = stored_grid_vectors;
  }
  if (request.float64) {
    source.holds_doubles = decoded_holds_doubles;
    source.doubles = decoded_doubles;
  }
  source.context = model.get();
  input.path = path;
  input.state = std::move(model);
  return true;
}

}  // namespace tv
