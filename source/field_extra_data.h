// A field's extra data (the LBEXT words at the end of its LBLREC record):
// read where each form stores them, given in the words of the library's own
// form, and parsed into the vectors of their blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "form/input_bytes.h"
#include "form/model_form.h"
#include "source/field_source.h"

namespace tv {

// The extra data of a field of any form the model writes: each block's code
// word (ia x 1000 + ib) narrowed to a 32-bit integer, its ia values as 32-bit
// reals (64-bit reals rounded to the nearest float). The data lie LBLREC -
// LBEXT file words from the field's start, after the values of unpacked and
// run-length fields and after the packed stream of WGDOS fields. False, with
// words empty, when the field has none, when they do not lie in its record,
// when a block does not fit them, and for the fields whose extra data have no
// known place: CRAY 32-bit fields of 64-bit files (LBLREC counts their 32-bit
// values) and land/sea-compressed fields (LBLREC counts their stored values).
bool read_field_extra_data(InputBytes& input, const StoredField& stored,
                           std::vector<std::int32_t>& words);

// The extra data of a field of the library's own form, whose points values
// lie at values in the data_words words of the data block from data: the
// LBEXT words after the values, as far as the field's LBLREC record and the
// data block hold them, copied into words. False, with words empty, when
// there are none.
bool own_form_extra_data(const std::int32_t* entry, const float* values, std::int64_t points,
                         const float* data, std::size_t data_words,
                         std::vector<std::int32_t>& words);

// Reads the blocks of count words: each a code word ia x 1000 + ib followed
// by ia values (reals; the characters of the title blocks are skipped).
// False when a code or a block's length does not fit the words.
bool parse_extra_data(const std::int32_t* words, std::size_t count, GridVectors& vectors);

}  // namespace tv
