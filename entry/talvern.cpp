// The library's exported functions: talvern, which reads the library's own
// form, and talvern_convert, which reads every form the model writes and
// takes options. Each checks its paths and hands the run its request.
#include "talvern.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "common/file_identity.h"
#include "entry/run_conversion.h"
#include "form/model_form.h"

namespace {

// A null path is treated as a path that does not exist, with an empty text.
const char* path_text(const char* path) {
  return path != nullptr ? path : "";
}

bool path_exists(const char* path) {
  struct stat status;
  return path != nullptr && stat(path, &status) == 0;
}

// The first of paths that does not exist, after its line; nullptr when all do.
bool report_missing(std::initializer_list<const char*> paths) {
  for (const char* path : paths) {
    if (!path_exists(path)) {
      std::fprintf(stderr, "file : %s does not exist\n", path_text(path));
      return true;
    }
  }
  return false;
}

// Whether output is the file of one of the run's inputs, after its line. An
// output is never written over a file the run reads, by whatever name.
bool report_output_among_inputs(const std::string& output, std::vector<std::string> inputs,
                                const char* xml_path, const char* global_attributes_path,
                                const talvern_options& options) {
  inputs.emplace_back(path_text(xml_path));
  inputs.emplace_back(path_text(global_attributes_path));
  inputs.emplace_back(path_text(options.land_mask_path));
  if (!tv::input_at_output(output, inputs)) return false;
  std::fprintf(stderr, "Error: Output file: %s is one of the inputs.\n", output.c_str());
  return true;
}

int convert(const char* input_path, const char* xml_path, const char* global_attributes_path,
            int mode) {
  if (report_missing({input_path, xml_path, global_attributes_path})) return 1;
  tv::InputRequest request;
  request.paths = {input_path};
  request.forms = tv::InputForms::own_form;
  const std::string input = input_path;
  return tv::run_conversion(request, input + ".nc", xml_path, global_attributes_path, mode);
}

// The size of the options' first layout, which ended with progress_context:
// what callers built against the first header hold.
constexpr std::size_t kFirstLayoutSize =
    offsetof(talvern_options, progress_context) + sizeof(void*);

// The caller's options over the defaults, as far as the caller's struct_size
// reaches: a caller built against an older, shorter layout gets the defaults
// for every member it does not know.
talvern_options options_of(const talvern_options* given) {
  talvern_options options;
  talvern_options_init(&options);
  if (given == nullptr) return options;
  const std::size_t known =
      given->struct_size < sizeof options ? given->struct_size : sizeof options;
  if (known > sizeof options.struct_size) {
    std::memcpy(reinterpret_cast<char*>(&options) + sizeof options.struct_size,
                reinterpret_cast<const char*>(given) + sizeof options.struct_size,
                known - sizeof options.struct_size);
  }
  return options;
}

// The codes of a selection; none for a null list.
std::vector<std::int32_t> codes_of(const int* codes, std::size_t count) {
  if (codes == nullptr) return {};
  return std::vector<std::int32_t>(codes, codes + count);
}

// The fields the caller's options choose, and how their values change.
tv::FieldChoices field_choices_of(const talvern_options& options) {
  tv::FieldChoices choices;
  choices.include_codes = codes_of(options.include_codes, options.include_count);
  choices.exclude_codes = codes_of(options.exclude_codes, options.exclude_count);
  if (options.mask_below_ground != 0) {
    choices.below_ground_threshold = options.below_ground_threshold;
  }
  return choices;
}

// What the writer is asked for by the caller's options. Without a command
// for "history" the library names its own call.
tv::WriterOptions writer_options_of(const talvern_options& options, const std::string& input) {
  tv::WriterOptions writer;
  writer.cf = options.cf != 0;
  switch (options.format) {
    case TALVERN_FORMAT_64BIT_OFFSET:
      writer.format = tv::OutputFormat::offset64;
      break;
    case TALVERN_FORMAT_NETCDF4:
      writer.format = tv::OutputFormat::netcdf4;
      break;
    case TALVERN_FORMAT_NETCDF4_CLASSIC:
      writer.format = tv::OutputFormat::netcdf4_classic;
      break;
    case TALVERN_FORMAT_ZARR:
      writer.format = tv::OutputFormat::zarr;
      break;
    default:
      writer.format = tv::OutputFormat::classic;
      break;
  }
  writer.deflate = options.deflate;
  writer.precise_messages = true;
  switch (options.names) {
    case TALVERN_NAMES_STASH:
      writer.naming = tv::VariableNaming::stash;
      break;
    case TALVERN_NAMES_SHORT:
      writer.naming = tv::VariableNaming::short_name;
      break;
    default:
      writer.naming = tv::VariableNaming::field;
      break;
  }
  writer.threads = options.threads > 0 ? options.threads : 0;
  writer.history =
      options.history != nullptr ? options.history : "talvern_convert(\"" + input + "\")";
  writer.choices = field_choices_of(options);
  return writer;
}

// A merge: the inputs of options in place of one input path.
int merge_inputs(const char* input_path, const char* output_path, const char* xml_path,
                 const char* global_attributes_path, int mode, const talvern_options& options) {
  if (input_path != nullptr || output_path == nullptr || options.input_paths == nullptr) {
    std::fputs(
        "Error: A merge takes its inputs in input_paths, no input_path, and an "
        "output_path.\n",
        stderr);
    return 1;
  }
  if (report_missing({xml_path, global_attributes_path})) return 1;
  tv::InputRequest request;
  request.merge = true;
  for (std::size_t i = 0; i < options.input_count; ++i) {
    request.paths.emplace_back(path_text(options.input_paths[i]));
  }
  if (report_output_among_inputs(output_path, request.paths, xml_path, global_attributes_path,
                                 options)) {
    return 1;
  }
  request.land_mask_path = options.land_mask_path;
  request.keep_going = options.keep_going != 0;
  request.float64 = options.float64 != 0;
  request.progress = options.progress;
  request.progress_context = options.progress_context;
  return tv::run_conversion(request, output_path, xml_path, global_attributes_path, mode,
                            writer_options_of(options, output_path));
}

int convert_any_form(const char* input_path, const char* output_path, const char* xml_path,
                     const char* global_attributes_path, int mode, const talvern_options& options) {
  if (options.mask_below_ground != 0 &&
      !(options.below_ground_threshold >= 0 && options.below_ground_threshold < 1)) {
    std::fputs("Error: The below-ground threshold must be at least 0 and below 1.\n", stderr);
    return 1;
  }
  if (options.float64 != 0 && (mode == 1 || mode == 2)) {
    std::fputs("Error: 64-bit values are kept only in packing mode 0.\n", stderr);
    return 1;
  }
  if (options.input_count != 0) {
    return merge_inputs(input_path, output_path, xml_path, global_attributes_path, mode, options);
  }
  // The input's line names the system's reason, as talvern's does not.
  struct stat status;
  if (input_path != nullptr && stat(input_path, &status) != 0) {
    std::fputs(tv::unreachable_input_line(input_path, errno).c_str(), stderr);
    return 1;
  }
  if (report_missing({input_path, xml_path, global_attributes_path})) return 1;
  const std::string input = input_path;
  const char* suffix = options.format == TALVERN_FORMAT_ZARR ? ".zarr" : ".nc";
  const std::string output = output_path != nullptr ? output_path : input + suffix;
  if (report_output_among_inputs(output, {input}, xml_path, global_attributes_path, options)) {
    return 1;
  }
  tv::InputRequest request;
  request.paths = {input};
  request.land_mask_path = options.land_mask_path;
  request.float64 = options.float64 != 0;
  return tv::run_conversion(request, output, xml_path, global_attributes_path, mode,
                            writer_options_of(options, input));
}

// Runs a conversion with nothing escaping the C boundary.
template <typename Run>
int guarded(const char* input_path, Run run) {
  try {
    return run();
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "Error: Out of memory while converting %s\n", path_text(input_path));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Error: %s while converting %s\n", e.what(), path_text(input_path));
  } catch (...) {
    std::fprintf(stderr, "Error: Unexpected failure while converting %s\n", path_text(input_path));
  }
  return 1;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int talvern(const char* input_path,
                                                              const char* xml_path,
                                                              const char* global_attributes_path,
                                                              int mode) {
  return guarded(input_path,
                 [&] { return convert(input_path, xml_path, global_attributes_path, mode); });
}

extern "C" __attribute__((visibility("default"))) void talvern_options_init_size(
    talvern_options* options, size_t size) {
  if (options == nullptr || size < sizeof options->struct_size) return;
  talvern_options defaults{};
  defaults.format = TALVERN_FORMAT_CLASSIC;
  defaults.deflate = -1;
  defaults.below_ground_threshold = 0.5;
  std::memcpy(options, &defaults, size < sizeof defaults ? size : sizeof defaults);
  options->struct_size = size;
}

// The parentheses keep the header's macro of this name from expanding: the
// exported function serves callers built against the first layout.
extern "C"
    __attribute__((visibility("default"))) void(talvern_options_init)(talvern_options* options) {
  talvern_options_init_size(options, kFirstLayoutSize);
}

extern "C" __attribute__((visibility("default"))) int talvern_convert(
    const char* input_path, const char* output_path, const char* xml_path,
    const char* global_attributes_path, int mode, const talvern_options* options) {
  const char* named = input_path != nullptr ? input_path : output_path;
  return guarded(named, [&] {
    return convert_any_form(input_path, output_path, xml_path, global_attributes_path, mode,
                            options_of(options));
  });
}
