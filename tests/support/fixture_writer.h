// Builds fields files for tests from a compact description: fixed-header
// words by number, lookup entries by the format's word names, field values.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "form/lookup_words.h"

namespace tv::fixture {

// One lookup entry with its field. The addressing words (LBLREC, LBEGIN) are
// laid out by the writer; `overrides` are applied after that, so a test can
// point a field anywhere.
struct FixtureEntry {
  std::vector<std::int32_t> words = std::vector<std::int32_t>(kLookupEntryWords, 0);
  std::vector<std::uint32_t> data;  // the field's stored words
  std::map<int, std::int32_t> overrides;
  std::int32_t padding_words = 0;  // extra words after the data, counted in LBLREC

  FixtureEntry& set(LookupWord w, std::int32_t value);
  FixtureEntry& set_real(LookupWord w, float value);
  FixtureEntry& override_word(LookupWord w, std::int32_t value);
  FixtureEntry& values(const std::vector<float>& field);  // real words
  FixtureEntry& int_values(const std::vector<std::int32_t>& field);
  std::int32_t get(LookupWord w) const { return words[w - 1]; }
};

// A regular 360-day monthly-mean style entry: rows x columns of values,
// STASH code, field code, grid and level words filled with plain defaults.
FixtureEntry make_entry(std::int32_t rows, std::int32_t columns, std::int32_t stash_code = 16203,
                        std::int32_t field_code = 16);

// An entry not in use, as the format writes it: -99 in every word.
FixtureEntry unused_entry();

struct FixtureFile {
  std::vector<std::int32_t> fixed_header;
  std::vector<FixtureEntry> entries;
  std::int32_t declared_extra_entries = 0;      // unused entries declared after the listed ones
  std::map<int, std::int32_t> fixhd_overrides;  // applied after layout
  std::vector<std::int32_t> integer_constants;  // written after the header when not empty

  FixtureFile();  // a valid header: FIXHD(1) -32768, 360-day calendar, reference 1978-09-01
  FixtureFile& set_fixhd(int n, std::int32_t value);       // before layout
  FixtureFile& override_fixhd(int n, std::int32_t value);  // after layout
  FixtureFile& add(const FixtureEntry& entry);
};

// The file's words, laid out: header, integer constants, lookup table
// (FIXHD(152) = entries + declared extras), then the fields in entry order.
std::vector<std::uint32_t> layout_words(const FixtureFile& file);

struct WriteOptions {
  bool big_endian = false;
  std::int64_t truncate_to_bytes = -1;  // cut the file short at this size
};

// Writes the file to path; returns path.
std::string write_fixture(const FixtureFile& file, const std::string& path,
                          const WriteOptions& options = {});

// Writes raw words (little-endian unless told otherwise).
void write_words(const std::vector<std::uint32_t>& words, const std::string& path,
                 const WriteOptions& options = {});

}  // namespace tv::fixture
