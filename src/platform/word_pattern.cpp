#include "platform/word_pattern.h"

#include <algorithm>
#include <cstdint>

namespace orvel {

namespace {

bool IsLow(char16_t c) { return (c & 0xFC00) == 0xDC00; }

// One element of a pattern: a wildcard or a plain character (one or two units).
struct Piece {
  enum Kind : uint8_t { any_run, one, plain } kind;
  std::u16string_view text;
};

std::vector<Piece> Pieces(std::u16string_view p) {
  std::vector<Piece> out;
  for (size_t i = 0; i < p.size();) {
    if (p[i] == u'*') {
      if (out.empty() || out.back().kind != Piece::any_run) out.push_back({Piece::any_run, {}});
      ++i;
      continue;
    }
    if (p[i] == u'?') {
      out.push_back({Piece::one, {}});
      ++i;
      continue;
    }
    if (p[i] == u'\\' && i + 1 < p.size()) ++i;
    size_t n = 1;
    if (i + 1 < p.size() && IsLow(p[i + 1])) n = 2;
    out.push_back({Piece::plain, p.substr(i, n)});
    i += n;
  }
  return out;
}

}  // namespace

bool HasWildcards(std::u16string_view p) {
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i] == u'\\') {
      ++i;
      continue;
    }
    if (p[i] == u'*' || p[i] == u'?') return true;
  }
  return false;
}

bool WordPatternMatches(std::u16string_view pattern, std::u16string_view word) {
  // Most words of a lexicon fail on the plain characters before the first wildcard: they are
  // compared first, without making anything.
  size_t i = 0, k = 0;
  for (; i < pattern.size(); ++i, ++k) {
    char16_t c = pattern[i];
    if (c == u'*' || c == u'?') break;
    if (c == u'\\' && i + 1 < pattern.size()) c = pattern[++i];
    if (k >= word.size() || word[k] != c) return false;
  }
  if (i == pattern.size()) return k == word.size();
  // And the plain characters after the last wildcard, on the word's end.
  size_t last = i;
  for (size_t j = i; j < pattern.size(); ++j) {
    if (pattern[j] == u'\\') ++j;
    else if (pattern[j] == u'*' || pattern[j] == u'?') last = j;
  }
  size_t tail = 0;
  for (size_t j = last + 1; j < pattern.size(); ++j, ++tail)
    if (pattern[j] == u'\\' && j + 1 < pattern.size()) ++j;
  if (tail > word.size()) return false;
  for (size_t j = last + 1, w = word.size() - tail; j < pattern.size(); ++j, ++w) {
    if (pattern[j] == u'\\' && j + 1 < pattern.size()) ++j;
    if (word[w] != pattern[j]) return false;
  }
  const std::vector<Piece> pieces = Pieces(pattern);
  // The places of the word each prefix of the pattern can reach, piece after piece: no
  // backtracking, so "*a*a*a*b" costs no more than |pattern| x |word|.
  std::vector<uint8_t> now(word.size() + 1, 0), next(word.size() + 1, 0);
  now[0] = 1;
  for (const Piece& piece : pieces) {
    std::fill(next.begin(), next.end(), uint8_t{0});
    bool any = false;
    if (piece.kind == Piece::any_run) {
      bool reached = false;
      for (size_t k = 0; k <= word.size(); ++k) {
        reached = reached || now[k];
        // A run never ends inside a surrogate pair.
        next[k] = reached && !(k < word.size() && IsLow(word[k]));
        any = any || next[k];
      }
    } else if (piece.kind == Piece::one) {
      for (size_t k = 0; k < word.size(); ++k) {
        if (!now[k]) continue;
        const size_t n = k + 1 < word.size() && IsLow(word[k + 1]) ? 2 : 1;
        next[k + n] = 1;
        any = true;
      }
    } else {
      const auto n = piece.text.size();
      for (size_t k = 0; k + n <= word.size(); ++k) {
        if (now[k] && word.substr(k, n) == piece.text) {
          next[k + n] = 1;
          any = true;
        }
      }
    }
    if (!any) return false;
    now.swap(next);
  }
  return now[word.size()] != 0;
}

std::vector<std::u16string> SplitAlternatives(std::u16string_view p) {
  std::vector<std::u16string> out(1);
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i] == u'\\' && i + 1 < p.size()) {
      out.back() += p.substr(i, 2);
      ++i;
    } else if (p[i] == u'|') {
      out.emplace_back();
    } else {
      out.back() += p[i];
    }
  }
  return out;
}

std::u16string PlainWord(std::u16string_view p) {
  std::u16string out;
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i] == u'\\' && i + 1 < p.size()) ++i;
    out += p[i];
  }
  return out;
}

}  // namespace orvel
