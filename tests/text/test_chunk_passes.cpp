// The passes over a chunk pass over quiet blocks of eight at a time. Each is checked against a
// plain one-character-at-a-time version of its rule on random texts dense in the characters it
// acts on, in both widths, so that a character at any place in a block is handled.
#include <random>

#include "text/tag_handler.h"
#include "text/word_rules.h"
#include "text_test_util.h"

namespace orvel::test {
namespace {

constexpr uint16_t kEnd = 0x880F;

struct Sample {
  std::u16string text;
  std::vector<uint16_t> kinds;  // text.size() + 2 entries, the last two 0
};

Sample RandomSample(std::mt19937& rng, size_t n) {
  static const std::u16string alphabet = u"aaaaeeTHtt  ..,,!?<>'-1234\u2019\u00A0";
  Sample s;
  for (size_t i = 0; i < n; ++i) s.text.push_back(alphabet[rng() % alphabet.size()]);
  s.kinds.assign(n + 2, 0);
  ComputeKindsUtf16(s.text, s.kinds.data());
  return s;
}

// The same sample in 8-bit form (code page 1252), with its own kinds.
struct Sample8 {
  std::string text;
  std::vector<uint16_t> kinds;
};
Sample8 Narrow(const Sample& s) {
  Sample8 out{EncodeCodePage(s.text, 1252), {}};
  out.kinds.assign(out.text.size() + 2, 0);
  ComputeKinds8(out.text, 1252, out.kinds.data());
  return out;
}

// --- the rules, one character at a time ---

template <typename Ch>
void PlainMidWordPunctuation(Ch* t, const uint16_t* k, size_t n) {
  for (size_t i = 1; i + 1 < n; ++i)
    if ((k[i] & 0x10) && !(k[i] & 0x0800) && (k[i - 1] & 0x104) && (k[i + 1] & 0x104)) t[i] = Ch(' ');
}

bool Digit(uint16_t k) { return (k & 0x4) && !(k & 0x0800); }

template <typename Ch>
void PlainNumbers(const Ch* t, uint16_t* k, size_t n) {
  for (size_t i = 1; i + 1 < n; ++i) {
    const uint32_t c = CodeOf(t[i]);
    const bool middle = c == '.' || c == ',' || (c == 0xA0 && sizeof(Ch) == 2) || c == 0x202F;
    if (middle && Digit(k[i - 1]) && Digit(k[i + 1])) k[i] = 0x0200;
  }
}

template <typename Ch>
void PlainSymbols(const Ch* t, uint16_t* k, size_t n, std::basic_string_view<Ch> allowed, bool at_end, bool at_start) {
  const auto word = [](uint16_t x) { return (x & 0x104) != 0 || x == 0x0200; };
  for (size_t i = 0; i < n; ++i) {
    if (allowed.find(t[i]) == std::basic_string_view<Ch>::npos || (k[i] & 0x0800)) continue;
    const bool before = i > 0 && word(k[i - 1]);
    const bool after = i + 1 < n && word(k[i + 1]);
    if ((before && after) || (at_start && after) || (at_end && before)) k[i] = 0x0200;
  }
}

template <typename Ch>
int32_t PlainSentenceEnds(const Ch* t, uint16_t* k, int64_t span, size_t n) {
  int32_t marked = 0;
  bool in_tag = false;
  int64_t since = 0;
  for (size_t i = 0; i < n;) {
    const uint32_t c = CodeOf(t[i]);
    if (in_tag) {
      ++since;
      if (c == '>') { in_tag = false; ++i; continue; }
      if (since <= span) { ++i; continue; }
      in_tag = false;
    }
    if (c == '<') { in_tag = true; since = 0; ++i; continue; }
    const bool stop = c == '.' && !(k[i + 1] & 0x4);
    if (!(k[i] & 0x10) || (k[i] & 0x0800) || !(stop || c == '?' || c == '!')) { ++i; continue; }
    size_t j = i + 1;
    bool look_in_tag = false, end = false;
    int64_t look_since = 0;
    for (;;) {
      if (j >= n || k[j] == 0) { end = true; break; }
      const uint32_t d = CodeOf(t[j]);
      if (look_in_tag) {
        ++look_since;
        if (d == '>') look_in_tag = false;
        if (d == '>' || look_since <= span) { ++j; continue; }
        look_in_tag = false;
      }
      if (d == '<') { look_in_tag = true; look_since = 0; ++j; continue; }
      if ((k[j] & 0x100) && !(k[j] & 0x0800)) { end = !(k[j] & 0x2); break; }
      ++j;
    }
    if (!end) { ++i; continue; }
    k[i] = kEnd;
    ++marked;
    i = (j < n && k[j] != 0) ? j + 1 : j;
  }
  return marked;
}

template <typename Ch>
void CheckAllPasses(const Ch* text, const std::vector<uint16_t>& kinds, size_t n) {
  SCOPED_TRACE(sizeof(Ch) == 2 ? "UTF-16" : "8-bit");
  using Str = std::basic_string<Ch>;
  TTextTagHandler handler;
  handler.Codepage = 1252;
  {
    Str t(text, n), want = t;
    handler.BlankOutMidWordPunctuation(t.data(), kinds.data(), kind::C1_PUNCT, kind::C1_ALPHA | kind::C1_DIGIT, n);
    PlainMidWordPunctuation(want.data(), kinds.data(), n);
    EXPECT_EQ(t, want);
  }
  {
    auto k = kinds, want = kinds;
    HandleMiddleCharsInNumbers(text, k.data(), n, true);
    PlainNumbers(text, want.data(), n);
    EXPECT_EQ(k, want);
  }
  // Few symbols, a full block's worth, and more than a block test takes.
  const std::u16string symbol_sets[] = {u"'-\u2019", u"'-\u2019.,!?", u"'-\u2019.,!?<>1aT"};
  for (const auto& set16 : symbol_sets) {
    Str set;
    if constexpr (sizeof(Ch) == 2) set = set16;
    else set = EncodeCodePage(set16, 1252);
    for (const bool edges : {false, true}) {
      auto k = kinds, want = kinds;
      HandleMiddleChars<Ch>(text, k.data(), n, set, edges, !edges);
      PlainSymbols<Ch>(text, want.data(), n, set, edges, !edges);
      EXPECT_EQ(k, want) << set.size() << " symbols";
    }
  }
  for (const int32_t span : {3, 1000}) {
    auto k = kinds, want = kinds;
    EXPECT_EQ(handler.AutoMarkSentenceEnds(text, k.data(), span, n), PlainSentenceEnds(text, want.data(), span, n));
    EXPECT_EQ(k, want) << "span " << span;
  }
}

TEST(ChunkPasses, MatchThePlainRulesOnRandomTexts) {
  std::mt19937 rng(2024);
  for (int round = 0; round < 300; ++round) {
    const size_t n = 1 + rng() % 70;
    const Sample s = RandomSample(rng, n);
    CheckAllPasses(s.text.data(), s.kinds, n);
    const Sample8 s8 = Narrow(s);
    CheckAllPasses(s8.text.data(), s8.kinds, s8.text.size());
    if (HasFailure()) break;
  }
}

TEST(ChunkPasses, IgnoredTagsFoundAnywhereInABlock) {
  // A tag starting at each place of the first blocks, with one that never ends.
  for (size_t at = 0; at < 20; ++at) {
    std::u16string text = std::u16string(at, u'w') + u"<tag> word <open";
    std::vector<uint16_t> kinds(text.size() + 2, 0);
    ComputeKindsUtf16(text, kinds.data());
    TTextTagHandler handler;
    handler.BlankUnwantedTags(u'<', u'>', text.data(), kinds.data(), text.size(), 1000);
    EXPECT_EQ(text, std::u16string(at, u'w') + u"      word <open") << at;
    for (size_t i = at; i < at + 5; ++i) EXPECT_EQ(kinds[i], kind::KIND_HIDDEN) << at;
  }
}

}  // namespace
}  // namespace orvel::test
