// WGDOS packing for building test inputs, as the model's packer does it,
// with rows of any bitmap form and width on request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tv::fixture {

// How one row is to be packed when a test wants a particular form; by
// default the packer decides, as the model's does.
struct WgdosRowForm {
  bool missing_bitmap = false;  // even when the row has no missing point
  bool minimum_bitmap = false;  // the model never writes it; decoders must read it
  bool zero_bitmap = false;     // even when it does not pay
  int bits = -1;                // bits per value; -1: as few as the values need
};

struct WgdosOptions {
  std::vector<WgdosRowForm> rows;  // empty, or one form per row
};

// The rows x columns values (row after row) packed with precision
// 2^accuracy, as the host-order 32-bit words of the stream: the 3 header
// words, then each row's IBM-float base, its bits/flags/length word, its
// bitmaps (missing, minimum, zero; padded with 1s to a word) and its values.
// Points equal to missing are missing. Each row's base is nint(min/p) x p and
// each value nint(x/p) - nint(base/p); a zero bitmap is written when it
// saves bits, a missing bitmap when the row has missing points, and an
// entirely missing row is base -1.0, 0 bits and a full missing bitmap.
// Empty when the values cannot be packed: a row needing more than 31 bits,
// a forced width too narrow for the row, or sizes that do not fit the
// header.
std::vector<std::uint32_t> encode_wgdos(std::int32_t rows, std::int32_t columns,
                                        const std::vector<float>& values, std::int32_t accuracy,
                                        float missing, const WgdosOptions& options = {});

// The IBM System/360 hexadecimal float nearest to value.
std::uint32_t ibm_float_word(double value);

// Where each row's first header word (the base) is in a packed stream, by
// following the row lengths; stops at the first row past the stream.
std::vector<std::size_t> wgdos_row_starts(const std::vector<std::uint32_t>& words);

}  // namespace tv::fixture
