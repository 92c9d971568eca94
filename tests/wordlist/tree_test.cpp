// The counting tree: word cutting from kinds, counting rules, statistics and the end-of-run walk.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/locale.h"
#include "wordlist/wordlist_tree.h"

namespace orvel {
namespace {

// A chunk with its kinds: ICU kinds, then every '.' made a sentence end (code 15) and the
// characters '{' '}' made heading start and end marks (codes 18, 19).
struct Chunk {
  std::u16string text;
  std::vector<uint16_t> kinds;
  explicit Chunk(std::u16string t) : text(std::move(t)), kinds(text.size() + 2, 0) {
    ComputeKindsUtf16(text, kinds.data());
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == u'.') kinds[i] = kind::KIND_MARK + 15;
      if (text[i] == u'{') kinds[i] = kind::KIND_MARK + 18;
      if (text[i] == u'}') kinds[i] = kind::KIND_MARK + 19;
    }
  }
};

WordlistTreeConfig Config() {
  WordlistTreeConfig c;
  c.wordlist.min_frequency = 1;
  c.wordlist.min_texts = 1;
  c.wordlist.min_word_length = 1;
  c.wordlist.max_word_length = 50;
  c.wordlist.sttr_basis = 1000;
  return c;
}

// Feeds each text as one chunk and ends it.
void Feed(TWordlistTree& t, const std::vector<std::u16string>& texts) {
  int n = 0;
  for (const auto& s : texts) {
    Chunk c(s);
    t.StartOneText(++n);
    ASSERT_TRUE(t.Processed_Buffer(std::span<char16_t>(c.text), c.kinds, TChunkPlaces(0, 2)));
    t.EndOneText(n, s.size() * 2, 2460000.5);
  }
}

std::map<std::u16string, TreeWordResult> ByWord(const TWordlistTree& t) {
  std::map<std::u16string, TreeWordResult> m;
  for (auto& r : t.Results()) m[r.word] = r;
  return m;
}

TEST(WordlistTree, CountsFrequencyAndTexts) {
  TWordlistTree t(Config());
  Feed(t, {u"the cat saw the dog", u"The end the"});
  auto m = ByWord(t);
  EXPECT_EQ(m[u"the"].frequency, 3);
  EXPECT_EQ(m[u"the"].n_texts, 2);
  EXPECT_EQ(m[u"The"].frequency, 1);
  EXPECT_EQ(m[u"cat"].n_texts, 1);
  EXPECT_EQ(t.counter(), 6);
  EXPECT_EQ(t.WordlistCounts(), 8);
  EXPECT_EQ(t.TextStats().types, 3);  // The, end, the: "the" is not new but first met in this text
  EXPECT_EQ(t.OverallStats().types, 6);
  // Results come in code-unit order of the words.
  auto r = t.Results();
  for (size_t i = 1; i < r.size(); ++i) EXPECT_LT(r[i - 1].word, r[i].word);
}

TEST(WordlistTree, LengthRules) {
  struct Case {
    int min_len, max_len;
    bool exact;
    std::u16string text;
    std::vector<std::u16string> words;
  } cases[] = {
      {1, 5, false, u"abcde abcdef", {u"abcd+", u"abcde"}},
      {1, 5, true, u"abcde abcdef", {u"abcde", u"abcdef"}},
      {3, 50, false, u"a an and", {u"and"}},
      // Two long words that share their first max - 1 characters become one type.
      {1, 5, false, u"abcdxyz abcdefghij abcd", {u"abcd", u"abcd+"}},
      // The cut keeps whole code units: a word of capitals (a case-blind list) the same way.
      {1, 3, false, u"ÄÖÜÄ ÄÖ", {u"ÄÖ", u"ÄÖ+"}},
      // 255 is the longest length the settings hold; longer words are cut at 254 + "+" ...
      {1, 255, false, std::u16string(300, u'x') + u" " + std::u16string(255, u'y'),
       {std::u16string(254, u'x') + u"+", std::u16string(255, u'y')}},
      // ... or kept whole, of any length, when asked.
      {1, 255, true, std::u16string(300, u'x') + u" " + std::u16string(1000, u'z'),
       {std::u16string(300, u'x'), std::u16string(1000, u'z')}},
      // The shortest length is judged before the cut: a long word cut short is not dropped.
      {4, 4, false, u"abcdefg abc", {u"abc+"}},
  };
  for (const auto& c : cases) {
    auto cfg = Config();
    cfg.wordlist.min_word_length = static_cast<uint8_t>(c.min_len);
    cfg.wordlist.max_word_length = static_cast<uint8_t>(c.max_len);
    cfg.exact_word_length = c.exact;
    TWordlistTree t(cfg);
    Feed(t, {c.text});
    std::vector<std::u16string> got;
    for (auto& r : t.Results()) got.push_back(r.word);
    EXPECT_EQ(got, c.words) << c.min_len << " " << c.max_len;
  }
  // Words too short are not running words; lengths over 50 have no length column.
  auto cfg = Config();
  cfg.wordlist.min_word_length = 2;
  TWordlistTree t(cfg);
  Feed(t, {u"a bb ccc " + std::u16string(60, u'x')});
  const auto& s = t.TextStats();
  EXPECT_EQ(s.tokens_used, 3);
  EXPECT_EQ(s.word_lengths[1], 0);
  EXPECT_EQ(s.word_lengths[2], 1);
  EXPECT_EQ(s.word_lengths[3], 1);
}

TEST(WordlistTree, MinimumFrequencyAndTexts) {
  auto cfg = Config();
  cfg.wordlist.min_frequency = 2;
  TWordlistTree t(cfg);
  Feed(t, {u"one two two", u"three two one"});
  auto m = ByWord(t);
  EXPECT_EQ(m.size(), 2u);
  EXPECT_EQ(m[u"two"].frequency, 3);
  EXPECT_EQ(m[u"one"].frequency, 2);

  cfg.wordlist.min_frequency = 1;
  cfg.wordlist.min_texts = 2;
  TWordlistTree t2(cfg);
  Feed(t2, {u"one two two", u"three two one"});
  EXPECT_EQ(ByWord(t2).size(), 2u);
}

TEST(WordlistTree, NumbersBecomeHash) {
  auto cfg = Config();
  cfg.text.numbers_included = false;
  TWordlistTree t(cfg);
  Feed(t, {u"in 1999 and 3rd"});
  auto m = ByWord(t);
  EXPECT_EQ(m[u"#"].frequency, 2);
  EXPECT_EQ(m.count(u"1999"), 0u);
  const auto& s = t.TextStats();
  EXPECT_EQ(s.numbers_removed, 2);
  EXPECT_EQ(s.tokens_used, 2);
  EXPECT_EQ(s.tokens_in_text, 4);

  cfg.text.numbers_included = true;
  TWordlistTree kept(cfg);
  Feed(kept, {u"in 1999 and 3rd"});
  EXPECT_EQ(ByWord(kept)[u"1999"].frequency, 1);
  EXPECT_EQ(kept.TextStats().tokens_used, 4);
}

TEST(WordlistTree, SentenceMeansAndDeviations) {
  // Sentences of 2, 3 and 7 words: mean 4, deviation sqrt(((2-4)^2 + (3-4)^2 + (7-4)^2) / 2) = sqrt(7).
  TWordlistTree t(Config());
  Feed(t, {u"a b. c d e. f g h i j k l."});
  const auto& s = t.TextStats().sentences;
  EXPECT_EQ(s.count, 3);
  EXPECT_DOUBLE_EQ(s.mean, 4.0);
  EXPECT_NEAR(s.deviation, std::sqrt(7.0), 1e-12);
  // The words after the last mark make one more sentence; one paragraph holds the whole text.
  TWordlistTree t2(Config());
  Feed(t2, {u"a b. c d e"});
  EXPECT_EQ(t2.TextStats().sentences.count, 2);
  EXPECT_EQ(t2.TextStats().paragraphs.count, 1);
  EXPECT_DOUBLE_EQ(t2.TextStats().paragraphs.mean, 5.0);
  EXPECT_EQ(t2.TextStats().paragraphs.deviation, 0.0);
  // The overall triple spans both texts: sentences 2, 3, 7, 2, 3.
  TWordlistTree both(Config());
  Feed(both, {u"a b. c d e. f g h i j k l.", u"a b. c d e"});
  EXPECT_EQ(both.OverallStats().sentences.count, 5);
  EXPECT_DOUBLE_EQ(both.OverallStats().sentences.mean, 17.0 / 5);
}

TEST(WordlistTree, SentenceEndInsideHeadingClosesNothing) {
  TWordlistTree t(Config());
  // The heading holds a sentence end that closes nothing; then a body sentence of 3 words.
  Feed(t, {u"{title words.} one two three."});
  const auto& s = t.TextStats();
  EXPECT_EQ(s.sentences.count, 1);
  EXPECT_DOUBLE_EQ(s.sentences.mean, 3.0);
  EXPECT_EQ(s.headings.count, 1);
  EXPECT_DOUBLE_EQ(s.headings.mean, 2.0);
}

TEST(WordlistTree, StandardisedTypeTokenRatio) {
  auto cfg = Config();
  cfg.wordlist.sttr_basis = 3;
  TWordlistTree shorter(cfg);
  Feed(shorter, {u"a b"});
  EXPECT_EQ(shorter.TextStats().sttr.count, 0);

  // Windows [a b a] (2 types) and [c a a] (2 types: "a" was last seen in the earlier window, so it
  // counts again, once); the last word is a window of one and not recorded.
  TWordlistTree t(cfg);
  Feed(t, {u"a b a c a a d"});
  const auto& s = t.TextStats().sttr;
  EXPECT_EQ(s.count, 2);
  EXPECT_DOUBLE_EQ(s.mean, 2.0);

  // [a b c] 3 types, [a a a] 1 type: mean 2, deviation sqrt(2).
  TWordlistTree t2(cfg);
  Feed(t2, {u"a b c a a a"});
  EXPECT_EQ(t2.TextStats().sttr.count, 2);
  EXPECT_DOUBLE_EQ(t2.TextStats().sttr.mean, 2.0);
  EXPECT_NEAR(t2.TextStats().sttr.deviation, std::sqrt(2.0), 1e-12);
}

TEST(WordlistTree, SortedDistinctWordsNeverFail) {
  TWordlistTree t(Config());
  // Words in strictly ascending order, the worst case for an unbalanced tree.
  std::u16string text;
  for (int i = 0; i < 100000; ++i) {
    std::u16string w = u"w";
    for (int d = 0, v = i; d < 5; ++d, v /= 10) w.insert(w.begin() + 1, static_cast<char16_t>(u'a' + v % 10));
    text += w + u' ';
  }
  Feed(t, {text});
  auto r = t.Results();
  ASSERT_EQ(r.size(), 100000u);
  EXPECT_EQ(r.front().word, u"waaaaa");
  EXPECT_EQ(r.back().word, u"wjjjjj");
}

TEST(WordlistTree, CountsMatchAPlainCountAcrossChunksAndTexts) {
  // Words of 1 to 20 letters from a two-letter alphabet, so that many share their first eight
  // units and differ only further on; several texts, each cut into chunks at random spaces, with
  // words ending exactly at a chunk's end. Every type's frequency, texts and per-division counts
  // must match a plain count.
  auto cfg = Config();
  constexpr int kTexts = 3;
  constexpr size_t kUnitsPerText = 60000;
  for (int d = 1; d <= 8; ++d) cfg.byte_divisions.push_back(int64_t{kTexts} * kUnitsPerText * 2 * d / 8);
  TWordlistTree t(cfg);
  struct Expected {
    int64_t f = 0;
    std::set<int> texts;
    std::vector<int32_t> divs = std::vector<int32_t>(8, 0);
  };
  std::map<std::u16string, Expected> expected;
  std::srand(7);
  int64_t done_bytes = 0;
  for (int text = 1; text <= kTexts; ++text) {
    std::u16string all;
    while (all.size() < kUnitsPerText - 25) {
      const int len = 1 + std::rand() % 20;
      std::u16string w;
      for (int k = 0; k < len; ++k) w.push_back(std::rand() % 4 == 0 ? u'b' : u'a');
      const size_t at = all.size();
      all += w;
      all.push_back(u' ');
      auto& e = expected[w];
      ++e.f;
      e.texts.insert(text);
      const int64_t pos = done_bytes + static_cast<int64_t>(at) * 2;
      size_t div = 0;
      while (div < cfg.byte_divisions.size() && pos >= cfg.byte_divisions[div]) ++div;
      ++e.divs[div];
    }
    all.resize(kUnitsPerText, u' ');
    t.StartOneText(text);
    for (size_t at = 0; at < all.size();) {
      size_t end = std::min(all.size(), at + 500 + static_cast<size_t>(std::rand() % 5000));
      while (end < all.size() && all[end] != u' ') ++end;  // the chunk ends right after a word
      Chunk c(all.substr(at, end - at));
      c.kinds.resize(c.text.size() + 1);
      ASSERT_TRUE(t.Processed_Buffer(std::span<char16_t>(c.text), c.kinds, TChunkPlaces(static_cast<int64_t>(at) * 2, 2)));
      at = end;
    }
    t.EndOneText(text, all.size() * 2, 0);
    done_bytes += static_cast<int64_t>(all.size()) * 2;
  }
  const auto results = t.Results();
  ASSERT_EQ(results.size(), expected.size());
  size_t i = 0;
  for (const auto& [word, e] : expected) {
    const auto& r = results[i++];
    ASSERT_EQ(r.word, word);
    EXPECT_EQ(r.frequency, e.f) << "word of " << word.size() << " units";
    EXPECT_EQ(r.n_texts, static_cast<int32_t>(e.texts.size()));
    EXPECT_DOUBLE_EQ(r.dispersion, JuillandD(e.divs));
  }
}

TEST(WordlistTree, WideChunksCountAsEightBitOnes) {
  // UTF-16 chunks are mostly cut into words from bit masks of many kinds at once, 8-bit chunks one
  // kind at a time. The same mixed text (words of 1 to 40 letters, numbers, in-word apostrophes,
  // sentence ends, headings, punctuation, runs of spaces), cut into chunks at random places, must
  // give the same list and statistics both ways, under each of these settings.
  struct Case {
    int min_length, max_length;
    bool numbers;
    int64_t expected_bytes;  // tables sized up front (the last case: for far more types than come)
  };
  for (const Case& k : {Case{1, 50, true, 0}, Case{3, 12, false, 0}, Case{1, 0, true, 64 << 20}}) {
    auto cfg = Config();
    cfg.expected_bytes = k.expected_bytes;
    cfg.wordlist.min_word_length = k.min_length;
    cfg.wordlist.max_word_length = k.max_length;
    cfg.text.numbers_included = k.numbers;
    cfg.wordlist.sttr_basis = 50;
    for (int d = 1; d <= 4; ++d) cfg.byte_divisions.push_back(int64_t{40000} * d);
    TWordlistTree wide(cfg), narrow(cfg);
    std::srand(11);
    for (int text = 1; text <= 2; ++text) {
      std::u16string all;
      while (all.size() < 40000) {
        const int r = std::rand() % 100;
        if (r < 70) {
          const int len = std::rand() % 8 == 0 ? 1 + std::rand() % 40 : 1 + std::rand() % 9;
          for (int j = 0; j < len; ++j) all.push_back(static_cast<char16_t>(u'a' + std::rand() % 3));
        } else if (r < 75) {
          all += u"19" + std::u16string(1, static_cast<char16_t>(u'0' + std::rand() % 10));
        } else if (r < 80) {
          all += u"don't";
        } else if (r < 86) {
          all += u".";
        } else if (r < 88) {
          all += std::rand() % 2 ? u"{" : u"}";
        } else if (r < 93) {
          all += u",";
        } else {
          all += std::rand() % 2 ? u"\n" : u"  ";
        }
        all.push_back(std::rand() % 5 == 0 ? u'.' : u' ');
      }
      wide.StartOneText(text);
      narrow.StartOneText(text);
      for (size_t at = 0; at < all.size();) {
        const size_t end = std::min(all.size(), at + 1 + static_cast<size_t>(std::rand() % 3000));
        Chunk c(all.substr(at, end - at));
        for (size_t i = 0; i < c.text.size(); ++i)
          if (c.text[i] == u'\'') c.kinds[i] = kind::KIND_IN_WORD;
        std::string bytes(c.text.begin(), c.text.end());
        // One byte a character both ways, so that both place words in the same divisions.
        ASSERT_TRUE(wide.Processed_Buffer(std::span<char16_t>(c.text), c.kinds, TChunkPlaces(static_cast<int64_t>(at), 1)));
        ASSERT_TRUE(narrow.Processed_Buffer(std::span<char>(bytes), c.kinds, TChunkPlaces(static_cast<int64_t>(at), 1)));
        at = end;
      }
      EXPECT_EQ(wide.EndOneText(text, all.size(), 0), narrow.EndOneText(text, all.size(), 0)) << text;
    }
    EXPECT_EQ(wide.OverallStats(), narrow.OverallStats());
    const auto a = wide.Results(), b = narrow.Results();
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
      ASSERT_EQ(a[i].word, b[i].word) << i;
      EXPECT_EQ(a[i].frequency, b[i].frequency) << i;
      EXPECT_EQ(a[i].n_texts, b[i].n_texts) << i;
      EXPECT_EQ(a[i].dispersion, b[i].dispersion) << i;
    }
  }
}

TEST(WordlistTree, Dispersion) {
  EXPECT_DOUBLE_EQ(JuillandD(std::vector<int32_t>{2, 2, 2, 2}), 1.0);
  EXPECT_DOUBLE_EQ(JuillandD(std::vector<int32_t>{8, 0, 0, 0}), 0.0);
  EXPECT_DOUBLE_EQ(JuillandD(std::vector<int32_t>{5}), 0.0);
  // {1,2,3,2}: mean 2, sd sqrt(0.5), V = sqrt(0.5)/2, D = 1 - V/sqrt(3).
  EXPECT_NEAR(JuillandD(std::vector<int32_t>{1, 2, 3, 2}), 1 - std::sqrt(0.5) / 2 / std::sqrt(3.0), 1e-12);

  // Two texts of 20 bytes each (10 UTF-16 units), four divisions of 10 bytes.
  auto cfg = Config();
  cfg.byte_divisions = {10, 20, 30, 40};
  TWordlistTree t(cfg);
  Feed(t, {u"ab ab ab x", u"ab yy zz q"});
  auto m = ByWord(t);
  // "ab" at bytes 0, 6, 12 (divisions 0, 0, 1) and 20 (division 2): counts {2,1,1,0}.
  EXPECT_NEAR(m[u"ab"].dispersion, JuillandD(std::vector<int32_t>{2, 1, 1, 0}), 1e-12);
  EXPECT_EQ(m[u"x"].dispersion, 0.0);
}

TEST(WordlistTree, EightBitWordsConvertToUtf16) {
  auto cfg = Config();
  cfg.text.ansi_codepage = 1251;
  TWordlistTree t(cfg);
  std::string bytes = "\xE4\xE0 da";  // "да" in windows-1251, then "da"
  std::vector<uint16_t> kinds(bytes.size() + 2, 0);
  ComputeKinds8(bytes, 1251, kinds.data());
  t.StartOneText(1);
  ASSERT_TRUE(t.Processed_Buffer(std::span<char>(bytes), kinds, TChunkPlaces(0, 1)));
  t.EndOneText(1, bytes.size(), 0);
  EXPECT_FALSE(t.TreeInUnicode());
  // A later UTF-16 text turns the tree to UTF-16 first.
  Chunk c(u"\u0434\u0430");
  t.StartOneText(2);
  ASSERT_TRUE(t.Processed_Buffer(std::span<char16_t>(c.text), c.kinds, TChunkPlaces(0, 2)));
  t.EndOneText(2, 4, 0);
  EXPECT_TRUE(t.TreeInUnicode());
  auto m = ByWord(t);
  EXPECT_EQ(m[u"\u0434\u0430"].frequency, 2);
  EXPECT_EQ(m[u"\u0434\u0430"].n_texts, 2);
  EXPECT_EQ(m[u"da"].frequency, 1);
}

TEST(WordlistTree, TagPrefixKeptWithWord) {
  auto cfg = Config();
  cfg.text.tag_treatment = 1;
  TWordlistTree t(cfg);
  t.SetTagTextProvider([](uint16_t n) { return n == 3 ? std::u16string(u"<NN>") : std::u16string(); });
  Chunk c(u"<NN>house <NN>house tree");
  for (size_t i : {0, 1, 2, 3, 10, 11, 12, 13}) c.kinds[i] = kind::KIND_TAG + 3;
  t.StartOneText(1);
  ASSERT_TRUE(t.Processed_Buffer(std::span<char16_t>(c.text), c.kinds, TChunkPlaces(0, 2)));
  t.EndOneText(1, 48, 0);
  auto r = t.Results();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].word, u"house");
  EXPECT_EQ(r[0].prefix, u"<NN>");
  EXPECT_EQ(r[0].frequency, 2);
  EXPECT_EQ(r[0].tag_number, 3);
  EXPECT_EQ(r[1].word, u"tree");
  EXPECT_TRUE(t.has_affixes());
  EXPECT_EQ(t.TextStats().word_lengths[5], 2);  // tag characters are not counted in the length
}

// --- the user filter ---

std::filesystem::path BuildFilter(const std::string& name, const std::string& body) {
  const char* cxx = std::getenv("CXX");
  std::string compiler = cxx ? cxx : "c++";
  if (std::system((compiler + " --version >/dev/null 2>&1").c_str()) != 0) return {};
  auto dir = std::filesystem::temp_directory_path() / "orvel_filter_test";
  std::filesystem::create_directories(dir);
  auto src = dir / (name + ".cpp");
  auto lib = dir / ("lib" + name + ".so");
  std::ofstream(src) << "#include <cstdint>\nextern \"C\" const char16_t* WordlistChangeWord(const char16_t* w, "
                        "uint32_t lcid, int32_t utf16) {\n"
                     << body << "\n}\n";
  std::string cmd = compiler + " -shared -fPIC -o " + lib.string() + " " + src.string() + " 2>&1";
  if (std::system(cmd.c_str()) != 0) return {};
  return lib;
}

TEST(WordlistTree, UserFilterDropsChangesAndRefusesNonsense) {
  // Drops "bad", turns "colour" into "color", answers "empty" with "" and "long" with 2000 units
  // without a terminator inside the limit.
  auto lib = BuildFilter("change", R"(
    static char16_t color[] = u"color";
    static char16_t empty[] = u"";
    static char16_t longer[2001];
    (void)lcid; (void)utf16;
    auto eq = [](const char16_t* a, const char16_t* b) { while (*a && *a == *b) { ++a; ++b; } return *a == *b; };
    if (eq(w, u"bad")) return nullptr;
    if (eq(w, u"colour")) return color;
    if (eq(w, u"empty")) return empty;
    if (eq(w, u"long")) { for (int i = 0; i < 2000; ++i) longer[i] = u'x'; return longer; }
    return w;)");
  if (lib.empty()) GTEST_SKIP() << "no C++ compiler to build the test filter";
  auto cfg = Config();
  cfg.filter_library = lib.string();
  TWordlistTree t(cfg);
  Feed(t, {u"bad colour color color empty long good"});
  auto m = ByWord(t);
  EXPECT_EQ(m.size(), 2u);
  EXPECT_EQ(m[u"color"].frequency, 3);  // merged with the word the filter made
  EXPECT_EQ(m[u"good"].frequency, 1);
}

TEST(WordlistTree, UserFilterThatCannotLoadIsOneError) {
  auto cfg = Config();
  cfg.filter_library = "/nonexistent/libnothing.so";
  EXPECT_THROW(TWordlistTree t(cfg), SettingError);
  auto lib = BuildFilter("nofunction", "return w;");
  if (lib.empty()) GTEST_SKIP() << "no C++ compiler to build the test filter";
  // A library without the function: build one whose function has another name.
  auto dir = lib.parent_path();
  std::ofstream(dir / "other.cpp") << "extern \"C\" int SomethingElse() { return 1; }\n";
  std::string cmd = "c++ -shared -fPIC -o " + (dir / "libother.so").string() + " " + (dir / "other.cpp").string();
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  cfg.filter_library = (dir / "libother.so").string();
  try {
    TWordlistTree t(cfg);
    FAIL() << "expected an error";
  } catch (const SettingError& e) {
    EXPECT_NE(std::string(e.what()).find("WordlistChangeWord"), std::string::npos);
  }
}

}  // namespace
}  // namespace orvel

namespace orvel {
namespace {

// Texts counted by two trees (alternate texts each, as two counting threads do) and merged give
// what one tree counting every text gives: the same words with the same counts, texts and
// dispersions, the same per-text records, and the same overall record to the bit when the texts'
// values are added in text order.
TEST(WordlistTree, TreesOfAlternateTextsMergeToWhatOneTreeCounts) {
  std::vector<std::u16string> texts;
  for (int t = 0; t < 9; ++t) {
    std::u16string s;
    for (int w = 0; w < 400 + 97 * t; ++w) {
      switch ((w * 7 + t) % 11) {
        case 0: s += u"the "; break;
        case 1: s += u"<NN>house "; break;
        case 2: s += u"extraordinarily" + std::u16string(1, static_cast<char16_t>(u'a' + w % 23)) + u" "; break;
        case 3: s += u"w" + std::u16string(1, static_cast<char16_t>(u'a' + (w * t) % 26)) + u". "; break;
        case 4: s += u"{Heading} "; break;
        case 5: s += u"1984 "; break;
        default: s += u"text" + std::u16string(1, static_cast<char16_t>(u'a' + t)) + u"x" +
                      std::u16string(1, static_cast<char16_t>(u'a' + w % 5)) + u" ";
      }
    }
    texts.push_back(std::move(s));
  }
  auto cfg = Config();
  cfg.text.tag_treatment = 1;
  cfg.wordlist.sttr_basis = 50;
  int64_t total = 0;
  for (const auto& s : texts) total += static_cast<int64_t>(s.size() * 2);
  for (int64_t d = 1; d <= 8; ++d) cfg.byte_divisions.push_back(total * d / 8);
  const auto provider = [](uint16_t n) { return n == 3 ? std::u16string(u"<NN>") : std::u16string(); };

  TWordlistTree one(cfg), even(cfg), odd(cfg);
  for (TWordlistTree* t : {&one, &even, &odd}) t->SetTagTextProvider(provider);
  std::vector<TOne_text_stats_rec> one_recs, two_recs;
  std::vector<std::vector<OverallAdd>> two_adds;
  uint64_t before = 0;
  for (size_t k = 0; k < texts.size(); ++k) {
    const int32_t number = static_cast<int32_t>(k + 1);
    const uint64_t bytes = texts[k].size() * 2;
    for (TWordlistTree* t : {&one, (k % 2 == 0 ? &even : &odd)}) {
      Chunk c(texts[k]);
      for (size_t i = 0; i + 4 <= c.text.size(); ++i)
        if (c.text.compare(i, 4, u"<NN>") == 0)
          for (size_t j = i; j < i + 4; ++j) c.kinds[j] = kind::KIND_TAG + 3;
      t->StartOneText(number);
      t->set_file_bytes_done(before);
      // Two chunks, cut after a space, so that words wait across a chunk's end.
      const size_t cut = c.text.find(u' ', c.text.size() / 2) + 1;
      std::vector<uint16_t> first_kinds(c.kinds.begin(), c.kinds.begin() + static_cast<ptrdiff_t>(cut));
      first_kinds.push_back(0);
      ASSERT_TRUE(t->Processed_Buffer(std::span<char16_t>(c.text.data(), cut), first_kinds, TChunkPlaces(0, 2)));
      ASSERT_TRUE(t->Processed_Buffer(std::span<char16_t>(c.text.data() + cut, c.text.size() - cut),
                                      std::span<const uint16_t>(c.kinds.data() + cut, c.kinds.size() - cut),
                                      TChunkPlaces(static_cast<int64_t>(cut * 2), 2)));
      const TOne_text_stats_rec rec = t->EndOneText(number, bytes, 2460000.5 + static_cast<double>(k));
      if (t == &one) {
        one_recs.push_back(rec);
      } else {
        two_recs.push_back(rec);
        const auto adds = t->TextOverallAdds();
        two_adds.emplace_back(adds.begin(), adds.end());
      }
    }
    before += bytes;
  }
  even.MergeFrom(odd);

  EXPECT_EQ(one_recs, two_recs);
  TOne_text_stats_rec overall;
  overall.sttr_basis = cfg.wordlist.sttr_basis;
  for (size_t k = 0; k < two_recs.size(); ++k) AddTextToOverall(overall, two_recs[k], two_adds[k]);
  overall.types = even.counter();
  EXPECT_EQ(overall, one.OverallStats());
  EXPECT_GT(overall.sentences.count, 100);
  EXPECT_GT(overall.sttr.count, 20);

  EXPECT_EQ(even.counter(), one.counter());
  EXPECT_EQ(even.WordlistCounts(), one.WordlistCounts());
  const auto a = one.Results(), b = even.Results();
  ASSERT_EQ(a.size(), b.size());
  ASSERT_GT(a.size(), 50u);
  bool prefixed = false;
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].word, b[i].word);
    EXPECT_EQ(a[i].prefix, b[i].prefix) << i;
    EXPECT_EQ(a[i].frequency, b[i].frequency) << i;
    EXPECT_EQ(a[i].n_texts, b[i].n_texts) << i;
    EXPECT_EQ(a[i].tag_number, b[i].tag_number) << i;
    EXPECT_EQ(a[i].dispersion, b[i].dispersion) << i;  // the same division counts, the same bits
    prefixed = prefixed || !a[i].prefix.empty();
  }
  EXPECT_TRUE(prefixed);
  EXPECT_TRUE(even.has_affixes());
}

}  // namespace
}  // namespace orvel
