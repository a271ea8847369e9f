// Field records made from the words of lookup entries, and the field list
// that gathers the records of a lookup table.
#include "grouping/field_records.h"

#include "form/lookup_words.h"
#include "form/own_form.h"

namespace tv {

namespace {

// The month factor of the Gregorian meaning period is the float value of 30.43.
constexpr double kGregorianMonthDays = static_cast<double>(30.43f);

// Widened to 64 bits before subtracting, so that two 32-bit words far apart cannot overflow.
std::int64_t difference(const std::int32_t* entry, LookupWord end, LookupWord start) {
  return static_cast<std::int64_t>(int_word(entry, end)) - int_word(entry, start);
}

// Hours from the entry's start date to its end date, built from differences of the date words.
// group_accepts compares the result exactly, so records whose periods differ by any amount go to
// separate groups.
float meaning_period_hours(const std::int32_t* entry) {
  const std::int32_t time_code = int_word(entry, LBTIM);
  // Integer division: a code of 11 gives 0 and has no period, 121 gives 1 and has one. same_time
  // uses the same test to decide whether the end date counts.
  if (time_code / 100 <= 0) return 0;
  const double years = static_cast<double>(difference(entry, LBYRD, LBYR));
  const double months = static_cast<double>(difference(entry, LBMOND, LBMON));
  const double days = static_cast<double>(difference(entry, LBDATD, LBDAT));
  const double hours = static_cast<double>(difference(entry, LBHRD, LBHR));
  const double minutes = static_cast<double>(difference(entry, LBMIND, LBMIN));
  const double day_numbers = static_cast<double>(difference(entry, LBDAYD, LBDAY));
  switch (calendar_digit(time_code)) {
    case 1:
      // Months have one fixed length here: 1 January to 1 February and 1 February to 1 March both
      // give 30.43 * 24, about 730.32 hours.
      return static_cast<float>(months * kGregorianMonthDays * 24 + years * 365.25 * 24 +
                                days * 24 + hours + minutes / 60);
    case 2:
      // Negative differences cancel out: 1 December to 1 January is 360 - 330 = 30 days, or 720
      // hours.
      return static_cast<float>((360 * years + 30 * months + days) * 24 + hours + minutes / 60);
    case 0:
    case 3:
      // Year, month and day of month play no part here; the days come from the day numbers alone.
      return static_cast<float>(day_numbers * 24 + hours + minutes / 60);
    default:
      // No meaning period is defined for other calendars: treated as not a mean.
      return 0;
  }
}

// The six lookup words of a date, in ModelDate order.
struct DateWords {
  LookupWord year, month, day, hour, minute, day_number;
};
// Filled by position, so the words must stay in the member order of DateWords.
constexpr DateWords kStartWords{LBYR, LBMON, LBDAT, LBHR, LBMIN, LBDAY};
constexpr DateWords kEndWords{LBYRD, LBMOND, LBDATD, LBHRD, LBMIND, LBDAYD};

ModelDate lookup_date(const std::int32_t* entry, const DateWords& words) {
  ModelDate date;
  date.year = int_word(entry, words.year);
  date.month = int_word(entry, words.month);
  date.day = int_word(entry, words.day);
  date.hour = int_word(entry, words.hour);
  date.minute = int_word(entry, words.minute);
  date.day_number = int_word(entry, words.day_number);
  // The whole time code, not just its calendar digit.
  date.calendar_code = int_word(entry, LBTIM);
  return date;
}

// The value decides both the order of records and, with the two hybrid terms, whether levels are
// equal. The hybrid terms stay 0 for codes other than 9.
LevelSpec level_of(const std::int32_t* entry) {
  LevelSpec level;
  level.vertical_code = int_word(entry, LBVC);
  if (level.vertical_code == 9) {
    const float blev = real_word(entry, BLEV);
    const float bhlev = real_word(entry, BHLEV);
    // A BLEV of 0.5 with a BHLEV of 20000 gives 0.5 + 0.2 = 0.7. Levels with equal sums but
    // different terms still differ in same_level.
    level.value = static_cast<float>(static_cast<double>(blev) + bhlev / 100000.0);
    level.hybrid_a = bhlev;
    level.hybrid_b = blev;
  } else if (level.vertical_code == 0) {
    level.value = static_cast<float>(int_word(entry, LBUSER5));
  } else {
    level.value = real_word(entry, BLEV);
  }
  return level;
}

}  // namespace

// The caller makes sure that entry has kLookupEntryWords words to read, and sets entry_index,
// which is still -1 on return.
FieldRecord make_field_record(const std::int32_t* entry, const float* data_block,
                              std::int32_t data_start) {
  FieldRecord record;
  GridSpec& grid = record.grid;
  grid.zeroth_latitude = real_word(entry, BZY);
  grid.zeroth_longitude = real_word(entry, BZX);
  grid.latitude_step = real_word(entry, BDY);
  grid.longitude_step = real_word(entry, BDX);
  grid.pole_latitude = real_word(entry, BPLAT);
  grid.pole_longitude = real_word(entry, BPLON);
  grid.row_count = int_word(entry, LBROW);
  grid.column_count = int_word(entry, LBNPT);
  grid.grid_code = int_word(entry, LBCODE);

  record.time.time_code = int_word(entry, LBTIM);
  record.time.start = lookup_date(entry, kStartWords);
  record.time.end = lookup_date(entry, kEndWords);
  record.time.period_hours = meaning_period_hours(entry);
  record.level = level_of(entry);

  if (data_block != nullptr) {
    // LBEGIN counts from 0 and data_start from 1: with 5000 and 4097 the field begins at word 5000
    // - 4096 = 904 of the block.
    const std::int64_t index = static_cast<std::int64_t>(int_word(entry, LBEGIN)) -
                               (static_cast<std::int64_t>(data_start) - 1);
    record.data = data_block + index;
  }
  record.field_code = int_word(entry, LBFC);
  record.data_type = int_word(entry, LBUSER1);
  record.stash_code = int_word(entry, LBUSER4);
  record.processing_code = int_word(entry, LBPROC);
  record.missing_value = real_word(entry, BMDI);
  record.scale = real_word(entry, BMKS);
  return record;
}

void build_field_list(const std::vector<std::int32_t>& fixed_header,
                      const std::vector<std::int32_t>& lookup, const float* data_block,
                      FieldList& field_list) {
  build_field_list(fixed_header, lookup.data(), lookup.size(), data_block, field_list);
}

void build_field_list(const std::vector<std::int32_t>& fixed_header, const std::int32_t* lookup,
                      std::size_t lookup_words, const float* data_block, FieldList& field_list,
                      const RecordHook& hook) {
  const std::int32_t lookup_count = fixhd(fixed_header, FIXHD_LOOKUP_COUNT);
  const std::int64_t entry_length = fixhd(fixed_header, FIXHD_LOOKUP_ENTRY_LENGTH);
  const std::int32_t data_start = fixhd(fixed_header, FIXHD_DATA_START);
  // Entries longer than kLookupEntryWords are accepted; their extra words are stepped over. A
  // return here leaves field_list as it was.
  if (lookup_count <= 0 || entry_length < kLookupEntryWords) return;

  FieldListBuilder builder(field_list);
  for (std::int64_t k = 0; k < lookup_count; ++k) {
    // Only entries that the table holds in full are read.
    const std::int64_t first_word = k * entry_length;
    // Later entries begin further on still, so the loop ends instead of skipping one.
    if (first_word + kLookupEntryWords > static_cast<std::int64_t>(lookup_words)) break;
    FieldRecord record = make_field_record(lookup + first_word, data_block, data_start);
    // Must be unique within the list: append_record finds records again by this index when a group
    // outgrows the placed sort.
    record.entry_index = static_cast<std::int32_t>(k);
    // Comes before add, which copies the record into its group; a pointer changed afterwards would
    // not reach that copy.
    if (hook.take != nullptr) hook.take(hook.context, record);
    builder.add(record);
    // A mapped table goes back to the system as its entries are used up, so
    // that the table of many fields and their records are not held at once.
    release_input_pages(lookup + first_word, static_cast<std::size_t>(entry_length) * 4);
  }
  // Until this call each group holds its records in order of arrival; finish moves them into
  // sorted order.
  builder.finish();
}

}  // namespace tv
