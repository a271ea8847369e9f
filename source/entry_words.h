// What the later stages are given of a field's lookup entry in the library's
// own form, read here (through the meanings of form/header_meaning.h) so
// that no later stage reads the format's words: the numbers of its level
// and the sub-model whose STASH code it holds.
#pragma once

#include <cstdint>

#include "source/field_source.h"

namespace tv {

LevelWords level_words_of(const std::int32_t* entry);

// LBUSER7; the atmosphere's (1) for a field without an entry.
std::int32_t sub_model_of(const std::int32_t* entry);

}  // namespace tv
