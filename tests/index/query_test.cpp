// Queries against an independent matcher: the tokens written out as one string and each query as
// a POSIX regular expression (leftmost-longest, as the query's hits are), tried at every token.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "index/index_fixture.h"
#include "index/query.h"
#include "platform/locale.h"

namespace orvel {
namespace {

using testing_index::SmallIndexTest;
using Hits = std::vector<std::pair<int64_t, int64_t>>;

// Texts of upper-cased words (as an index keeps them), many recurring; some end sentences.
std::vector<std::string> Texts(size_t texts, size_t words, uint32_t seed) {
  // THE and OF appear twice in the list, so each is drawn about twice as often as the other words;
  // WHALE and WHALES share a prefix, which the wildcard queries rely on.
  static const char* const kWords[] = {"A", "B", "C", "D", "THE", "OF", "WHALE", "WHALES", "THE", "OF"};
  std::vector<std::string> out;
  uint32_t x = seed;
  for (size_t t = 0; t < texts; ++t) {
    std::string text;
    for (size_t k = 0; k < words; ++k) {
      // A 32-bit linear congruential step with wrapping unsigned arithmetic, so a given seed
      // always yields the same texts and therefore the same index.
      x = x * 1103515245u + 12345u;
      text += kWords[(x >> 16) % 10];
      // About one word in nine ends a sentence; the dot stays attached to the word, which is the
      // form Spell strips and records as a '.' mark.
      if ((x >> 8) % 9 == 0) text += '.';
      // Every word, the last included, is followed by a space, so Spell's loop ends exactly at the
      // text's end.
      text += ' ';
    }
    out.push_back(text);
  }
  return out;
}

// Spell fills spelled_ and starts_, and Expected reads them, so Spell must run on the same texts
// that were given to Build before any Expected call.
class QueryTest : public SmallIndexTest {
 protected:
  // Each token as its word and one mark: "." after a sentence end, "#" after a text's end, "_"
  // otherwise; and where each token begins in that string.
  void Spell(const std::vector<std::string>& texts) {
    spelled_.clear();
    starts_.clear();
    for (const auto& t : texts) {
      size_t at = 0;
      while (at < t.size()) {
        size_t sp = t.find(' ', at);
        if (sp == std::string::npos) sp = t.size();
        std::string w = t.substr(at, sp - at);
        at = sp + 1;
        // Pieces left by doubled spaces are skipped, so they take no token number.
        if (w.empty()) continue;
        const bool end = w.back() == '.';
        if (end) w.pop_back();
        // The position in starts_ is the token's number across all texts, the same numbering in
        // which the query reports its first token.
        starts_.push_back(spelled_.size());
        spelled_ += w;
        spelled_ += end ? '.' : '_';
      }
      // A text's last mark becomes '#', replacing a '.', so patterns joining tokens with [_.]
      // never cross into the next text; "A. B " spells "A.B#".
      spelled_.back() = '#';
    }
  }
  Hits Expected(const std::string& posix) const {
    // The extended grammar uses POSIX leftmost-longest matching, so an alternation picks its
    // longest branch rather than its first, matching how the query's hits are chosen.
    const std::regex re(posix, std::regex::extended);
    Hits out;
    for (size_t s = 0; s < starts_.size(); ++s) {
      std::smatch m;
      const auto from = spelled_.begin() + static_cast<std::ptrdiff_t>(starts_[s]);
      // match_continuous anchors the match at the token's first letter, so each token gives at
      // most one hit: the longest one starting there.
      if (!std::regex_search(from, spelled_.end(), m, re, std::regex_constants::match_continuous)) continue;
      const std::string hit = m.str(0);
      int64_t tokens = 0;
      // Each token carries exactly one mark, so the marks in the match count the tokens it covers;
      // "THE_OF.A#" gives 3, recorded as (s, 3).
      for (char c : hit) tokens += c == '_' || c == '.' || c == '#';
      // A match with no mark does not cover a whole token, so it is not counted as a hit.
      if (tokens > 0) out.emplace_back(static_cast<int64_t>(s), tokens);
    }
    return out;
  }
  static Hits Found(TQuery& q) {
    Hits out;
    q.Walk([&](int64_t first, int64_t tokens) {
      out.emplace_back(first, tokens);
      // Returning true keeps the walk going, so every hit is collected.
      return true;
    });
    return out;
  }
  std::string spelled_;
  std::vector<size_t> starts_;
};

TEST_F(QueryTest, HitsAreThoseOfAnIndependentMatcher) {
  const auto texts = Texts(4, 300, 7);
  auto index = Build(texts);
  Spell(texts);
  struct Case {
    const char* query;
    const char* posix;  // over the spelled tokens; a token is [A-Z]+ then its mark
  };
  const Case cases[] = {
      {"whale", "WHALE[_.#]"},
      {"whal*", "WHAL[A-Z]*[_.#]"},
      {"WHALE|OF", "(WHALE|OF)[_.#]"},
      {"the * whale", "THE[_.][A-Z]+[_.]WHALE[_.#]"},
      {"the of a", "THE[_.]OF[_.]A[_.#]"},
      {"\"whales?\"", "WHALES?[_.#]"},
      {"\"the\" [] \"whale\"", "THE[_.][A-Z]+[_.]WHALE[_.#]"},
      {"\"the\" []{0,2} \"whale.*\"", "THE[_.]([A-Z]+[_.]){0,2}WHALE[A-Z]*[_.#]"},
      {"\"the\" []{0,2} \"whale\" within s", "THE_([A-Z]+_){0,2}WHALE[_.#]"},
      {"(\"a\" | \"the\") \"of\"?", "(A|THE)([_.]OF)?[_.#]"},
      {"\"b\" []{1,3} \"c\" | \"d\" \"d\"", "(B([_.][A-Z]+){1,3}[_.]C|D[_.]D)[_.#]"},
      {"[word=\"a|b\" | word=\"c\"] [word=\"of\" & word=\"o.\"]", "(A|B|C)[_.]OF[_.#]"},
      {"\"of\" []{2} within s", "OF_[A-Z]+_[A-Z]+[_.#]"},
      {"[] \"d\"", "[A-Z]+[_.]D[_.#]"},
  };
  for (const Case& c : cases) {
    TQuery q(*index, FromUtf8(c.query));
    const Hits found = Found(q);
    EXPECT_EQ(found, Expected(c.posix)) << c.query;
    // Without this check, a case where both matchers find nothing would pass.
    EXPECT_FALSE(found.empty()) << c.query;
  }
}

TEST_F(QueryTest, ConditionsOfTheWholeIndexAndWalksThatStop) {
  // One text long enough that a frequent condition is found by reading every token.
  const auto texts = Texts(1, 3000, 11);
  auto index = Build(texts);
  Spell(texts);
  TQuery any(*index, u"[] \"of\"");
  EXPECT_EQ(Found(any), Expected("[A-Z]+[_.]OF[_.#]"));
  TQuery frequent(*index, u"[word!=\"whale\"] \"a\"");
  const Hits all = Found(frequent);
  // Only the count is compared; "not whale" is written as every other vocabulary word, WHALES
  // included.
  EXPECT_EQ(all.size(), Expected("(A|B|C|D|THE|OF|WHALES)[_.]A[_.#]").size());
  size_t seen = 0;
  // The callback returns false on its third call; the test expects the walk to stop there, make no
  // further calls and return true.
  EXPECT_TRUE(frequent.Walk([&](int64_t, int64_t) { return ++seen < 3; }));
  EXPECT_EQ(seen, 3u);
}

TEST_F(QueryTest, UnreadableQueriesNameTheirPlace) {
  auto index = Build(Texts(1, 50, 3));
  struct Case {
    const char* query;
    size_t column;
    const char* says;
  };
  const Case cases[] = {
      {"[word=\"a\"", 10, "\"]\" is expected"},
      {"\"a\" [wrd=\"b\"]", 6, "unknown attribute"},
      {"\"a\" [word=\"b\" & ]", 17, "word=\"...\" is expected"},
      {"\"a\" []{3,1}", 7, "below the least"},
      {"\"a\" []{0,}", 10, "open end"},
      {"\"a\" []*", 7, "give its bounds"},
      {"\"a\" []{0,500}", 7, "at most 100"},
      {"\"a(b\"", 5, "regular expression"},
      {"\"a\" within x", 12, "within takes"},
      {"\"a\" )", 5, "closes no"},
      {"[]?", 1, "no token at all"},
      {"\"abc", 1, "never closed"},
      {"\"a\"%x", 5, "unknown flag"},
      {"[pos=\"NN\"]", 2, "parts of speech"},
      {"[lemma=\"go\"]", 2, "no lemmas"},
      {"a(b --", 4, "regular expression"},
  };
  for (const Case& c : cases) {
    TQueryOptions options;
    // A case ending in "--" asks for the regex option; the next lines trim the " --" suffix, so
    // "a(b --" is parsed as "a(b".
    options.regex = std::string(c.query).ends_with("--");
    std::string text = c.query;
    if (options.regex) text.resize(text.size() - 3);
    try {
      TQuery q(*index, FromUtf8(text), options);
      ADD_FAILURE() << c.query << " was taken";
    } catch (const QueryError& e) {
      EXPECT_EQ(e.column(), c.column) << c.query << "\n" << e.what();
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << c.query << "\n" << e.what();
      // The caret stands under the column.
      const std::string what = e.what();
      const size_t caret = what.rfind('\n');
      // The caret line holds column + 1 spaces and then '^', so for column 10 the '^' follows 11
      // spaces.
      EXPECT_EQ(what.substr(caret + 1), std::string(2 + c.column - 1, ' ') + "^") << c.query;
    }
  }
  // Brackets and negations deeper than the parser goes are refused, not a crash.
  for (const std::string& deep : {std::string(5000, '(') + "\"a\"" + std::string(5000, ')'),
                                  "[" + std::string(5000, '!') + "word=\"a\"]"}) {
    // Each query nests 5000 levels deep; building it must throw a QueryError whose message
    // mentions depth.
    try {
      TQuery q(*index, FromUtf8(deep));
      ADD_FAILURE() << "a query 5000 deep was taken";
    } catch (const QueryError& e) {
      EXPECT_NE(std::string(e.what()).find("deep"), std::string::npos) << e.what();
    }
  }
  // What no word meets is said, naming it.
  TQuery none(*index, u"zebra* of");
  // The query still builds; each part no index word meets gets one message naming its pattern, and
  // the walk then finds no hits.
  ASSERT_EQ(none.Unmatched().size(), 1u);
  EXPECT_EQ(none.Unmatched()[0], "no word of the index matches zebra*");
  EXPECT_TRUE(Found(none).empty());
}

}  // namespace
}  // namespace orvel
