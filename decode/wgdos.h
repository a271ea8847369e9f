// WGDOS-packed fields (LBPACK n1 = 1): the field header, and the rows of
// IBM-float bases, bitmaps and bit-packed values that follow it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tv {

// The 3 words that open a packed field.
struct WgdosHeader {
  std::int64_t length_words = 0;  // word 1: the whole packed field, these 3 words included
  std::int32_t accuracy = 0;      // word 2: precision 2^accuracy
  std::int32_t columns = 0;       // word 3, upper half
  std::int32_t rows = 0;          // word 3, lower half
};

// The header of words (host-order 32-bit words of the stream); false when
// fewer than 3 words are given.
bool read_wgdos_header(const std::uint32_t* words, std::size_t word_count, WgdosHeader& header);

// An IBM System/360 32-bit hexadecimal float as a double (exact).
double ibm_float_value(std::uint32_t word);

struct WgdosDecode {
  bool ok = false;
  // Why the field cannot be decoded when not ok: a static phrase that
  // follows "cannot be decoded: " in a line (lower case, no full stop).
  const char* problem = nullptr;
  // A row whose words ran out before its values did; those values are missing.
  bool short_rows = false;
};

// Decodes the packed field in the word_count host-order 32-bit words at words
// into header.rows x header.columns floats at out, row after row; missing
// points get missing. Each value is base + n x 2^accuracy in double, rounded
// to float. Never reads past words + min(word_count, word 1), whatever the
// words say. Refused: fewer than 3 words, word 1 below 3 or above
// word_count, no rows or columns, a row that starts at or past word 1. A row
// whose values (or bitmaps) run past its own words, or past word 1, is
// decoded as far as its words go and the rest of it is missing, with
// short_rows set; the next row is always where the row's length says.
WgdosDecode decode_wgdos(const std::uint32_t* words, std::size_t word_count, float missing,
                         float* out);

}  // namespace tv
