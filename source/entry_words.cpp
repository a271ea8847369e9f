// The level words and the sub-model of a lookup entry.
#include "source/entry_words.h"

#include "form/lookup_words.h"

namespace tv {

namespace {

constexpr std::int32_t kAtmosphere = 1;

}  // namespace

LevelWords level_words_of(const std::int32_t* entry) {
  return {real_word(entry, BLEV),   real_word(entry, BHLEV), real_word(entry, BRLEV),
          real_word(entry, BHRLEV), real_word(entry, BULEV), real_word(entry, BHULEV)};
}

std::int32_t sub_model_of(const std::int32_t* entry) {
  return entry != nullptr ? int_word(entry, LBUSER7) : kAtmosphere;
}

}  // namespace tv
