// Fuzz target: the whole open of arbitrary bytes as a model-written input
// (form detection, the headers read into the library's own form, the land-sea
// mask) and the delivery of every field's values from them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "decode/field_decoding.h"
#include "form/input_bytes.h"
#include "form/input_form.h"
#include "form/lookup_words.h"
#include "form/model_form.h"
#include "form/own_form.h"
#include "tests/fuzz/fuzz_scratch.h"

namespace {

// Writes the fuzzer's bytes to a scratch file and takes them through opening, form detection,
// header reading, the land mask where one is needed, and delivery of each field. Each stage uses
// what the one before it filled in, and a refusal at any stage ends the run normally with 0. The
// directory and path are kept between runs.
struct Scratch {
  tv::fuzz::ScratchDir scratch_dir;
  std::string input = scratch_dir.file("input");
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Scratch scratch;
  tv::fuzz::write_fuzzed_bytes(scratch.input, data, size);
  tv::InputBytes input;
  if (tv::open_input_bytes(scratch.input, input) != tv::InputOpening::opened) return 0;
  tv::InputForm form;
  if (tv::detect_input_form(input, form) != tv::FormDetection::detected) return 0;
  // The text is not used; the call is made so that describing the form is exercised too.
  tv::describe_input_form(form);
  tv::ModelFile file;
  tv::Refusal refusal;
  if (!tv::read_model_file(input, form, file, refusal)) {
    tv::refusal_line(refusal, scratch.input);
    return 0;
  }
  // Grids too large for the fuzzer's memory limit are the writer's concern.
  auto too_large = [](const tv::StoredField& stored) {
    // Widened before multiplying so that the product cannot overflow 32 bits. The limit is 2^24
    // values, 64 MiB as floats; 4096 x 4096 is just allowed.
    return static_cast<std::int64_t>(stored.rows) * stored.columns > (std::int64_t{1} << 24);
  };
  tv::LandMask mask;
  std::string problem;
  if (file.needs_mask) {
    const bool found = file.mask_entry >= 0;
    const tv::StoredField* stored =
        found ? &file.fields[static_cast<std::size_t>(file.mask_entry)] : nullptr;
    // Called even when no mask field was found, with zero dimensions, so that the refusal path
    // runs as well.
    if (!tv::apply_land_mask(file, found, found ? stored->rows : 0, found ? stored->columns : 0,
                             refusal)) {
      return 0;
    }
    if (too_large(*stored)) return 0;
    tv::FieldDecoding decoding;
    decoding.input = &input;
    decoding.file = &file;
    if (!tv::decode_land_mask(decoding, file.mask_entry, mask, problem)) return 0;
  }
  // A view of the rebuilt header, not a copy, so file must outlive it.
  tv::FileBytes image{reinterpret_cast<const unsigned char*>(file.header_image.data()),
                      file.header_image.size() * 4, file.rewritten_words};
  tv::UmFieldsFile loaded;
  if (!tv::is_valid_um_file(image) ||
      tv::load_fields_file(image, loaded) != tv::LoadStatus::loaded) {
    return 0;
  }
  tv::FieldDecoding decoding;
  decoding.input = &input;
  decoding.file = &file;
  decoding.mask = &mask;
  std::vector<float> buffer;
  // Header words are numbered from 1 and the vector from 0. Loading has already reduced this count
  // to the entries in use.
  const std::int64_t count = loaded.fixed_header[tv::FIXHD_LOOKUP_COUNT - 1];
  for (std::int64_t k = 0; k < count; ++k) {
    if (too_large(file.fields[static_cast<std::size_t>(k)])) continue;
    tv::deliver_entry(decoding, k, buffer, problem);
  }
  return 0;
}
