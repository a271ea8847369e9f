// The level words and the sub-model of a lookup entry.
#include "source/entry_words.h"

#include "form/header_meaning.h"
#include "form/lookup_words.h"

namespace tv {

namespace {

constexpr std::int32_t kAtmosphere = 1;

}  // namespace

LevelWords level_words_of(const std::int32_t* entry) {
  const LevelTerms terms = level_terms(entry);
  return {terms.level, terms.hybrid,       terms.lower,   terms.hybrid_lower,
          terms.upper, terms.hybrid_upper, terms.missing, level_meaning(entry).level_number};
}

std::int32_t sub_model_of(const std::int32_t* entry) {
  return entry != nullptr ? int_word(entry, LBUSER7) : kAtmosphere;
}

}  // namespace tv
