#pragma once
// How many terminal columns a text takes: East Asian wide and full-width characters take two,
// combining marks, the vowels and finals of Hangul jamo and other zero-width characters none, and
// an emoji sequence that is one grapheme cluster (a family joined by zero-width joiners, a flag)
// counts as its first picture.
// Every printer that lines text up in columns counts with these.
#include <cstddef>
#include <string_view>

namespace orvel {

// Columns taken by `utf8` (malformed bytes count one column each).
size_t DisplayWidth(std::string_view utf8);

// The number of leading bytes of `utf8` that fit in `columns`, cut between grapheme clusters so
// that no character and no letter's marks are split.
size_t PrefixFittingWidth(std::string_view utf8, size_t columns);

}  // namespace orvel
