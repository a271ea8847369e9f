// The options that choose fields and change their values, shared by
// `talvern convert` and `talvern merge`: --include and --exclude of STASH
// codes and --mask-below-ground with its threshold.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/arguments.h"
#include "talvern.h"

namespace tv::cli {

extern const std::vector<OptionSpec> kChoiceOptionSpecs;

struct ChoiceOptions {
  std::vector<int> include_codes;  // section * 1000 + item, in the order given
  std::vector<int> exclude_codes;
  bool mask_below_ground = false;
  double below_ground_threshold = 0.5;
  bool float64 = false;
};

// A STASH code written m01s03i236, 3236 or 3.236, as section * 1000 + item;
// nothing when the text is none of these or a part is out of range (model
// 1 to 99, section 0 to 99, item 1 to 999).
std::optional<int> parse_stash_code(const std::string& text);

// Reads every --include and --exclude (each a code or a comma-separated
// list, repeatable), --mask-below-ground and --float64 (only with packing
// mode 0); the reason of the first bad value, or nothing.
std::optional<std::string> read_choice_options(const ParsedArguments& parsed, int mode,
                                               ChoiceOptions& options);

// Sets the library's members for choices; the codes stay owned by choices.
void add_choice_options(const ChoiceOptions& choices, talvern_options& options);

}  // namespace tv::cli
