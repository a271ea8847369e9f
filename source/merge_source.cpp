// A merge as a source: each input read in turn into its rewritten narrow form (headers
// only, then closed), its entries in use appended to one merged lookup table
// under the first input's fixed header and constants, the merged form judged
// by the checks of the library's own form, and each record's values fetched
// from its own input when they are asked for. A few inputs stay open at a
// time, so any number of inputs is merged in little memory.
#include "source/merge_source.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <set>
#include <utility>

#include "decode/field_decoding.h"
#include "form/input_bytes.h"
#include "form/input_form.h"
#include "form/lookup_words.h"
#include "form/model_form.h"
#include "form/own_form.h"
#include "grouping/field_list.h"
#include "grouping/field_records.h"
#include "source/entry_words.h"
#include "source/field_extra_data.h"
#include "source/input_loading.h"

namespace tv {

namespace {

// Inputs kept open while the output is written. The writer asks for records
// group after group, each group running through the inputs in order, so
// more would rarely be used again before they are closed.
constexpr std::size_t kOpenInputs = 4;

void print_line(const std::string& line) {
  std::fputs(line.c_str(), stderr);
}

// One input as the merge keeps it between reading its headers and writing
// its fields: where each entry's values lie, not its header words.
struct MergeInput {
  std::string path;
  ModelFile file;  // header_image released once its entries are merged
  std::uint64_t size = 0;
  std::int64_t first_entry = 0;   // of the merged entries
  std::set<std::int32_t> warned;  // entries whose anomaly was reported
  // The rewritten lookup entry of each of its entries, kept when the CF
  // layer reads the fields' words: 64 words a field, held input by input
  // so that no table of every input is grown and copied.
  std::vector<std::int32_t> headers;
};

// The land-sea mask of the --land-mask file, read once for every input.
struct SharedMask {
  bool read = false;
  bool found = false;
  std::int32_t rows = 0;
  std::int32_t columns = 0;
  LandMask mask;
};

// ---------------------------------------------------------------------------
// Reading the inputs' headers

// An input opened, its form detected and its headers read; the line that
// says why not otherwise ("" when it was read).
std::string read_input(const std::string& path, InputBytes& bytes, ModelFile& file) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) return unreachable_input_line(path, errno);
  switch (open_input_bytes(path, bytes)) {
    case InputOpening::opened:
      break;
    case InputOpening::not_openable:
      return "Error: Input file: " + path + " could not be opened.\n";
    case InputOpening::not_gzip:
      return refusal_line({FormProblem::not_gzip, 0, {}}, path);
  }
  InputForm form;
  switch (detect_input_form(bytes, form)) {
    case FormDetection::detected:
      break;
    case FormDetection::unknown:
      return refusal_line(unreadable_input_refusal(bytes), path);
    case FormDetection::pp_markers_disagree:
      return refusal_line({FormProblem::markers_disagree, 1, {}}, path);
  }
  Refusal refusal;
  if (!read_model_file(bytes, form, file, refusal)) return refusal_line(refusal, path);
  return {};
}

// The mask file's mask: its shape and its land, read on first use.
std::string read_shared_mask(const std::string& path, SharedMask& shared) {
  shared.read = true;
  InputBytes bytes;
  ModelFile file;
  const std::string line = read_input(path, bytes, file);
  if (!line.empty()) return line;
  if (file.mask_entry < 0) return {};
  const StoredField& stored = file.fields[static_cast<std::size_t>(file.mask_entry)];
  FieldDecoding decoding;
  decoding.input = &bytes;
  decoding.file = &file;
  decoding.path = path;
  std::string problem;
  if (!decode_land_mask(decoding, file.mask_entry, shared.mask, problem)) {
    if (problem.empty() || problem.back() != '\n') problem += '\n';
    return problem;
  }
  shared.found = true;
  shared.rows = stored.rows;
  shared.columns = stored.columns;
  return {};
}

// The land/sea-compressed fields of file given the shape of their mask: the
// mask file's when there is one, else the file's own.
std::string shape_compressed_fields(const std::string& path, ModelFile& file,
                                    const char* land_mask_path, SharedMask& shared) {
  if (!file.needs_mask) return {};
  bool found = false;
  std::int32_t rows = 0;
  std::int32_t columns = 0;
  if (land_mask_path != nullptr) {
    if (!shared.read) {
      const std::string line = read_shared_mask(land_mask_path, shared);
      if (!line.empty()) return line;
    }
    found = shared.found;
    rows = shared.rows;
    columns = shared.columns;
  } else if (file.mask_entry >= 0) {
    const StoredField& mask = file.fields[static_cast<std::size_t>(file.mask_entry)];
    found = true;
    rows = mask.rows;
    columns = mask.columns;
  }
  Refusal refusal;
  if (!apply_land_mask(file, found, rows, columns, refusal)) return refusal_line(refusal, path);
  return {};
}

// The line of the first field whose plainly stored values the input cannot
// hold, as its delivery would give it; "" when all fit. Checked as the
// headers are read, so that a file cut short is known before anything is
// written (packed fields are judged as they are decoded).
std::string check_plain_fields(const std::string& path, const ModelFile& file) {
  for (std::size_t k = 0; k < file.fields.size(); ++k) {
    const StoredField& stored = file.fields[k];
    if (stored.land_sea != 0 || stored.rows < 0 || stored.columns < 0) continue;
    const std::uint64_t points = static_cast<std::uint64_t>(stored.rows) * stored.columns;
    std::uint64_t need = 0;
    switch (stored.encoding) {
      case ValueEncoding::words32:
        need = points * 4;
        break;
      case ValueEncoding::reals64:
      case ValueEncoding::integers64:
        need = points * 8;
        break;
      case ValueEncoding::cray32:
        need = stored.big_endian ? points * 4 : (points + 1) / 2 * 8;
        break;
      default:
        continue;
    }
    if (need > stored.available) {
      return refusal_line({FormProblem::values_short, static_cast<std::int32_t>(k + 1), {}}, path);
    }
  }
  return {};
}

// The checks of the library's own form that the input's part of the merged
// form must pass: the whole rewritten file for the first input, whose header
// and constants lead the merged form, the entries in use for the others.
bool passes_narrow_checks(const ModelFile& file, bool first) {
  if (first) {
    FileBytes image;
    image.data = reinterpret_cast<const unsigned char*>(file.header_image.data());
    image.size = file.header_image.size() * sizeof(std::int32_t);
    image.file_words = file.rewritten_words;
    std::int32_t count = 0;
    return is_valid_um_file(image) && check_fields_file(image, count) == LoadStatus::loaded;
  }
  for (std::size_t k = 0; k < file.fields.size(); ++k) {
    const std::int32_t* entry = rewritten_entry(file, static_cast<std::int64_t>(k));
    if (int_word(entry, LBROW) < 0 || int_word(entry, LBNPT) < 0) return false;
  }
  return true;
}

// The merged form: the first input's fixed header and constants, then the
// entries in use of every input, then their data. Its lookup table is never
// joined: each input's entries are judged and grouped as the input is read,
// and the form keeps only what its checks need of them.
struct MergedForm {
  std::vector<std::int32_t> prefix;  // the words before the lookup table
  std::int64_t entries = 0;
  std::int64_t data_words = 0;  // rows x columns of every entry, summed
  std::int64_t largest = 0;     // the largest rows x columns
  // The entries in use of the merged form are those before the first whose
  // LBFC is negative; each becomes a record.
  bool counting = true;
  std::int32_t in_use = 0;
  // Every entry in use passes the checks that do not depend on where the
  // layout puts it; the largest rows x columns among them.
  bool entries_pass = true;
  std::int64_t largest_in_use = 0;
};

// Appends the entries in use of file to the merged form (the prefix from the
// first input) and their records to the field list; false when the merged
// form would hold more entries than its 32-bit words can count.
bool append_entries(const ModelFile& file, MergedForm& merged, FieldListBuilder& builder) {
  const auto count = static_cast<std::int64_t>(file.fields.size());
  if (merged.prefix.empty()) {
    const std::int32_t lookup_start = fixhd(file.header_image, FIXHD_LOOKUP_START);
    merged.prefix.assign(file.header_image.begin(), file.header_image.begin() + (lookup_start - 1));
  }
  if ((merged.entries + count + 1) * kLookupEntryWords + kFixedHeaderWords >
      std::numeric_limits<std::int32_t>::max()) {
    return false;
  }
  for (std::int64_t k = 0; k < count; ++k) {
    const std::int32_t* entry = rewritten_entry(file, k);
    const std::int64_t points =
        static_cast<std::int64_t>(int_word(entry, LBROW)) * int_word(entry, LBNPT);
    merged.data_words += points;
    merged.largest = std::max(merged.largest, points);
    if (merged.counting && int_word(entry, LBFC) < 0) merged.counting = false;
    if (!merged.counting) continue;
    // Its place judged apart, at the data start of a form long enough.
    std::array<std::int32_t, kLookupEntryWords> placed;
    std::copy(entry, entry + kLookupEntryWords, placed.begin());
    placed[LBEGIN - 1] = 0;
    if (check_lookup_entry(placed.data(), 1, std::numeric_limits<std::int64_t>::max()) !=
        LoadStatus::loaded) {
      merged.entries_pass = false;
    }
    merged.largest_in_use = std::max(merged.largest_in_use, points);
    if (merged.entries_pass) {
      FieldRecord record = make_field_record(entry, nullptr, 0);
      record.entry_index = static_cast<std::int32_t>(merged.entries + k);
      builder.add(record);
    }
    ++merged.in_use;
  }
  merged.entries += count;
  return true;
}

// The layout words of the merged form: the lookup table after the prefix,
// the data after it, each field's place in it. Data beyond the reach of
// 32-bit word addresses cannot be laid out in a narrow file; the fields are
// then all placed at the data start, which judges everything but their
// places (each input's own layout was judged as it was read). True when the
// laid-out form passes the checks of the library's own form: those of its
// header on the prefix, and of the entries in use, at the places the layout
// gives them, which their checks as they were appended decide but for a
// field too large for the words of the form when all lie at the data start.
bool lay_out_merged(MergedForm& merged) {
  std::vector<std::int32_t>& prefix = merged.prefix;
  if (prefix.size() < static_cast<std::size_t>(kFixedHeaderWords)) return false;
  const auto prefix_words = static_cast<std::int64_t>(prefix.size());
  const std::int64_t data_first = prefix_words + merged.entries * kLookupEntryWords;
  const bool addressable =
      data_first + merged.data_words <= std::numeric_limits<std::int32_t>::max();
  prefix[FIXHD_LOOKUP_START - 1] = static_cast<std::int32_t>(prefix_words + 1);
  prefix[FIXHD_LOOKUP_ENTRY_LENGTH - 1] = kLookupEntryWords;
  prefix[FIXHD_LOOKUP_COUNT - 1] = static_cast<std::int32_t>(merged.entries);
  prefix[FIXHD_DATA_START - 1] = static_cast<std::int32_t>(data_first + 1);
  const std::int64_t data_words = addressable ? merged.data_words : merged.largest;
  const std::int32_t counted_data = static_cast<std::int32_t>(
      std::min<std::int64_t>(data_words, std::numeric_limits<std::int32_t>::max()));
  prefix[FIXHD_DATA_START + 1 - 1] = counted_data;

  FileBytes image;
  image.data = reinterpret_cast<const unsigned char*>(prefix.data());
  image.size = prefix.size() * sizeof(std::int32_t);
  image.file_words = data_first + counted_data;
  if (check_fields_file_header(image) != LoadStatus::loaded) return false;
  if (!merged.entries_pass) return false;
  // All at the data start, a field ends inside the form only if its words
  // are as many as the form's 32-bit word count of data can say.
  return addressable || merged.largest_in_use <= std::numeric_limits<std::int32_t>::max();
}

// The warning that an input is skipped: its line, without the word "Error".
std::string skipping_warning(const std::string& path, std::string line) {
  if (!line.empty() && line.back() == '\n') line.pop_back();
  const std::string error = "Error: ";
  if (line.compare(0, error.size(), error) == 0) line.erase(0, error.size());
  return "talvern: warning: skipping " + path + ": " + line + "\n";
}

// ---------------------------------------------------------------------------
// Writing: the records' values from their inputs

// An input opened again for its values, with the decoder of its fields.
struct OpenInput {
  std::size_t input = 0;
  std::uint64_t last_use = 0;
  InputBytes bytes;
  LandMask own_mask;
  std::optional<FieldDecoding> decoding;
};

struct MergedValues {
  std::vector<MergeInput>* inputs = nullptr;
  const SharedMask* shared_mask = nullptr;
  std::array<OpenInput, kOpenInputs> open;
  std::uint64_t clock = 0;
  std::vector<std::int32_t> extra;  // the last extra data read
  // The mapped bytes of the last record delivered, handed back to the
  // system at the next delivery, when the writer is done with them.
  const unsigned char* read_first = nullptr;
  std::size_t read_bytes = 0;
};

void hand_back_read_pages(MergedValues& merged) {
  if (merged.read_first == nullptr) return;
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto first = reinterpret_cast<std::uintptr_t>(merged.read_first) / page * page;
  const auto end = reinterpret_cast<std::uintptr_t>(merged.read_first) + merged.read_bytes;
  // Read-only and private: the pages are read again from the file if needed.
  madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED);
  merged.read_first = nullptr;
  merged.read_bytes = 0;
}

void close_input(MergedValues& merged, OpenInput& open) {
  if (!open.decoding) return;
  MergeInput& input = (*merged.inputs)[open.input];
  input.warned = std::move(open.decoding->warned);
  if (merged.read_first != nullptr && open.bytes.mapped) {
    const FileBytes mapping = open.bytes.mapped->bytes();
    if (merged.read_first >= mapping.data && merged.read_first < mapping.data + mapping.size) {
      merged.read_first = nullptr;
      merged.read_bytes = 0;
    }
  }
  open.decoding.reset();
  open.bytes = InputBytes{};
  open.own_mask = LandMask{};
}

// The open input of index, opened in place of the least recently used one
// when it is not open; nullptr with problem set when it cannot be.
OpenInput* input_for_values(MergedValues& merged, std::size_t index, std::string& problem) {
  OpenInput* slot = nullptr;
  for (OpenInput& open : merged.open) {
    if (open.decoding && open.input == index) {
      open.last_use = ++merged.clock;
      return &open;
    }
  }
  for (OpenInput& open : merged.open) {
    if (slot == nullptr || !open.decoding || (slot->decoding && open.last_use < slot->last_use)) {
      slot = &open;
    }
  }
  close_input(merged, *slot);
  MergeInput& input = (*merged.inputs)[index];
  if (open_input_bytes(input.path, slot->bytes) != InputOpening::opened) {
    problem = "Error: Input file: " + input.path + " could not be opened.\n";
    return nullptr;
  }
  if (slot->bytes.size() != input.size) {
    slot->bytes = InputBytes{};
    problem = "Error: Input file: " + input.path + " changed while it was merged.\n";
    return nullptr;
  }
  FieldDecoding& decoding = slot->decoding.emplace();
  decoding.input = &slot->bytes;
  decoding.file = &input.file;
  decoding.path = input.path;
  decoding.warn = print_line;
  decoding.warned = std::move(input.warned);
  if (input.file.needs_mask) {
    if (merged.shared_mask->read) {
      decoding.mask = &merged.shared_mask->mask;
    } else {
      if (!decode_land_mask(decoding, input.file.mask_entry, slot->own_mask, problem)) {
        close_input(merged, *slot);
        return nullptr;
      }
      decoding.mask = &slot->own_mask;
    }
  }
  slot->input = index;
  slot->last_use = ++merged.clock;
  return slot;
}

// The index of the input whose entries include the entry: the last to
// start at or before it; inputs.size() for none.
std::size_t input_of(const std::vector<MergeInput>& inputs, std::int64_t entry) {
  const auto after = std::upper_bound(
      inputs.begin(), inputs.end(), entry,
      [](std::int64_t e, const MergeInput& input) { return e < input.first_entry; });
  if (entry < 0 || after == inputs.begin()) return inputs.size();
  return static_cast<std::size_t>(after - inputs.begin() - 1);
}

const std::int32_t* merged_header(void* context, std::int64_t entry) {
  const std::vector<MergeInput>& inputs = *static_cast<MergedValues*>(context)->inputs;
  const std::size_t index = input_of(inputs, entry);
  if (index == inputs.size()) return nullptr;
  const std::vector<std::int32_t>& headers = inputs[index].headers;
  const std::int64_t k = entry - inputs[index].first_entry;
  if (k < 0 || static_cast<std::uint64_t>(k) >= headers.size() / kLookupEntryWords) return nullptr;
  return headers.data() + static_cast<std::size_t>(k) * kLookupEntryWords;
}

bool merged_level_words(void* context, std::int64_t entry, LevelWords& words) {
  const std::int32_t* header = merged_header(context, entry);
  if (header == nullptr) return false;
  words = level_words_of(header);
  return true;
}

std::int32_t merged_sub_model(void* context, std::int64_t entry) {
  const std::int32_t* header = merged_header(context, entry);
  return header != nullptr ? int_word(header, LBUSER7) : 0;
}

// The vectors of a field's extra data, read from its input, opened again
// among the few kept open; a field without extra data opens nothing.
bool merged_grid_vectors(void* context, std::int64_t entry, GridVectors& vectors) {
  MergedValues& merged = *static_cast<MergedValues*>(context);
  const std::vector<MergeInput>& inputs = *merged.inputs;
  const std::size_t index = input_of(inputs, entry);
  if (index == inputs.size()) return false;
  const std::int64_t k = entry - inputs[index].first_entry;
  if (k < 0 || static_cast<std::size_t>(k) >= inputs[index].file.fields.size()) return false;
  const StoredField& stored = inputs[index].file.fields[static_cast<std::size_t>(k)];
  if (stored.extra_words <= 0 || stored.land_sea != 0) return false;
  std::string problem;
  OpenInput* open = input_for_values(merged, index, problem);
  if (open == nullptr) return false;
  return read_field_extra_data(open->bytes, stored, merged.extra) &&
         parse_extra_data(merged.extra.data(), merged.extra.size(), vectors);
}

bool merged_holds_doubles(void* context, std::int64_t entry) {
  const std::vector<MergeInput>& inputs = *static_cast<MergedValues*>(context)->inputs;
  const std::size_t index = input_of(inputs, entry);
  if (index == inputs.size()) return false;
  const std::int64_t k = entry - inputs[index].first_entry;
  if (k < 0 || static_cast<std::size_t>(k) >= inputs[index].file.fields.size()) return false;
  return stored_as_doubles(inputs[index].file.fields[static_cast<std::size_t>(k)]);
}

const double* deliver_merged_doubles(void* context, std::int64_t entry, std::vector<double>& buffer,
                                     std::string& problem) {
  MergedValues& merged = *static_cast<MergedValues*>(context);
  hand_back_read_pages(merged);
  const std::vector<MergeInput>& inputs = *merged.inputs;
  const std::size_t index = input_of(inputs, entry);
  OpenInput* open = index == inputs.size() ? nullptr : input_for_values(merged, index, problem);
  if (open == nullptr) {
    if (problem.empty()) problem = "Error: a merged record has no input.";
    if (problem.back() == '\n') problem.pop_back();
    return nullptr;
  }
  const std::int64_t k = entry - inputs[index].first_entry;
  const double* values = deliver_entry_doubles(*open->decoding, k, buffer, problem);
  if (values == nullptr && !problem.empty() && problem.back() == '\n') problem.pop_back();
  return values;
}

const float* deliver_merged(void* context, std::int64_t entry, std::vector<float>& buffer,
                            std::string& problem) {
  MergedValues& merged = *static_cast<MergedValues*>(context);
  hand_back_read_pages(merged);
  const std::vector<MergeInput>& inputs = *merged.inputs;
  const std::size_t index = input_of(inputs, entry);
  if (index == inputs.size()) {
    problem = "Error: a merged record has no input.\n";
    return nullptr;
  }
  OpenInput* open = input_for_values(merged, index, problem);
  if (open == nullptr) {
    if (!problem.empty() && problem.back() == '\n') problem.pop_back();
    return nullptr;
  }
  const std::int64_t k = entry - inputs[index].first_entry;
  const float* values = deliver_entry(*open->decoding, k, buffer, problem);
  // The writer ends the line itself.
  if (values == nullptr && !problem.empty() && problem.back() == '\n') problem.pop_back();
  if (values != nullptr && open->bytes.mapped) {
    const StoredField& stored = inputs[index].file.fields[static_cast<std::size_t>(k)];
    const FileBytes mapping = open->bytes.mapped->bytes();
    // The field's stored words as far as the file holds them: at most one
    // file word per point, or its record when it is shorter.
    const std::uint64_t points =
        static_cast<std::uint64_t>(std::max(stored.rows, 0)) * std::max(stored.columns, 0);
    const std::uint64_t span = std::min<std::uint64_t>(
        stored.available, points * static_cast<unsigned>(stored.word_bytes));
    if (stored.offset < mapping.size && span > 0) {
      merged.read_first = mapping.data + stored.offset;
      merged.read_bytes =
          static_cast<std::size_t>(std::min<std::uint64_t>(span, mapping.size - stored.offset));
    }
  }
  return values;
}

// Everything a merge keeps while its records' values are asked for. The
// values refer to the inputs and the mask, so it is made in place and never
// moved; the inputs still open are closed when it goes.
struct MergeState {
  std::vector<MergeInput> inputs;
  SharedMask shared_mask;
  MergedValues values;

  MergeState() = default;
  MergeState(const MergeState&) = delete;
  MergeState& operator=(const MergeState&) = delete;
  ~MergeState() {
    hand_back_read_pages(values);
    for (OpenInput& open : values.open) close_input(values, open);
  }
};

}  // namespace

bool open_merge(const InputRequest& request, OpenedInput& opened) {
  const std::vector<std::string>& input_paths = request.paths;
  auto state = std::make_shared<MergeState>();
  // Each input's headers, one input after another, each closed once read,
  // its records grouped as it is read.
  std::vector<MergeInput>& inputs = state->inputs;
  SharedMask& shared_mask = state->shared_mask;
  MergedForm merged;
  FieldList& field_list = opened.field_list;
  FieldListBuilder builder(field_list);
  for (std::size_t i = 0; i < input_paths.size(); ++i) {
    const std::string& path = input_paths[i];
    MergeInput input;
    input.path = path;
    std::string line;
    {
      InputBytes bytes;
      line = read_input(path, bytes, input.file);
      if (line.empty()) {
        for (const SkippedField& skipped : input.file.skipped) {
          print_line(skipped_field_warning(path, skipped));
        }
      }
      if (line.empty()) {
        line = shape_compressed_fields(path, input.file, request.land_mask_path, shared_mask);
      }
      if (line.empty()) line = check_plain_fields(path, input.file);
      if (line.empty() && !passes_narrow_checks(input.file, inputs.empty())) {
        line = refusal_line({FormProblem::not_valid, 0, {}}, path);
      }
      input.size = bytes.size();
    }
    if (line.empty()) {
      input.first_entry = merged.entries;
      if (!append_entries(input.file, merged, builder)) {
        std::fprintf(stderr,
                     "Error: The merge of %s and the inputs before it has too many fields.\n",
                     path.c_str());
        return false;
      }
      if (request.keep_words) {
        const auto count = static_cast<std::int64_t>(input.file.fields.size());
        input.headers.reserve(static_cast<std::size_t>(count) * kLookupEntryWords);
        for (std::int64_t k = 0; k < count; ++k) {
          const std::int32_t* entry = rewritten_entry(input.file, k);
          input.headers.insert(input.headers.end(), entry, entry + kLookupEntryWords);
        }
      }
      input.file.header_image = std::vector<std::int32_t>();  // "= {}" keeps the capacity
      input.file.fields.shrink_to_fit();
      inputs.push_back(std::move(input));
    } else if (request.keep_going) {
      print_line(skipping_warning(path, line));
    } else {
      print_line(line);
      return false;
    }
    if (request.progress != nullptr) {
      request.progress(request.progress_context, i + 1, input_paths.size());
    }
  }
  if (inputs.empty()) {
    std::fputs("Error: No input of the merge could be read.\n", stderr);
    return false;
  }
  inputs.shrink_to_fit();

  // The merged form, judged by the checks of the library's own form.
  if (!lay_out_merged(merged)) {
    print_line(refusal_line({FormProblem::not_valid, 0, {}}, inputs.front().path));
    return false;
  }
  opened.reference_date = reference_date_of(merged.prefix);
  merged.prefix = std::vector<std::int32_t>();
  // No entry in use in any input: nothing to convert, and no message.
  if (merged.in_use <= 0) return false;
  builder.finish();

  state->values.inputs = &inputs;
  state->values.shared_mask = &shared_mask;
  opened.source = FieldSource{};
  opened.source.values = deliver_merged;
  if (request.keep_words) {
    opened.source.header = merged_header;
    opened.source.level_words = merged_level_words;
    opened.source.sub_model = merged_sub_model;
    opened.source.grid_vectors = merged_grid_vectors;
  }
  if (request.float64) {
    opened.source.holds_doubles = merged_holds_doubles;
    opened.source.doubles = deliver_merged_doubles;
  }
  opened.source.context = &state->values;
  opened.path = inputs.front().path;
  opened.state = std::move(state);
  return true;
}

}  // namespace tv
