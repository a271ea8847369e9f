// Lookups in the bundled name tables. Each lookup finds its row in the
// table's text: a conversion asks once per variable, so nothing is parsed
// ahead or kept between calls.
#include "config/stash_table.h"

#include <string_view>
#include <vector>

#include "common/int_to_text.h"

namespace tv {

extern const char kStashCfTable[];
extern const char kLbfcTable[];

namespace {

// The columns of the STASH table, in its order.
enum StashColumn : std::size_t {
  kModel,
  kSection,
  kItem,
  kStandardName,
  kUnits,
  kLongName,
  kShortName,
  kHeight,
  kSource,
  kUniqueName,
  kStashColumns
};

// The columns of the field-code table.
enum LbfcColumn : std::size_t { kLbfc, kLbfcStandardName, kLbfcUnits, kLbfcLongName, kLbfcColumns };

// The tab-separated cells of the row whose first cells are key (which ends
// in a tab); empty when the table has no such row.
std::vector<std::string_view> row_with_key(std::string_view table, const std::string& key) {
  const std::string line_start = "\n" + key;
  const std::size_t found = table.find(line_start);
  if (found == std::string_view::npos) return {};
  std::string_view row = table.substr(found + 1);
  row = row.substr(0, row.find('\n'));
  std::vector<std::string_view> cells;
  for (;;) {
    const std::size_t tab = row.find('\t');
    cells.push_back(row.substr(0, tab));
    if (tab == std::string_view::npos) break;
    row.remove_prefix(tab + 1);
  }
  return cells;
}

std::string cell(const std::vector<std::string_view>& cells, std::size_t column) {
  return column < cells.size() ? std::string(cells[column]) : std::string();
}

std::string padded(std::int32_t value, int width) {
  return int_to_text(value, width, '0');
}

}  // namespace

StashCode stash_code_of(std::int32_t model, std::int32_t lbuser4) {
  return {model, lbuser4 / 1000, lbuser4 % 1000};
}

bool is_valid_stash(const StashCode& code) {
  return code.model >= 1 && code.model <= 99 && code.section >= 0 && code.section <= 99 &&
         code.item >= 1 && code.item <= 999;
}

std::string stash_text(const StashCode& code) {
  const bool model = code.model >= 1 && code.model <= 99;
  const bool section = code.section >= 0 && code.section <= 99;
  const bool item = code.item >= 1 && code.item <= 999;
  return "m" + (model ? padded(code.model, 2) : "??") + "s" +
         (section ? padded(code.section, 2) : "??") + "i" + (item ? padded(code.item, 3) : "???");
}

std::optional<TableNames> find_stash_names(const StashCode& code) {
  if (!is_valid_stash(code)) return std::nullopt;
  const std::string key = int_to_text(code.model) + "\t" + int_to_text(code.section) + "\t" +
                          int_to_text(code.item) + "\t";
  const auto cells = row_with_key(kStashCfTable, key);
  if (cells.size() < kStashColumns) return std::nullopt;
  TableNames names{cell(cells, kStandardName), cell(cells, kUnits), cell(cells, kLongName),
                   cell(cells, kUniqueName)};
  if (names.short_name.empty()) names.short_name = cell(cells, kShortName);
  return names;
}

std::optional<TableNames> find_field_code_names(std::int32_t field_code) {
  const auto cells = row_with_key(kLbfcTable, int_to_text(field_code) + "\t");
  if (cells.size() < kLbfcColumns) return std::nullopt;
  return TableNames{cell(cells, kLbfcStandardName), cell(cells, kLbfcUnits),
                    cell(cells, kLbfcLongName), std::string()};
}

}  // namespace tv
