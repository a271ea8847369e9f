// The bundled name tables: CF names, units and short names by STASH code
// (sub-model, section and item), and by field code for fields without a
// valid STASH code. Both are kept as data in data/ and compiled in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tv {

// A STASH code as the header gives it: the sub-model (LBUSER7) and
// section x 1000 + item (LBUSER4).
struct StashCode {
  std::int32_t model = 0;
  std::int32_t section = 0;
  std::int32_t item = 0;
};

StashCode stash_code_of(std::int32_t model, std::int32_t lbuser4);

// Sub-model 1-99, section 0-99 and item 1-999.
bool is_valid_stash(const StashCode& code);

// "m01s03i236": "m" and the sub-model in 2 digits, "s" and the section in 2,
// "i" and the item in 3; a member out of range is written "??" or "???".
std::string stash_text(const StashCode& code);

// One row of a table; an empty text where the table gives none.
struct TableNames {
  std::string standard_name;
  std::string units;
  std::string long_name;
  // The name a variable takes under the short naming: the table's unique
  // name where it gives one, else its short name.
  std::string short_name;
};

// The row of the STASH table for a valid code, or nothing.
std::optional<TableNames> find_stash_names(const StashCode& code);

// The row of the field-code table, or nothing.
std::optional<TableNames> find_field_code_names(std::int32_t field_code);

}  // namespace tv
