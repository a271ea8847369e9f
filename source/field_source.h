// What every later stage asks of an input, keyed by the 0-based lookup entry
// in use that a record comes from: the field's values, its header words, the
// meanings of the words the CF layer needs (the vectors of its extra data,
// the words of its level and layer, its sub-model), and the word that the stage is done
// with the values, so the input hands its own pages back. Each kind of input
// (the library's own form, a model form, a merge) fills one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tv {

// The vectors of a field's extra-data blocks, empty where the data have none.
struct GridVectors {
  std::vector<double> x;                 // block kind 1
  std::vector<double> y;                 // 2
  std::vector<double> x_lower, x_upper;  // 12, 13
  std::vector<double> y_lower, y_upper;  // 14, 15
  // The limits of each domain of a set of domains (the sites of a time
  // series): lower y 3, lower x 4, upper y 5, upper x 6.
  std::vector<double> y_domain_lower, x_domain_lower, y_domain_upper, x_domain_upper;
};

// The numbers of a field's level and its layer: the level (and its hybrid
// coefficient), its lower and its upper boundary, the missing-data
// indicator that a boundary may hold instead of a number, and the level
// number.
struct LevelWords {
  double level = 0, hybrid = 0;
  double lower = 0, hybrid_lower = 0;
  double upper = 0, hybrid_upper = 0;
  double missing = 0;              // never a boundary
  std::int32_t level_number = -1;  // -1: none
};

// A null function: the input gives nothing of that kind.
struct FieldSource {
  // Puts the field's rows x columns 32-bit words (float values, or the
  // integer words of integer and logical fields) in buffer, or finds them in
  // place, and returns where they are; valid until the next call. nullptr
  // when they cannot be delivered, with problem set to the line (without its
  // newline) that says why.
  const float* (*values)(void* context, std::int64_t entry, std::vector<float>& buffer,
                         std::string& problem) = nullptr;
  // The field's 64 lookup words in the library's own form; nullptr when the
  // input does not keep them.
  const std::int32_t* (*header)(void* context, std::int64_t entry) = nullptr;
  // The vectors of the field's extra data; false when it has none.
  bool (*grid_vectors)(void* context, std::int64_t entry, GridVectors& vectors) = nullptr;
  // The words of the field's level; false when they cannot be read.
  bool (*level_words)(void* context, std::int64_t entry, LevelWords& words) = nullptr;
  // The sub-model (LBUSER7) whose STASH code the field holds.
  std::int32_t (*sub_model)(void* context, std::int64_t entry) = nullptr;
  // Whether the field holds 64-bit reals that doubles gives exactly, and
  // its rows x columns values in buffer (nullptr with problem set when they
  // cannot be delivered); given only when the request asks for them.
  bool (*holds_doubles)(void* context, std::int64_t entry) = nullptr;
  const double* (*doubles)(void* context, std::int64_t entry, std::vector<double>& buffer,
                           std::string& problem) = nullptr;
  // The caller is done with the values the last call of values gave for
  // entry: the input may hand their pages back.
  void (*done)(void* context, std::int64_t entry) = nullptr;
  void* context = nullptr;
  // The values lie in place in the input: asking for them costs no decoding
  // and may go in any order.
  bool in_place = false;
};

}  // namespace tv
