// Leaving out the groups of the STASH codes a caller did not choose. A code
// is the field's LBUSER4, which every record of a group shares.
#include "grouping/field_selection.h"

#include <algorithm>
#include <set>

#include "common/int_to_text.h"

namespace tv {

namespace {

// The code as users write it, m01s03i236 style, without the sub-model,
// which the grouping does not hold.
std::string code_text(std::int32_t code) {
  return "s" + int_to_text(code / 1000, 2, '0') + "i" + int_to_text(code % 1000, 3, '0');
}

bool holds(const std::vector<std::int32_t>& codes, std::int32_t code) {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

}  // namespace

void select_fields(FieldList& field_list, const FieldChoices& choices,
                   std::vector<std::string>& warnings) {
  if (choices.include_codes.empty() && choices.exclude_codes.empty()) return;
  std::set<std::int32_t> present;
  for (const FieldGroup& group : field_list) {
    if (!group.records.empty()) present.insert(group.records.front().stash_code);
  }
  for (const auto* codes : {&choices.include_codes, &choices.exclude_codes}) {
    const char* what = codes == &choices.include_codes ? "to include" : "to leave out";
    for (std::int32_t code : *codes) {
      if (present.count(code) == 0) {
        warnings.push_back("talvern: warning: no field has the STASH code " + code_text(code) +
                           " (" + int_to_text(code) + ") given " + what + "\n");
      }
    }
  }
  field_list.remove_if([&choices](const FieldGroup& group) {
    if (group.records.empty()) return false;
    const std::int32_t code = group.records.front().stash_code;
    if (!choices.include_codes.empty() && !holds(choices.include_codes, code)) return true;
    return holds(choices.exclude_codes, code);
  });
}

}  // namespace tv
