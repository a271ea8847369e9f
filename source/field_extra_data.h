// The extra data of a field in any form the model writes (the LBEXT words at
// the end of its LBLREC record), read from the input when asked for and
// given in the words of the library's own form.
#pragma once

#include <cstdint>
#include <vector>

#include "form/input_bytes.h"
#include "form/model_form.h"

namespace tv {

// The extra data of stored in words: each block's code word (ia x 1000 + ib)
// narrowed to a 32-bit integer, its ia values as 32-bit reals (64-bit reals
// rounded to the nearest float). The data lie LBLREC - LBEXT file words from
// the field's start, after the values of unpacked and run-length fields and
// after the packed stream of WGDOS fields. False, with words empty, when the
// field has none, when they do not lie in its record, when a block does not
// fit them, and for the fields whose extra data have no known place: CRAY
// 32-bit fields of 64-bit files (LBLREC counts their 32-bit values) and
// land/sea-compressed fields (LBLREC counts their stored values).
bool read_field_extra_data(InputBytes& input, const StoredField& stored,
                           std::vector<std::int32_t>& words);

}  // namespace tv
