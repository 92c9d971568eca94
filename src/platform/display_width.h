#pragma once
// How many terminal columns a text takes: East Asian wide and full-width characters take two,
// combining marks and other zero-width characters none, and a grapheme cluster (a letter with its
// marks, an emoji sequence, a Hangul syllable in jamo) is as wide as its widest character.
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
