// The 16-bit packing of the packed modes: a group's packing parameters, the
// code of each value, and the codes of a field in the trimmed and block
// layouts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "grouping/field_list.h"
#include "writer/field_values.h"

namespace tv {

// A value strictly below this is missing in the packed modes.
constexpr float kMissingBelow = -1.0e7f;
// The code of a missing value, and the codes the others keep within.
constexpr std::int16_t kMissingCode = -32768;
constexpr std::int16_t kLowestCode = -32767;
constexpr std::int16_t kHighestCode = 32767;
// A value's code is its place in the range, from -32768 at the lower bound
// to 32768 at the upper one, truncated toward zero.
constexpr double kCodeSpan = 65536.0;
constexpr double kCodeOffset = 32768.0;
// Integer and logical fields mark a missing point with this word.
constexpr std::int32_t kMissingWord = -32768;

struct PackingParameters {
  float lower_bound = 0;
  double range = 0;
  float scale_factor = 0;
  float add_offset = 0;
};

// True for the data types whose words are integers (integer and logical).
bool holds_integers(std::int32_t data_type);

// The packing of a group whose records' words lie in place.
PackingParameters compute_packing(const FieldGroup& group);
// The packing of a group whose records' words come from source, one record
// at a time into buffer; nullopt, with problem set, when a record's words
// cannot be delivered.
std::optional<PackingParameters> compute_packing(const FieldGroup& group, const FieldSource& source,
                                                 std::vector<float>& buffer, std::string& problem);
// The packing of every group of field_list, whose records' words all lie in
// place (in the input, as source gives them, or where the records point
// without a source), the same as compute_packing's group by group, but with the records
// read in the order of their lookup entries, which is mostly the order of
// their words in the input: so the pages they have been read from go back to
// the system as the pass goes, where group after group would leave behind
// the pages that the groups share. nullopt when the records' entries do not
// number them (one entry each): then compute_packing is to be used.
std::optional<std::vector<PackingParameters>> compute_packing_in_place(
    const FieldList& field_list, const FieldSource& source = FieldSource());
std::int16_t pack_value(float value, const PackingParameters& parameters);
// The codes of n real values: codes[i] is pack_value(values[i], parameters),
// made in the widest vector instructions the processor has.
void pack_values(const float* values, std::size_t n, const PackingParameters& parameters,
                 std::int16_t* codes);

// The instructions pack_values can make the codes in; every kind gives the
// same codes, which the tests check for each kind the processor has.
enum class PackingLanes { avx2, sse2, none };
bool packing_lanes_available(PackingLanes lanes);
// pack_values in the given kind of instructions, or value by value where the
// processor does not have them.
void pack_values_with(PackingLanes lanes, const float* values, std::size_t n,
                      const PackingParameters& parameters, std::int16_t* codes);

// The codes of the rows x columns points of a field's words (laid out on
// grid, row after row) in the trimmed layout, the grid without its rim;
// integers when the words are integers. False when the grid is too small.
bool pack_trimmed(const float* words, const GridSpec& grid, long rows, long columns, bool integers,
                  const PackingParameters& parameters, std::int16_t* codes);
// The codes of the rows x columns means of the values present in each 3 x 3
// block inside the rim, in the block layout.
bool pack_block_means(const float* words, const GridSpec& grid, long rows, long columns,
                      bool integers, const PackingParameters& parameters, std::int16_t* codes);
// pack_block_means with four blocks in the lanes of the given kind of
// instructions, or block by block (PackingLanes::none, or where the
// processor does not have them); the same codes either way.
bool pack_block_means_with(PackingLanes lanes, const float* words, const GridSpec& grid, long rows,
                           long columns, bool integers, const PackingParameters& parameters,
                           std::int16_t* codes);

}  // namespace tv
