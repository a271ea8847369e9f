// The words of a fields file by the format's names: one home for every number.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace tv {

// Fixed-header words, 1-based as the format counts them.
enum FixedWord : int {
  FIXHD_DATA_SET_FORMAT = 1,  // must be -32768
  FIXHD_SUB_MODEL = 2,
  FIXHD_VERT_COORD_TYPE = 3,
  FIXHD_HORIZ_GRID_TYPE = 4,
  FIXHD_DATASET_TYPE = 5,
  FIXHD_RUN_IDENTIFIER = 6,
  FIXHD_CALENDAR = 8,
  FIXHD_REF_YEAR = 21,
  FIXHD_REF_MONTH = 22,
  FIXHD_REF_DAY = 23,
  FIXHD_REF_HOUR = 24,
  FIXHD_REF_MINUTE = 25,
  FIXHD_REF_DAY_NUMBER = 26,
  FIXHD_INT_CONST_START = 100,
  FIXHD_INT_CONST_LENGTH = 101,
  FIXHD_REAL_CONST_START = 105,
  FIXHD_REAL_CONST_LENGTH = 106,
  FIXHD_LEVEL_CONST_START = 110,
  FIXHD_ROW_CONST_START = 115,
  FIXHD_COLUMN_CONST_START = 120,
  FIXHD_FIELDS_CONST_START = 125,
  FIXHD_LOOKUP_START = 150,
  FIXHD_LOOKUP_ENTRY_LENGTH = 151,
  FIXHD_LOOKUP_COUNT = 152,
  FIXHD_DATA_START = 160,
  FIXHD_DATA_LENGTH = 161,
};

constexpr int kFixedHeaderWords = 256;
constexpr int kLookupEntryWords = 64;

// Lookup-entry words, 1-based. Words 1-45 are integers, 46-64 reals.
enum LookupWord : int {
  LBYR = 1,
  LBMON = 2,
  LBDAT = 3,
  LBHR = 4,
  LBMIN = 5,
  LBDAY = 6,
  LBYRD = 7,
  LBMOND = 8,
  LBDATD = 9,
  LBHRD = 10,
  LBMIND = 11,
  LBDAYD = 12,
  LBTIM = 13,
  LBFT = 14,
  LBLREC = 15,
  LBCODE = 16,
  LBHEM = 17,
  LBROW = 18,
  LBNPT = 19,
  LBEXT = 20,
  LBPACK = 21,
  LBREL = 22,
  LBFC = 23,
  LBCFC = 24,
  LBPROC = 25,
  LBVC = 26,
  LBRVC = 27,
  LBEXP = 28,
  LBEGIN = 29,
  LBNREC = 30,
  LBPROJ = 31,
  LBTYP = 32,
  LBLEV = 33,
  LBRSVD1 = 34,
  LBRSVD2 = 35,
  LBRSVD3 = 36,
  LBRSVD4 = 37,
  LBSRCE = 38,
  LBUSER1 = 39,
  LBUSER2 = 40,
  LBUSER3 = 41,
  LBUSER4 = 42,
  LBUSER5 = 43,
  LBUSER6 = 44,
  LBUSER7 = 45,
  BULEV = 46,
  BHULEV = 47,
  BRSVD3 = 48,
  BRSVD4 = 49,
  BDATUM = 50,
  BACC = 51,
  BLEV = 52,
  BRLEV = 53,
  BHLEV = 54,
  BHRLEV = 55,
  BPLAT = 56,
  BPLON = 57,
  BGOR = 58,
  BZY = 59,
  BDY = 60,
  BZX = 61,
  BDX = 62,
  BMDI = 63,
  BMKS = 64,
};

// FIXHD(n) of a 256-word fixed header.
inline std::int32_t fixhd(const std::vector<std::int32_t>& fixed_header, int n) {
  return fixed_header[static_cast<std::size_t>(n - 1)];
}

// FIXHD(n) as the bytes of a fixed header of 32-bit words in this machine's
// byte order hold it.
inline std::int32_t stored_fixhd(const unsigned char* fixed_header, int n) {
  std::int32_t word = 0;
  std::memcpy(&word, fixed_header + static_cast<std::size_t>(n - 1) * sizeof word, sizeof word);
  return word;
}

// The start of entry k (0-based) of a lookup table whose entries are
// entry_length words long.
inline const std::int32_t* lookup_entry(const std::vector<std::int32_t>& lookup,
                                        std::int64_t entry_length, std::int64_t k) {
  return lookup.data() + k * entry_length;
}

// Integer word w of the lookup entry that starts at entry.
inline std::int32_t int_word(const std::int32_t* entry, LookupWord w) {
  return entry[w - 1];
}

// Real word w of the lookup entry that starts at entry, its bits read as a float.
inline float real_word(const std::int32_t* entry, LookupWord w) {
  float value;
  std::memcpy(&value, entry + (w - 1), sizeof value);
  return value;
}

}  // namespace tv
