// Summarises a file of any form the model writes with the reader library,
// read exactly as a conversion reads it: its form and how its fields are
// stored, the header facts, one line per field in use, and the groups of
// fields that a conversion would write as variables, named as the
// conversion's CF output names them by default.
#include "cli/info_command.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <list>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cli/arguments.h"
#include "cli/bundled_files.h"
#include "config/variable_metadata.h"
#include "decode/field_decoding.h"
#include "form/input_form.h"
#include "form/lookup_words.h"
#include "form/model_date.h"
#include "form/model_form.h"
#include "form/own_form.h"
#include "grouping/equality_keys.h"
#include "grouping/field_list.h"
#include "grouping/field_records.h"
#include "source/input_loading.h"
#include "source/model_reading.h"
#include "writer/cf_names.h"
#include "writer/data_variables.h"

namespace tv::cli {

// Prints a readable account of one file and writes no netCDF. run_info_command checks the
// arguments and paths, reads the input, loads the metadata, decodes the values as a trial where
// the input was rewritten, and only then prints, so these failures come before the summary begins.
// A Summary joins the two ways of reading: the printers take the header and lookup from its file,
// and the form and packing from its model. print_header, print_fields and print_groups run in that
// order, the last two only when a field is in use.
const char* const kInfoHelp =
    "Usage: talvern info FILE [--xml F] [--land-mask F]\n"
    "\n"
    "Summarises the UM fields file or PP file FILE without converting it, read in\n"
    "any form the model writes (64- or 32-bit words of either byte order, gzipped\n"
    "or not) exactly as a conversion reads it: the form, the fields in use by how\n"
    "they are stored (unpacked, WGDOS, CRAY 32-bit, run-length,\n"
    "land/sea-compressed), the header (calendar, reference date, counts of lookup\n"
    "entries), one line per field in use, and the groups of fields that a\n"
    "conversion writes as netCDF variables, named as its CF output names them\n"
    "by default (by STASH code and statistic).\n"
    "\n"
    "Options:\n"
    "  -x, --xml F        variable-metadata XML file whose long names label the\n"
    "                     variables (default: the bundled metadata.xml)\n"
    "      --land-mask F  take the land-sea mask of land/sea-compressed fields from\n"
    "                     F (default: from the file itself)\n"
    "  -h, --help         show this help\n"
    "\n"
    "A file that cannot be converted gets the same message as a conversion.\n"
    "Exit status: 0 when the file can be read, 1 when it cannot, 2 for bad usage.\n";

namespace {

int usage_error(const std::string& reason) {
  std::fprintf(stderr, "talvern info: %s\nTry 'talvern info --help'.\n", reason.c_str());
  return 2;
}

// An empty name tells named() to print the number alone.
const char* sub_model_name(std::int32_t code) {
  switch (code) {
    case 1:
      return "atmosphere";
    case 2:
      return "ocean";
    case 4:
      return "wave";
    default:
      return "";
  }
}

const char* dataset_type_name(std::int32_t code) {
  switch (code) {
    case 1:
      return "dump";
    case 2:
      return "time-mean dump";
    case 3:
      return "fields file";
    case 4:
      return "ancillary file";
    case 5:
      return "boundary file";
    default:
      return "";
  }
}

// The names of the level types, by LBVC.
const char* level_type_name(std::int32_t code) {
  switch (code) {
    case 0:
      return "model level number";
    case 1:
      return "height";
    case 2:
      return "depth below sea level";
    case 6:
      return "soil depth";
    case 8:
      return "pressure";
    case 9:
      return "hybrid pressure";
    case 10:
      return "sigma";
    case 65:
      return "hybrid height";
    case 128:
      return "mean sea level";
    case 129:
      return "surface";
    case 130:
      return "tropopause";
    case 133:
      return "top of atmosphere";
    default:
      return "other";
  }
}

// named(3, "fields file") gives "3 (fields file)", and an empty name gives just "3". The name must
// not be null, as its first character is read.
std::string named(std::int32_t code, const char* name) {
  std::string text = std::to_string(code);
  if (*name != '\0') text += std::string(" (") + name + ")";
  return text;
}

// Years are padded to four digits, so an ordinary date takes 16 characters, the width of the start
// and end columns in print_fields.
std::string date_minutes(const ModelDate& d) {
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", d.year, d.month, d.day, d.hour,
                d.minute);
  return text;
}

// 3236 gives section 3 and item 236, padded to 3 and 4 characters to stand under the "sec" and
// "item" headings of both tables.
std::string stash_text(std::int32_t stash_code) {
  char text[32];
  std::snprintf(text, sizeof text, "%3d %4d", stash_code / 1000, stash_code % 1000);
  return text;
}

std::string grid_text(const GridSpec& g) {
  char text[96];
  // Integer division makes a code of 100 or more rotated and a lower one regular: 101 / 100 is 1,
  // 1 / 100 is 0.
  if (g.grid_code / 100 > 0) {
    std::snprintf(text, sizeof text, "%d x %d rotated, pole %g %g", g.row_count, g.column_count,
                  g.pole_latitude, g.pole_longitude);
  } else {
    std::snprintf(text, sizeof text, "%d x %d regular", g.row_count, g.column_count);
  }
  return text;
}

// The first text of the attribute name in the entry, or "".
std::string attribute_of(const AttributeGroup& entry, const char* name) {
  for (const TypedAttribute& a : entry.attributes) {
    // An attribute of that name without values is passed over, because front() needs a list that
    // is not empty.
    if (a.name == name && !a.values.empty()) return a.values.front();
  }
  return "";
}

// The value of FIXHD(n) as stored in the bytes (the loaded header replaces
// FIXHD(152) by the number of entries in use).
std::int32_t stored_fixhd(const FileBytes& bytes, int n) {
  // FIXHD words count from 1 and take 4 bytes each, so FIXHD(152) starts at byte 604. memcpy makes
  // no demand on the alignment of the bytes, which must hold at least n words in this machine's
  // byte order.
  std::int32_t word = 0;
  std::memcpy(&word, bytes.data + static_cast<std::size_t>(n - 1) * 4, sizeof word);
  return word;
}

// How a field is stored, in the words the summary counts it by.
const char* const kPackingNames[] = {"unpacked", "WGDOS", "CRAY 32-bit", "run-length",
                                     "land/sea-compressed"};

// The index of the field's packing in kPackingNames.
std::size_t packing_of(const StoredField& field) {
  // Tested before the encoding, so a land/sea-compressed field whose values are also WGDOS-packed
  // counts only as land/sea-compressed. The numbers returned must follow the order of
  // kPackingNames.
  if (field.land_sea != 0) return 4;
  switch (field.encoding) {
    case ValueEncoding::wgdos:
      return 1;
    case ValueEncoding::cray32:
      return 2;
    case ValueEncoding::run_length:
      return 3;
    case ValueEncoding::words32:
    case ValueEncoding::reals64:
    case ValueEncoding::integers64:
      break;
  }
  return 0;
}

// "884 (WGDOS 880, unpacked 4)": the most common packing first.
std::string packing_counts(const std::vector<StoredField>& fields) {
  constexpr std::size_t kinds = sizeof kPackingNames / sizeof kPackingNames[0];
  std::size_t count_of[kinds] = {};
  for (const StoredField& field : fields) ++count_of[packing_of(field)];
  std::vector<std::pair<std::size_t, const char*>> counts;
  for (std::size_t k = 0; k < kinds; ++k) {
    if (count_of[k] > 0) counts.emplace_back(count_of[k], kPackingNames[k]);
  }
  // The stable sort keeps the order of kPackingNames between equal counts.
  std::stable_sort(counts.begin(), counts.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::string text = std::to_string(fields.size());
  for (std::size_t k = 0; k < counts.size(); ++k) {
    text += (k == 0 ? " (" : ", ") + std::string(counts[k].second) + " " +
            std::to_string(counts[k].first);
  }
  // Without fields no parenthesis was opened, and the text is just "0".
  return counts.empty() ? text : text + ")";
}

// What the summary shows, from the file as talvern's own run loads it or
// from the rewritten form of any other.
struct Summary {
  std::uint64_t file_bytes = 0;  // as stored
  // Both pointers are borrowed from objects in run_info_command, which must outlive the printing.
  const ModelFile* model = nullptr;
  const UmFieldsFile* file = nullptr;
  // The count the stored header claims, while the loaded header in file gives the number in use.
  std::int32_t declared_entries = 0;
  std::int64_t data_words = 0;
};

void print_header(const std::string& path, const Summary& summary) {
  const std::vector<std::int32_t>& h = summary.file->fixed_header;
  const ModelDate reference = reference_date_of(h);
  const std::string calendar = calendar_name(fixhd(h, FIXHD_CALENDAR));
  const InputForm& form = summary.model->form;
  std::printf("%s: UM %s of %llu bytes\n", path.c_str(),
              form.kind == InputKind::pp_file ? "PP file" : "fields file",
              static_cast<unsigned long long>(summary.file_bytes));
  std::printf("  form             %s\n", describe_input_form(form).c_str());
  std::printf("  sub-model        %s\n",
              named(fixhd(h, FIXHD_SUB_MODEL), sub_model_name(fixhd(h, FIXHD_SUB_MODEL))).c_str());
  std::printf(
      "  dataset type     %s\n",
      named(fixhd(h, FIXHD_DATASET_TYPE), dataset_type_name(fixhd(h, FIXHD_DATASET_TYPE))).c_str());
  std::printf(
      "  calendar         %s\n",
      named(fixhd(h, FIXHD_CALENDAR), calendar.empty() ? "unknown" : calendar.c_str()).c_str());
  std::printf("  reference date   %s, day number %d\n", date_minutes(reference).c_str(),
              fixhd(h, FIXHD_REF_DAY_NUMBER));
  std::printf("  lookup entries   %d declared, %d in use, %d words each\n",
              summary.declared_entries, fixhd(h, FIXHD_LOOKUP_COUNT),
              fixhd(h, FIXHD_LOOKUP_ENTRY_LENGTH));
  std::printf("  fields           %s\n", packing_counts(summary.model->fields).c_str());
  std::printf("  data             from word %d, %lld words\n", fixhd(h, FIXHD_DATA_START),
              static_cast<long long>(summary.data_words));
}

void print_fields(const UmFieldsFile& file) {
  const std::int32_t count = fixhd(file.fixed_header, FIXHD_LOOKUP_COUNT);
  const std::int32_t length = fixhd(file.fixed_header, FIXHD_LOOKUP_ENTRY_LENGTH);
  const std::int32_t data_start = fixhd(file.fixed_header, FIXHD_DATA_START);
  std::printf("\nFields in use:\n");
  std::printf("  %5s %3s %4s %5s %6s %4s %10s  %-16s  %-16s %5s  %s\n", "#", "sec", "item", "LBFC",
              "LBPROC", "LBVC", "level", "start", "end", "LBTIM", "grid (code)");
  for (std::int32_t k = 0; k < count; ++k) {
    // Entries lie one after another, length words each: with 64 words, entry 2 starts at word 128.
    // The cast comes before the multiplication, so that a large lookup is not indexed through an
    // int product.
    const std::int32_t* entry = file.lookup.data() + static_cast<std::size_t>(k) * length;
    const FieldRecord r = make_field_record(entry, nullptr, data_start);
    char level[32];
    std::snprintf(level, sizeof level, "%g", r.level.value);
    std::printf("  %5d %s %5d %6d %4d %10s  %-16s  %-16s %5d  %d x %d (%d)\n", k + 1,
                stash_text(r.stash_code).c_str(), r.field_code, r.processing_code,
                r.level.vertical_code, level, date_minutes(r.time.start).c_str(),
                date_minutes(r.time.end).c_str(), r.time.time_code, r.grid.row_count,
                r.grid.column_count, r.grid.grid_code);
  }
}

// The number of values that differ under the equality test whose keys
// key_of makes. A value without a key (it holds a NaN) equals none, so each
// counts on its own.
template <typename T, typename Key>
std::size_t distinct_count(const std::list<FieldRecord>& records, T FieldRecord::*member,
                           bool (*key_of)(const T&, Key&)) {
  // Times A, A, B and one without a key give 2 + 1 = 3. The member pointer and the key function
  // let one count serve both times and levels. When key_of returns false, the key is not used.
  std::unordered_set<Key, EqualityKeyHash> seen;
  std::size_t without_key = 0;
  for (const FieldRecord& r : records) {
    Key key;
    if (key_of(r.*member, key)) {
      seen.insert(key);
    } else {
      ++without_key;
    }
  }
  return seen.size() + without_key;
}

void print_groups(const UmFieldsFile& file, const VariableMetadata* metadata) {
  FieldList groups;
  build_field_list(file.fixed_header, file.lookup, nullptr, groups);
  std::printf("\nVariables (%zu groups of fields):\n", groups.size());
  std::printf("  %-18s %3s %4s\n", "name", "sec", "item");
  // Named as a conversion's CF output names them by default: by STASH code
  // and statistic, with a counter where two would share a name.
  VariableNames names;
  const std::int64_t stride = fixhd(file.fixed_header, FIXHD_LOOKUP_ENTRY_LENGTH);
  for (const FieldGroup& group : groups) {
    // The first record speaks for the group: name, label, level type and grid come from it, while
    // times and levels are counted over all the records. The group must therefore hold at least
    // one record.
    const FieldRecord& first = group.records.front();
    const std::int32_t* entry = file.lookup.data() + first.entry_index * stride;
    // The name needs LBUSER7 besides the section and item, so the raw lookup entry is read here.
    const StashCode code = stash_code_of(int_word(entry, LBUSER7), first.stash_code);
    // names lasts for the whole loop, so that a name can be compared with those given to earlier
    // groups; which group gets a counter therefore depends on their order.
    const std::string name =
        unique_variable_name(names, cf_base_name(VariableNaming::stash, first, code));

    // Times and levels are counted separately, so their product can exceed the number of fields: 5
    // fields over 3 times and 2 levels leave at least one of the 6 combinations without a field.
    const std::size_t times = distinct_count(group.records, &FieldRecord::time, time_key);
    const std::size_t levels = distinct_count(group.records, &FieldRecord::level, level_key);
    std::string label;
    if (metadata != nullptr) {
      const AttributeGroup& entry = find_variable_entry(*metadata, first.stash_code);
      label = attribute_of(entry, "long_name");
      const std::string units = attribute_of(entry, "units");
      // Gives "air temperature (K)", or "(K)" alone when there is no long name.
      if (!units.empty()) label += (label.empty() ? "(" : " (") + units + ")";
    }
    std::printf("  %-18s %s  %s\n", name.c_str(), stash_text(first.stash_code).c_str(),
                label.c_str());
    std::printf("  %-18s %zu %s: %zu %s x %zu %s of %s (LBVC %d), grid %s\n", "",
                group.records.size(), group.records.size() == 1 ? "field" : "fields", times,
                times == 1 ? "time" : "times", levels, levels == 1 ? "level" : "levels",
                level_type_name(first.level.vertical_code), first.level.vertical_code,
                grid_text(first.grid).c_str());
  }
}

// fputs adds no newline, so the line must bring its own.
void print_warning(const std::string& line) {
  std::fputs(line.c_str(), stderr);
}

// Decodes the values of every field in use, as a conversion does while it
// writes them, so that a stream that cannot be decoded fails here too, with
// the conversion's line (and the anomalies that still convert get their
// warnings). False after the line.
bool decode_every_field(const std::string& path, ModelInput& input) {
  // decoding holds pointers into input, so input must stay in place while the loop runs.
  FieldDecoding decoding;
  decoding.input = &input.bytes;
  decoding.file = &input.file;
  decoding.path = path;
  decoding.mask = input.file.needs_mask ? &input.mask : nullptr;
  decoding.warn = print_warning;
  std::vector<float> buffer;
  std::string problem;
  for (std::size_t k = 0; k < input.file.fields.size(); ++k) {
    // Only success or failure matters here; the decoded values are not used. The first failure
    // ends the loop, with its line in problem.
    if (deliver_entry(decoding, static_cast<std::int64_t>(k), buffer, problem) == nullptr) {
      std::fprintf(stderr, "%s\n", problem.c_str());
      return false;
    }
  }
  return true;
}

}  // namespace

int run_info_command(const std::vector<std::string>& args) {
  static const std::vector<OptionSpec> kOptions = {
      {"xml", 'x', true}, {"land-mask", 0, true}, {"help", 'h', false}};
  std::string error;
  const auto parsed = parse_arguments(args, kOptions, error);
  if (!parsed) return usage_error(error);
  // Comes before the checks on operands, so that --help works without a file.
  if (parsed->has("help")) {
    std::fputs(kInfoHelp, stdout);
    return 0;
  }
  if (parsed->operands.empty()) return usage_error("no fields file given");
  if (parsed->operands.size() > 1) return usage_error("give one fields file at a time");
  const std::string& path = parsed->operands.front();

  struct stat status;
  const std::optional<std::string> land_mask = parsed->value("land-mask");
  // A missing mask file is bad usage, status 2, whereas a missing input or XML file below gives 1.
  // status keeps the result for the regular-file check that follows.
  if (land_mask && stat(land_mask->c_str(), &status) != 0) {
    return usage_error("--land-mask " + *land_mask + ": no such file");
  }
  if (land_mask && !S_ISREG(status.st_mode)) {
    return usage_error("--land-mask " + *land_mask + ": not a regular file");
  }
  // Only an existing XML path of the wrong kind is refused here; a missing one passes and is
  // reported below in the conversion's words, with status 1.
  if (const auto xml = parsed->value("xml");
      xml && stat(xml->c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
    return usage_error("--xml " + *xml + ": not a regular file");
  }

  // Stays empty when no --xml is given and no bundled files are found; the variables are then
  // printed without labels, and that is no error.
  std::string xml_path;
  if (const auto xml = parsed->value("xml")) {
    xml_path = *xml;
  } else if (const auto bundled = find_bundled_files()) {
    xml_path = bundled->metadata_xml;
  }

  // The same checks, in the same order and with the same lines, as a
  // conversion, through the same reading of the input.
  if (stat(path.c_str(), &status) != 0) {
    // errno is read straight after the failed stat, before another call can change it.
    std::fputs(unreachable_input_line(path, errno).c_str(), stderr);
    return 1;
  }
  if (!xml_path.empty() && stat(xml_path.c_str(), &status) != 0) {
    std::fprintf(stderr, "file : %s does not exist\n", xml_path.c_str());
    return 1;
  }
  // The XML check may have put its own result in status, so the input is asked about again before
  // its size is taken.
  stat(path.c_str(), &status);
  Summary summary;
  summary.file_bytes = static_cast<std::uint64_t>(status.st_size);
  ModelInput input;
  summary.model = &input.file;
  // Declared outside the switch because summary.file can point into it until the printing is done.
  std::optional<LoadedInput> own;
  bool has_fields = false;
  const ModelReading reading =
      read_model_input(path, land_mask ? land_mask->c_str() : nullptr, input);
  switch (reading) {
    case ModelReading::refused:
      return 1;
    case ModelReading::own_form: {
      // Loaded as talvern's own run loads it, with its lines.
      own = load_input(path);
      if (!own) return 1;
      const FileBytes bytes = own->mapped.bytes();
      has_fields = load_data_block(bytes, own->file);
      summary.file = &own->file;
      summary.declared_entries = stored_fixhd(bytes, FIXHD_LOOKUP_COUNT);
      summary.data_words = static_cast<std::int64_t>(own->file.data_words);
      break;
    }
    case ModelReading::read: {
      const std::vector<std::int32_t>& h = input.rewritten.fixed_header;
      summary.file = &input.rewritten;
      has_fields = fixhd(h, FIXHD_LOOKUP_COUNT) > 0;
      summary.declared_entries = fixhd(input.file.header_image, FIXHD_LOOKUP_COUNT);
      // FIXHD_DATA_START counts from 1, so with 1000 words and data from word 301, 300 words come
      // before the data and 700 belong to it. A start beyond the end gives 0, not a negative
      // count.
      summary.data_words =
          std::max<std::int64_t>(input.file.rewritten_words - (fixhd(h, FIXHD_DATA_START) - 1), 0);
      break;
    }
  }

  std::optional<VariableMetadata> metadata;
  if (!xml_path.empty()) {
    metadata = load_variable_metadata(xml_path);
    if (!read_variable_metadata(*metadata)) {
      // A refusal carries its own reason; without one the general line is printed.
      if (!metadata->refusal.empty()) {
        std::fprintf(stderr, "Error: XML file: %s %s.\n", xml_path.c_str(),
                     metadata->refusal.c_str());
      } else {
        std::fprintf(stderr, "Error: XML file: %s error in XML or file could not be opened.\n",
                     xml_path.c_str());
      }
      return 1;
    }
  }
  // Runs before the summary is printed, so a stream that cannot be decoded yields its error line
  // and no partial summary. An input in talvern's own form skips this trial.
  if (reading == ModelReading::read && !decode_every_field(path, input)) return 1;

  print_header(path, summary);
  // The header has been printed by now, but the status is 1, as the conversion would fail.
  if (!has_fields) {
    std::printf("\nNo field in use: a conversion of this file writes nothing and fails.\n");
    return 1;
  }
  print_fields(*summary.file);
  print_groups(*summary.file, metadata ? &*metadata : nullptr);
  return 0;
}

}  // namespace tv::cli
