// Every token of an index stands where its text has it: the text's bytes at the token's stored
// position decode to its word, in every encoding and mark-up, across chunk edges, inside zip
// archives; and concordance lines are built from those positions, never from another occurrence.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "index/concordance.h"
#include "index/index_handler.h"
#include "platform/locale.h"
#include "platform/runtime.h"
#include "platform/settings.h"
#include "platform/spill_sort.h"
#include "platform/errors.h"
#include "wordlist/list_file.h"
#include "platform/zip_archive.h"
#include "text/chosen_files.h"
#include "text/entities.h"
#include "wordlist/holder.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;

// How the test decodes a text itself, independently of the reader.
struct Encoding {
  const char* name;
  uint16_t codepage;  // 65001 UTF-8, 1200 UTF-16 LE, 1201 UTF-16 BE, else an 8-bit code page
  bool bom;
};

std::string Encode(std::u16string_view text, const Encoding& e) {
  std::string out;
  if (e.codepage == 65001) {
    if (e.bom) out = "\xEF\xBB\xBF";
    return out + ToUtf8(text);
  }
  if (e.codepage == 1200 || e.codepage == 1201) {
    const bool be = e.codepage == 1201;
    if (e.bom) out = be ? std::string("\xFE\xFF") : std::string("\xFF\xFE");
    for (char16_t c : text) {
      const char lo = static_cast<char>(c & 0xFF), hi = static_cast<char>(c >> 8);
      out += be ? std::string{hi, lo} : std::string{lo, hi};
    }
    return out;
  }
  return EncodeCodePage(text, e.codepage);
}

std::u16string DecodeAt(const std::vector<uint8_t>& bytes, int64_t pos, size_t units, const Encoding& e) {
  const auto from = static_cast<size_t>(std::max<int64_t>(0, pos));
  const size_t to = std::min(bytes.size(), from + 4 * units + 8);
  if (from >= to) return {};
  if (e.codepage == 1200 || e.codepage == 1201) {
    std::u16string s;
    for (size_t i = from; i + 1 < to; i += 2)
      s.push_back(static_cast<char16_t>(e.codepage == 1201 ? (bytes[i] << 8 | bytes[i + 1]) : (bytes[i] | bytes[i + 1] << 8)));
    return s;
  }
  return DecodeCodePage(std::string_view(reinterpret_cast<const char*>(bytes.data()) + from, to - from), e.codepage);
}

class TokenPositions : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("orvel-positions-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    fs::remove_all(dir_);
  }
  fs::path Write(const std::string& name, const std::string& bytes) const {
    const fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }

  // Indexes the paths and opens the index for reading.
  std::unique_ptr<TIndexHandler> Index(const std::vector<fs::path>& paths, SettingsStore& store,
                                       const std::string& base = "ix") {
    TSharedChosenFilesClass chosen;
    for (const auto& p : paths) chosen.AddPath(p.string(), false);
    {
      T_WholeWordlistHolder holder(store);
      TIndexHandler index((dir_ / base).string(), TIndexFileOpeningMode::create, &store);
      EXPECT_TRUE(index.LoadedTheFiles());
      holder.SetIndexBuilder(&index);
      int32_t converted = 0;
      EXPECT_NO_THROW(holder.MakeWordlist(chosen, 0, converted, 23));
      index.ProcessAfterWordHandling(holder.Notes(), holder.Stats(), holder.TextSettings());
    }
    auto read = std::make_unique<TIndexHandler>((dir_ / base).string(), TIndexFileOpeningMode::read, &store);
    EXPECT_TRUE(read->LoadedTheFiles());
    return read;
  }

  // Checks every token: the bytes at its position, decoded as `e` says (and with entities
  // replaced for a marked-up text), begin with its word, case folded.
  static void ExpectEveryTokenInPlace(TIndexHandler& index, const Encoding& e, bool markup = false) {
    std::map<int32_t, std::vector<uint8_t>> texts;
    const uint32_t lcid = index.TextSettings().lcid;
    int64_t wrong = 0;
    std::string examples;
    for (int64_t i = 0; i < index.TotalTokensInIndex(); ++i) {
      const TTokensFileRec r = index.IndexTokenRecFromN(i);
      auto& bytes = texts[r.file_number];
      if (bytes.empty()) {
        const std::string name = ToUtf8(index.Stats().FullName(static_cast<size_t>(r.file_number - 1)));
        std::string archive, entry;
        if (SplitZipFullName(name, archive, entry)) {
          ZipReader zip(archive);
          for (size_t k = 0; k < zip.EntryCount(); ++k)
            if (zip.EntryName(k) == entry) bytes = zip.Extract(k);
        } else {
          bytes = ReadWholeFile(name);
        }
      }
      // An 8-bit index keeps its words as bytes of the language's code page.
      std::u16string word = *index.WordFromWordType(r.Type());
      if (!index.Unicode()) word = DecodeUnits8(word, LanguageForLcid(lcid).ansi_codepage);
      std::u16string at = DecodeAt(bytes, r.file_byte_position, word.size(), e);
      if (markup) {
        ReplaceEntitiesInPlace(at.data(), at.size(), TEntityRecList());
      }
      const std::u16string up = UpperCased(at.substr(0, std::min(at.size(), word.size())), lcid);
      if (up != UpperCased(word, lcid)) {
        if (++wrong <= 5)
          examples += ToUtf8(word) + " at " + std::to_string(r.file_byte_position) + " reads \"" + ToUtf8(at) + "\"\n";
      }
    }
    EXPECT_GT(index.TotalTokensInIndex(), 0);
    EXPECT_EQ(wrong, 0) << wrong << " of " << index.TotalTokensInIndex() << " tokens misplaced:\n" << examples;
  }

  fs::path dir_;
};

// Curly quotes, dashes in number ranges, Cyrillic, German, a character outside the BMP, Chinese
// and Japanese cut into words, CR LF line ends.
const std::u16string kMixed =
    u"\u201CSecret drinking,\u201D said MacTurk \u2014 aa 12\u201314 bb.\r\n"
    u"\u0412 2013\u20132014 \u0433\u043E\u0434\u0430\u0445 \u043C\u044B \u0436\u0438\u043B\u0438. "
    u"Stra\u00DFe f\u00FCr \u00C4rger, \u00BBnicht\u00AB.\r\n"
    u"\U0001D518\U0001D52B\U0001D526 word \U0001F600 end.\r\n"
    u"\u5B9D\u7389\u9053\uFF1A\u201C\u4F60\u597D\u201D\u3002\u65E5\u672C\u8A9E\u306E\u6587\u7AE0\u3067\u3059\u3002\r\n";

TEST_F(TokenPositions, EveryTokenIsAtItsBytesInEveryEncoding) {
  const std::u16string latin = u"\u201CSecret drinking,\u201D said MacTurk \u2014 Stra\u00DFe f\u00FCr \u00C4rger.\r\n";
  const std::u16string russian = u"\u0412 2013\u20132014 \u0433\u043E\u0434\u0430\u0445 \u043C\u044B \u0436\u0438\u043B\u0438.\r\n";
  const std::u16string japanese = u"\u65E5\u672C\u8A9E\u306E\u6587\u7AE0\u3067\u3059\u3002\u732B\u3067\u3042\u308B\u3002\r\n";
  struct Case {
    Encoding e;
    std::u16string text;
    bool as_unicode;  // text.process_as_unicode
    uint32_t lcid;
  };
  const Case cases[] = {
      {{"utf8", 65001, false}, kMixed, true, 0x409},
      {{"utf8-bom", 65001, true}, kMixed, true, 0x409},
      {{"utf16le", 1200, false}, kMixed, true, 0x409},
      {{"utf16le-bom", 1200, true}, kMixed, true, 0x409},
      {{"utf16be-bom", 1201, true}, kMixed, true, 0x409},
      {{"cp1252", 1252, false}, latin, true, 0x409},
      {{"cp1251", 1251, false}, russian, true, 0x419},
      {{"cp932", 932, false}, japanese, true, 0x411},
      // The 8-bit path: the words are bytes of the language's code page.
      {{"cp1252-8bit", 1252, false}, latin, false, 0x409},
      {{"utf8-8bit", 65001, false}, latin, false, 0x409},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.e.name);
    std::u16string text;
    for (int k = 0; k < 30; ++k) text += c.text;
    SettingsStore store;
    store.Set("text.process_as_unicode", c.as_unicode ? "true" : "false");
    store.Set("text.lcid", std::to_string(c.lcid));
    if (c.e.codepage != 65001 && c.e.codepage != 1200 && c.e.codepage != 1201)
      store.Set("text.ansi_codepage", std::to_string(c.e.codepage));
    const fs::path p = Write(std::string(c.e.name) + ".txt", Encode(text, c.e));
    auto index = Index({p}, store, c.e.name);
    ExpectEveryTokenInPlace(*index, c.e);
  }
}

TEST_F(TokenPositions, ChunkEdgesMarkupAndArchives) {
  // Over three chunks of 2 MiB, so words meet every chunk's edge with multi-byte characters
  // around them.
  std::u16string big;
  for (int k = 0; big.size() < 2'600'000; ++k) {
    big += kMixed;
    big += u"w" + FromUtf8(std::to_string(k)) + u"\u2019s \u2013 ";
  }
  const Encoding utf8{"utf8", 65001, false};
  {
    SettingsStore store;
    auto index = Index({Write("big.txt", Encode(big, utf8))}, store, "big");
    ExpectEveryTokenInPlace(*index, utf8);
  }
  {
    // Tags are removed and entities replaced: the text closes up, the positions must not.
    std::u16string html = u"<html><body>\n";
    for (int k = 0; k < 200; ++k)
      html += u"<p class=\"x\">caf&eacute; &amp; cr&egrave;me &#8212; \u201Cquoted&rdquo; "
              u"na&iuml;ve <b>bold</b>word &#x1D518;x \u0436\u0438\u043B\u0438</p>\n";
    html += u"</body></html>\n";
    SettingsStore store;
    auto index = Index({Write("page.html", Encode(html, utf8))}, store, "html");
    ExpectEveryTokenInPlace(*index, utf8, true);
  }
  {
    // A zip entry: positions are in the entry's own bytes.
    const fs::path zip = dir_ / "texts.zip";
    {
      ZipWriter w(zip);
      const std::string a = Encode(kMixed + kMixed, utf8);
      w.AddBytes("a.txt", std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(a.data()), a.size()));
      w.Close();
    }
    SettingsStore store;
    auto index = Index({zip}, store, "zip");
    ExpectEveryTokenInPlace(*index, utf8);
    // And its lines are shown from the archive.
    TConcordance c(*index, u"said");
    ASSERT_EQ(c.Count(), 2u);
    const auto line = c.Line(0, 30);
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(ToUtf8(line->node), "said");
  }
}

TEST_F(TokenPositions, RealTextsInManyScripts) {
  const fs::path corpora(ORVEL_CORPORA);
  const std::vector<fs::path> texts = {
      corpora / "multi" / "pud-parallel" / "de_pud-ud-test.text.txt",
      corpora / "multi" / "pud-parallel" / "ru_pud-ud-test.text.txt",
      corpora / "multi" / "pud-parallel" / "ar_pud-ud-test.text.txt",
      corpora / "cjk" / "zh-red-chamber" / "First80Chapters.txt",
  };
  std::vector<fs::path> present;
  for (const auto& t : texts)
    if (fs::is_regular_file(t)) present.push_back(t);
  if (present.empty()) GTEST_SKIP() << "corpora not found at " << corpora;
  SettingsStore store;
  auto index = Index(present, store);
  ExpectEveryTokenInPlace(*index, Encoding{"utf8", 65001, false});
}

TEST_F(TokenPositions, ConcordanceLinesAreTheTextAtEachHit) {
  // The same word many times in different company: each line must show its own company.
  std::u16string text;
  for (int k = 0; k < 400; ++k)
    text += u"\u201CNumber " + FromUtf8(std::to_string(k)) + u",\u201D said the \u00FCber-clerk \u2014 aye.\r\n";
  const fs::path p = Write("quotes.txt", Encode(text, Encoding{"utf8", 65001, false}));
  SettingsStore store;
  auto index = Index({p}, store);
  TConcordance c(*index, u"said");
  ASSERT_EQ(c.Count(), 400u);
  for (size_t i = 0; i < c.Count(); ++i) {
    const auto line = c.Line(i, 20);
    ASSERT_TRUE(line.has_value()) << i;
    EXPECT_EQ(ToUtf8(line->node), "said");
    // The line's left context ends with this hit's own number.
    EXPECT_NE(ToUtf8(line->left).find("Number " + std::to_string(i) + ",\u201D"), std::string::npos)
        << ToUtf8(line->left);
    EXPECT_EQ(line->line, static_cast<int64_t>(i) + 1);
    EXPECT_EQ(line->column, static_cast<int64_t>(12 + std::to_string(i).size()));
  }
  EXPECT_EQ(c.LeftOut(), 0u);

  // A text changed in place (same size, other words): every line is left out, in one warning,
  // never filled from a neighbouring occurrence.
  std::string bytes = Encode(text, Encoding{"utf8", 65001, false});
  for (size_t at = bytes.find("said"); at != std::string::npos; at = bytes.find("said", at + 1)) bytes.replace(at, 4, "told");
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
  TConcordance changed(*index, u"said");
  for (size_t i = 0; i < changed.Count(); ++i) EXPECT_FALSE(changed.Line(i, 20).has_value());
  ASSERT_EQ(changed.LeftOutWarnings().size(), 1u);
  EXPECT_NE(changed.LeftOutWarnings()[0].find("400 lines left out"), std::string::npos);
}

TEST_F(TokenPositions, PhrasesSamplesContextsAndQueries) {
  SettingsStore store;
  auto index = Index({Write("a.txt", "one two three.\nThe cat sat. The dog ran.\n\nA new paragraph here.\n"),
                      Write("b.txt", "four five six")},
                     store);
  // A phrase never runs from one text into the next.
  EXPECT_EQ(TConcordance(*index, u"three four").Count(), 0u);
  EXPECT_EQ(TConcordance(*index, u"two three").Count(), 1u);
  // Wildcards find every word they match, and a hit's node is its own word.
  TConcordance th(*index, u"th*");
  ASSERT_EQ(th.Count(), 3u);
  EXPECT_EQ(ToUtf8(th.Line(0, 5)->node), "three");
  EXPECT_EQ(ToUtf8(th.Line(2, 5)->node), "The");
  // A hit of several tokens of the query language, in its sentence.
  TConcordance seq(*index, u"\"the\" []");
  ASSERT_EQ(seq.Count(), 2u);
  EXPECT_EQ(seq.HitTokens(1), 2);
  auto in_sentence = seq.LineInContext(1, TContextUnit::sentence, 0);
  ASSERT_TRUE(in_sentence.has_value());
  EXPECT_EQ(ToUtf8(in_sentence->node), "The dog");
  EXPECT_EQ(ToUtf8(in_sentence->right), "ran.");
  // The hit's sentence and paragraph as its context.
  TConcordance dog(*index, u"dog");
  ASSERT_EQ(dog.Count(), 1u);
  auto s = dog.LineInContext(0, TContextUnit::sentence, 0);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(ToUtf8(s->left), "The");
  EXPECT_EQ(ToUtf8(s->right), "ran.");
  auto para = dog.LineInContext(0, TContextUnit::paragraph, 0);
  ASSERT_TRUE(para.has_value());
  // The paragraph holds the sentence before (a line end alone does not end a paragraph).
  const std::string before = ToUtf8(para->left);
  EXPECT_EQ(before.substr(before.size() - 16), "The cat sat. The") << before;
  // Text names relative to the folder the texts share.
  EXPECT_EQ(dog.TextName(0), "a.txt");
  // The text around a hit marks the hit and the query's other hits.
  TConcordance the(*index, u"the");
  ASSERT_EQ(the.Count(), 2u);
  const auto around = the.Around(0, 10, 30);
  ASSERT_TRUE(around.has_value());
  EXPECT_EQ(ToUtf8(around->body.substr(around->hit_start, around->hit_end - around->hit_start)), "The");
  ASSERT_EQ(around->others.size(), 1u);
  EXPECT_EQ(around->body.substr(around->others[0].first, 3), u"The");
  // A sample is reproducible and in index order.
  std::u16string many;
  for (int k = 0; k < 500; ++k) many += u"the x" + FromUtf8(std::to_string(k)) + u" ";
  auto big = Index({Write("many.txt", ToUtf8(many))}, store, "many");
  TConcordance x(*big, u"the"), y(*big, u"the"), z(*big, u"the");
  x.Thin(50, 7);
  y.Thin(50, 7);
  z.Thin(50, 8);
  ASSERT_EQ(x.Count(), 50u);
  EXPECT_EQ(x.Hits(), y.Hits());
  EXPECT_NE(x.Hits(), z.Hits());
  EXPECT_TRUE(std::is_sorted(x.Hits().begin(), x.Hits().end(),
                             [](const TJumpTo& a, const TJumpTo& b) { return a.token_place < b.token_place; }));
  // A limited sort orders its first places as the whole sort does.
  TConcordance full(*big, u"the"), part(*big, u"the");
  const TConcordSortKey r1[] = {TConcordSortKey::R1};
  full.Sort(r1);
  part.Sort(r1, 10);
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ(full.Hit(i), part.Hit(i));
}

TEST_F(TokenPositions, UnspacedQueriesAreCutAsTheTextWas) {
  SettingsStore store;
  store.Set("text.segment_words", "on");
  const std::u16string ja = u"\u543E\u8F29\u306F\u732B\u3067\u3042\u308B\u3002\u540D\u524D\u306F\u307E\u3060\u7121\u3044\u3002";
  auto index = Index({Write("ja.txt", ToUtf8(ja + ja))}, store);
  TConcordance typed(*index, u"\u543E\u8F29\u306F\u732B");
  TConcordance spaced(*index, u"\u543E\u8F29 \u306F \u732B");
  EXPECT_EQ(spaced.Count(), 2u);
  EXPECT_EQ(typed.Count(), spaced.Count());
}

// --- listings: every line walked from the index, in index order or sorted through a sort that
// spills to temporary files ---

using Lines = std::vector<std::string>;

std::string Flat(const TConcordanceLine& l) {
  return std::to_string(l.text) + "|" + std::to_string(l.position) + "|" + std::to_string(l.token) + "|" +
         std::to_string(l.line) + ":" + std::to_string(l.column) + "|" + ToUtf8(l.left) + "<" + ToUtf8(l.node) + ">" +
         ToUtf8(l.right);
}

// The lines a held concordance gives (thinned, sorted, limited), and its warnings.
std::pair<Lines, std::vector<std::string>> HeldLines(TIndexHandler& index, const std::u16string& query,
                                                     const TConcordListing& l) {
  TConcordance c(index, query);
  if (l.sample > 0) c.Thin(l.sample, l.seed);
  const size_t n = l.limit > 0 ? std::min(c.Count(), l.limit) : c.Count();
  c.Sort(l.keys, n);
  Lines out;
  for (size_t i = 0; i < n; ++i)
    if (const auto line = c.LineInContext(i, l.unit, l.width)) out.push_back(Flat(*line));
  return {out, c.LeftOutWarnings()};
}

size_t FilesUnder(const fs::path& dir) {
  size_t n = 0;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) ++n;
  return n;
}

class ConcordListing : public TokenPositions {
 protected:
  // Three texts where "the" stands in varied company, one of them in UTF-16.
  std::unique_ptr<TIndexHandler> Corpus(SettingsStore& store) {
    std::u16string a, b, c;
    const char16_t* const nouns[] = {u"cat", u"dog", u"Zebra", u"\u00E9clair", u"apple", u"cat", u"Bee", u"ant"};
    for (int k = 0; k < 300; ++k) {
      a += u"the " + std::u16string(nouns[k % 8]) + u" of the " + std::u16string(nouns[(k * 5) % 8]) + u" saw " +
           FromUtf8(std::to_string(k)) + u". ";
      if (k % 7 == 0) a += u"\n";
      b += std::u16string(nouns[(k * 3) % 8]) + u" and the " + std::u16string(nouns[(k + 2) % 8]) + u".\n";
      if (k % 2 == 0) c += u"in the end the " + std::u16string(nouns[(k * 7) % 8]) + u" ran\n";
    }
    return Index({Write("a.txt", Encode(a, Encoding{"utf8", 65001, false})),
                  Write("b.txt", Encode(b, Encoding{"utf16", 1200, true})),
                  Write("c.txt", Encode(c, Encoding{"utf8", 65001, true}))},
                 store);
  }
  // The lines and warnings of a listing.
  std::pair<Lines, std::vector<std::string>> Listed(TIndexHandler& index, const std::u16string& query,
                                                    const TConcordListing& l, const SpillSettings& spill,
                                                    TConcordListed* listed = nullptr, size_t* spilled = nullptr) {
    TConcordance c(index, query, TConcordHits::walked);
    Lines out;
    const auto done = c.List(l, spill, [&](const TConcordanceLine& line) {
      out.push_back(Flat(line));
      // While sorted lines come back, the runs written are on disk.
      if (spilled != nullptr && !spill.temp_dir.empty()) *spilled = std::max(*spilled, FilesUnder(spill.temp_dir));
      return true;
    });
    if (listed != nullptr) *listed = done;
    return {out, c.LeftOutWarnings()};
  }
};

TEST_F(ConcordListing, EveryListingIsTheHeldConcordanceWithAnyBudget) {
  SettingsStore store;
  auto index = Corpus(store);
  // Text b changed in place after indexing: its lines are left out and named, in every order.
  {
    auto bytes = ReadWholeFile((dir_ / "b.txt").string());
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
      if (bytes[i] == 't' && bytes[i + 2] == 'h') bytes[i] = 'T', bytes[i + 2] = 'x';
    std::ofstream(dir_ / "b.txt", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  const fs::path tmp = dir_ / "tmp";
  fs::create_directories(tmp);
  SpillSettings roomy, tiny;
  roomy.temp_dir = tiny.temp_dir = tmp;
  tiny.memory_bytes = 512;  // a few lines a run: many runs merged
  using K = TConcordSortKey;
  struct Case {
    const char16_t* query;
    std::vector<K> keys;
    size_t limit, sample;
    TContextUnit unit;
  };
  const Case cases[] = {
      {u"the", {}, 0, 0, TContextUnit::characters},
      {u"the", {}, 25, 0, TContextUnit::characters},
      {u"the", {}, 0, 40, TContextUnit::characters},
      {u"the", {K::R1}, 0, 0, TContextUnit::characters},
      {u"the", {K::L1, K::R2, K::R1}, 0, 0, TContextUnit::characters},
      {u"the", {K::R1}, 30, 0, TContextUnit::characters},
      {u"the", {K::L3, K::R3}, 0, 50, TContextUnit::sentence},
      {u"of the", {K::R1, K::L1}, 0, 0, TContextUnit::characters},
      {u"the cat", {K::L2}, 0, 0, TContextUnit::paragraph},
      {u"nothing", {K::R1}, 0, 0, TContextUnit::characters},
  };
  for (const Case& k : cases) {
    TConcordListing l;
    l.keys = k.keys;
    l.limit = k.limit;
    l.sample = k.sample;
    l.seed = 5;
    l.unit = k.unit;
    l.width = 12;
    const auto held = HeldLines(*index, k.query, l);
    TConcordListed listed;
    size_t spilled = 0;
    const auto a = Listed(*index, k.query, l, roomy, &listed);
    const auto b = Listed(*index, k.query, l, tiny, nullptr, &spilled);
    const std::string what = ToUtf8(k.query) + " keys " + std::to_string(k.keys.size()) + " limit " +
                             std::to_string(k.limit) + " sample " + std::to_string(k.sample);
    EXPECT_EQ(a, held) << what;
    EXPECT_EQ(b, held) << what;
    if (!k.keys.empty() && held.first.size() > 20) {
      EXPECT_GT(spilled, 1u) << what << ": the tiny budget spilled";
    }
    EXPECT_EQ(listed.shown, held.first.size()) << what;
    EXPECT_EQ(FilesUnder(tmp), 0u) << what;
  }
  // The changed text's lines were there to be left out.
  EXPECT_FALSE(HeldLines(*index, u"the", TConcordListing{}).second.empty());
}

TEST_F(ConcordListing, TemporaryFilesGoAfterAFailureAndAStop) {
  SettingsStore store;
  auto index = Corpus(store);
  const fs::path tmp = dir_ / "tmp";
  fs::create_directories(tmp);
  SpillSettings tiny;
  tiny.temp_dir = tmp;
  tiny.memory_bytes = 512;
  TConcordListing l;
  l.keys = {TConcordSortKey::R1};
  // A failure while the sorted lines come back.
  {
    TConcordance c(*index, u"the", TConcordHits::walked);
    size_t seen = 0;
    EXPECT_THROW(c.List(l, tiny,
                        [&](const TConcordanceLine&) -> bool {
                          if (++seen == 10) throw FileError("out", "no space left on device");
                          return true;
                        }),
                 FileError);
    EXPECT_EQ(seen, 10u);
    EXPECT_EQ(FilesUnder(tmp), 0u);
  }
  // A stop while they come back ends the listing, said so; the files go too.
  {
    TConcordance c(*index, u"the", TConcordHits::walked);
    size_t seen = 0;
    const auto done = c.List(l, tiny, [&](const TConcordanceLine&) {
      if (++seen == 10) index->Run().cancel().Raise(CancelToken::kSoon);
      return true;
    });
    EXPECT_TRUE(done.stopped);
    EXPECT_EQ(done.shown, 10u);
    EXPECT_EQ(FilesUnder(tmp), 0u);
  }
}

}  // namespace
}  // namespace orvel
