// The coordinate vectors of variable-resolution grids, read from the extra
// data that follows a field's values (LBEXT words), and the cell edges of an
// axis from its centres or from edge vectors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "grouping/field_list.h"

namespace tv {

// The vectors of the extra data's blocks, empty where the data have none.
struct GridVectors {
  std::vector<double> x;                 // block kind 1
  std::vector<double> y;                 // 2
  std::vector<double> x_lower, x_upper;  // 12, 13
  std::vector<double> y_lower, y_upper;  // 14, 15
  // The limits of each domain of a set of domains (the sites of a time
  // series): lower y 3, lower x 4, upper y 5, upper x 6.
  std::vector<double> y_domain_lower, x_domain_lower, y_domain_upper, x_domain_upper;
};

// Reads the blocks of count words: each a code word ia x 1000 + ib followed
// by ia values (reals; the characters of the title blocks are skipped).
// False when a code or a block's length does not fit the words.
bool parse_extra_data(const std::int32_t* words, std::size_t count, GridVectors& vectors);

// The points of one axis of the input grid: centres and cell edges.
struct AxisPoints {
  std::vector<double> centres;
  std::vector<double> lower;
  std::vector<double> upper;
};

// Edges half a step either side of each centre.
AxisPoints regular_axis(const std::vector<float>& centres, double step);

// The given edges when they tile the axis (each cell holds its centre and
// ends where the next begins); otherwise, as real files leave gaps between
// their edge vectors, the mid-points between centres, the ends half the
// neighbouring spacing out.
AxisPoints vector_axis(const std::vector<double>& centres, const std::vector<double>& lower,
                       const std::vector<double>& upper);

// Where the writer finds the input's words about a record beyond what the
// record holds. extra: the record's extra data and their count, or nullptr
// when it has none; entry: its lookup entry's 64 words, or nullptr. A null
// function: no record has any.
// sub_model: LBUSER7 of the record's lookup entry, for a source that keeps
// that word alone (entry null).
struct InputWordsSource {
  const std::int32_t* (*extra)(void* context, const FieldRecord& record,
                               std::size_t& count) = nullptr;
  const std::int32_t* (*entry)(void* context, const FieldRecord& record) = nullptr;
  void* context = nullptr;
  std::int32_t (*sub_model)(void* context, const FieldRecord& record) = nullptr;
};

}  // namespace tv
