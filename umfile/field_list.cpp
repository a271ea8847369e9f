// Field records built from the lookup table, gathered into the groups that
// become output variables and kept in time and level order.
#include "umfile/field_list.h"

#include <array>
#include <cstddef>

#include "umfile/lookup_words.h"

namespace tv {

namespace {

// The month factor of the Gregorian meaning period is the float value of 30.43.
constexpr double kGregorianMonthDays = static_cast<double>(30.43f);

// The first word is widened before the subtraction, so words at opposite ends of the 32-bit range
// cannot overflow.
std::int64_t difference(const std::int32_t* entry, LookupWord end, LookupWord start) {
  return static_cast<std::int64_t>(int_word(entry, end)) - int_word(entry, start);
}

// Takes the difference of each date field separately and adds them up in hours, so single
// differences may be negative. In the 360-day calendar, 1 December 1978 to 1 January 1979 gives
// 360 x 1 + 30 x (-11) = 30 days, or 720 hours. Time codes below 100 are not means and give 0.
float meaning_period_hours(const std::int32_t* entry) {
  const std::int32_t time_code = int_word(entry, LBTIM);
  if (time_code / 100 <= 0) return 0;
  const double years = static_cast<double>(difference(entry, LBYRD, LBYR));
  const double months = static_cast<double>(difference(entry, LBMOND, LBMON));
  const double days = static_cast<double>(difference(entry, LBDATD, LBDAT));
  const double hours = static_cast<double>(difference(entry, LBHRD, LBHR));
  const double minutes = static_cast<double>(difference(entry, LBMIND, LBMIN));
  const double day_numbers = static_cast<double>(difference(entry, LBDAYD, LBDAY));
  switch (calendar_digit(time_code)) {
    case 1:
      // Months count with an average length, so one month is about 30.43 x 24 = 730.32 hours
      // whichever month it is.
      return static_cast<float>(months * kGregorianMonthDays * 24 + years * 365.25 * 24 +
                                days * 24 + hours + minutes / 60);
    case 2:
      return static_cast<float>((360 * years + 30 * months + days) * 24 + hours + minutes / 60);
    case 0:
    case 3:
      // These calendars use the difference of the day numbers; the year, month and day-of-month
      // words do not enter.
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
// The members are filled by position and all have the same type, so a swapped pair would compile
// and silently read the wrong words.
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
  // The whole time code is stored, not just its calendar digit, and the start and end dates get
  // the same one.
  date.calendar_code = int_word(entry, LBTIM);
  return date;
}

LevelSpec level_of(const std::int32_t* entry) {
  LevelSpec level;
  level.vertical_code = int_word(entry, LBVC);
  if (level.vertical_code == 9) {
    const float blev = real_word(entry, BLEV);
    const float bhlev = real_word(entry, BHLEV);
    // For BLEV 0.5 and BHLEV 500 the value is 0.5 + 500 / 100000 = 0.505. The sum is formed in
    // double precision and rounded once. Only this branch sets the hybrid fields; for other codes
    // they keep their defaults.
    level.value = static_cast<float>(static_cast<double>(blev) + bhlev / 100000.0);
    level.hybrid_a = bhlev;
    level.hybrid_b = blev;
    level.reference_pressure = 100000.0f;
  } else if (level.vertical_code == 0) {
    level.value = static_cast<float>(int_word(entry, LBUSER5));
  } else {
    level.value = real_word(entry, BLEV);
  }
  return level;
}

// Leaves out calendar_code, which same_time covers by comparing the time codes.
bool same_date(const ModelDate& a, const ModelDate& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
         a.minute == b.minute && a.day_number == b.day_number;
}

using Records = std::list<FieldRecord>;

// Merges the later run into the earlier run: a record of the later run moves in
// front of the first record of the earlier run that it goes before.
void merge_runs(Records& earlier, Records& later) {
  auto current = earlier.begin();
  while (current != earlier.end() && !later.empty()) {
    // A record moves forward only if it strictly goes before the current one; otherwise the
    // earlier run keeps its place in front.
    if (goes_before(later.front(), *current)) {
      // Splicing relinks the list node without copying the record, and current stays valid, so the
      // next later record is tried against the same position.
      earlier.splice(current, later, later.begin());
    } else {
      ++current;
    }
  }
  // Appends what is left and leaves the later run empty, which sort_records relies on when it
  // swaps the carry with a bin.
  earlier.splice(earlier.end(), later);
}

// Bottom-up merge sort with 26 bins. goes_before is not a strict weak ordering,
// so the order depends on this exact procedure.
void sort_records(Records& records) {
  constexpr std::size_t kBins = 26;
  // Besides saving work, this guarantees at least one filled bin, so that fill - 1 below is a
  // valid index.
  if (records.size() < 2) return;
  std::array<Records, kBins> bins;
  Records carry;
  std::size_t fill = 0;
  while (!records.empty()) {
    carry.splice(carry.begin(), records, records.begin());
    std::size_t i = 0;
    // Works like adding one to a binary number: bin i holds a run of 2^i records, and a full bin
    // is merged with the carry and passed upwards. With three records, the first two end up merged
    // in bin 1 and the third in bin 0. The bin holds the older records, so it is the earlier run.
    for (; i < fill && !bins[i].empty(); ++i) {
      merge_runs(bins[i], carry);
      bins[i].swap(carry);
    }
    // With bins 0 to 24 all full, the carry goes back into bin 24, which the last swap emptied.
    // Bin 25 is never used, and bin 24 may then hold more than 2^24 records.
    if (i == kBins - 1) {
      merge_runs(bins[i - 1], carry);
    } else {
      bins[i].swap(carry);
      if (i == fill) ++fill;
    }
  }
  // Higher bins hold records that came in earlier, so each lower bin is merged into the next one
  // as the later run.
  for (std::size_t i = 1; i < fill; ++i) merge_runs(bins[i], bins[i - 1]);
  records.splice(records.end(), bins[fill - 1]);
}

}  // namespace

// Compares the floats exactly, with no tolerance. A NaN in any of them makes a grid unequal even
// to itself.
bool same_grid(const GridSpec& a, const GridSpec& b) {
  return a.zeroth_latitude == b.zeroth_latitude && a.zeroth_longitude == b.zeroth_longitude &&
         a.latitude_step == b.latitude_step && a.longitude_step == b.longitude_step &&
         a.pole_latitude == b.pole_latitude && a.pole_longitude == b.pole_longitude &&
         a.row_count == b.row_count && a.column_count == b.column_count &&
         a.grid_code == b.grid_code;
}

bool same_time(const TimeSpec& a, const TimeSpec& b) {
  if (a.time_code != b.time_code || a.period_hours != b.period_hours) return false;
  if (!same_date(a.start, b.start)) return false;
  // The end date counts only for means, with time codes from 100 upwards. Two instants with the
  // same start are the same time whatever their end dates say.
  return a.time_code / 100 <= 0 || same_date(a.end, b.end);
}

// The hybrid parts are compared as well as the value, because different pairs can add up to the
// same value.
bool same_level(const LevelSpec& a, const LevelSpec& b) {
  return a.vertical_code == b.vertical_code && a.value == b.value && a.hybrid_a == b.hybrid_a &&
         a.hybrid_b == b.hybrid_b && a.reference_pressure == b.reference_pressure;
}

// True only if a starts strictly earlier and its level also comes first. Records with the same
// start, or with equal level values, go before each other in neither direction and keep the order
// the merge finds them in. The same holds for day 1 at level 5 against day 2 at level 3 with
// vertical code 1.
bool goes_before(const FieldRecord& a, const FieldRecord& b) {
  const bool earlier = day_offset(a.time.start) * 24 < day_offset(b.time.start) * 24;
  if (!earlier) return false;
  const int code = a.level.vertical_code;
  // For these codes the larger value comes first; for all others the smaller one does.
  if (code == 8 || code == 9 || code == 10) return a.level.value > b.level.value;
  return a.level.value < b.level.value;
}

bool group_accepts(const FieldGroup& group, const FieldRecord& record) {
  if (group.records.empty()) return false;
  // One record can stand for the whole group, since every later member had to match on these same
  // fields. Reordering the group therefore does not change the outcome.
  const FieldRecord& first = group.records.front();
  const bool candidate =
      first.time.period_hours == record.time.period_hours && same_grid(first.grid, record.grid) &&
      first.field_code == record.field_code && first.stash_code == record.stash_code &&
      first.level.vertical_code == record.level.vertical_code &&
      first.processing_code == record.processing_code;
  if (!candidate) return false;
  // A group holds each pair of time and level once. A second field with the same pair is refused
  // and goes on to a later group or starts a new one.
  for (const FieldRecord& present : group.records) {
    if (same_time(present.time, record.time) && same_level(present.level, record.level)) {
      return false;
    }
  }
  return true;
}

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
    // The data start counts from 1, hence the subtraction: with a data start of 1001, an LBEGIN of
    // 1500 gives index 500. The arithmetic is done in 64 bits so that it cannot overflow.
    const std::int64_t index = static_cast<std::int64_t>(int_word(entry, LBEGIN)) -
                               (static_cast<std::int64_t>(data_start) - 1);
    // The record points into the caller's block and owns nothing, so the block must outlive the
    // field list.
    record.data = data_block + index;
  }
  record.field_code = int_word(entry, LBFC);
  record.data_type = int_word(entry, LBUSER1);
  record.stash_code = int_word(entry, LBUSER4);
  record.packing_code = int_word(entry, LBPACK);
  record.processing_code = int_word(entry, LBPROC);
  record.missing_value = real_word(entry, BMDI);
  record.scale = real_word(entry, BMKS);
  return record;
}

void build_field_list(const std::vector<std::int32_t>& fixed_header,
                      const std::vector<std::int32_t>& lookup, const float* data_block,
                      FieldList& field_list) {
  const std::int32_t lookup_count = fixhd(fixed_header, FIXHD_LOOKUP_COUNT);
  const std::int64_t entry_length = fixhd(fixed_header, FIXHD_LOOKUP_ENTRY_LENGTH);
  const std::int32_t data_start = fixhd(fixed_header, FIXHD_DATA_START);
  // A table without entries, or with entries shorter than the words read from each, adds nothing
  // to the list.
  if (lookup_count <= 0 || entry_length < kLookupEntryWords) return;
  for (std::int64_t k = 0; k < lookup_count; ++k) {
    // Only entries that the table holds in full are read.
    const std::int64_t first_word = k * entry_length;
    // Longer entries are allowed: entry_length is the stride, and only the first kLookupEntryWords
    // words have to be present. Later entries start further on, so the loop can stop at the first
    // incomplete one.
    if (first_word + kLookupEntryWords > static_cast<std::int64_t>(lookup.size())) break;
    const FieldRecord record =
        make_field_record(lookup.data() + first_word, data_block, data_start);
    FieldGroup* accepting = nullptr;
    // The first group that accepts the record takes it, so the result depends on the order of the
    // groups and of the lookup entries.
    for (FieldGroup& group : field_list) {
      if (group_accepts(group, record)) {
        accepting = &group;
        break;
      }
    }
    if (accepting != nullptr) {
      accepting->records.push_back(record);
      // Sorted after every addition. As goes_before is no strict weak ordering, a single sort at
      // the end could leave the records in a different order.
      sort_records(accepting->records);
    } else {
      FieldGroup group;
      group.records.push_back(record);
      // New groups go to the end, which keeps them in the order in which their first fields appear
      // in the lookup table.
      field_list.push_back(std::move(group));
    }
  }
}

}  // namespace tv
