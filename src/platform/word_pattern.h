#pragma once
// Wildcard patterns of words, the one matcher every search box and query uses: "*" stands for any
// run of characters (none too), "?" for one character, "\" makes the next character plain.
// A pattern is matched against the whole word.
#include <string>
#include <string_view>
#include <vector>

namespace orvel {

// Whether `pattern` holds a "*" or "?" not made plain by "\".
bool HasWildcards(std::u16string_view pattern);

// Whether `word` is matched whole by `pattern`. "?" is one character: a surrogate pair counts
// once. Time is at most |pattern| x |word|, whatever the pattern.
bool WordPatternMatches(std::u16string_view pattern, std::u16string_view word);

// `pattern` cut at each "|" not made plain by "\" (the "\" stays for WordPatternMatches and
// PlainWord to read); empty alternatives are kept so that callers can refuse them.
std::vector<std::u16string> SplitAlternatives(std::u16string_view pattern);

// The word a pattern without wildcards stands for: its "\" escapes taken out.
std::u16string PlainWord(std::u16string_view pattern);

}  // namespace orvel
