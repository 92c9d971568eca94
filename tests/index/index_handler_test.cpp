// Building, saving, reopening and looking up an index through the handler, and through a whole
// run over texts.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <fstream>
#include <random>
#include <string>

#include "index/index_handler.h"
#include "index/index_wordlist.h"
#include "platform/errors.h"
#include "platform/runtime.h"
#include "wordlist/holder.h"
#include "wordlist/list_file.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;

// Each test gets its own folder under the system temporary directory, named from the process id
// and the test's name, so concurrent test processes and different tests never write into each
// other's index files.
class IndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("orvel-index-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clearing first removes anything left by an earlier run that crashed with the same process id
    // and test name, so every test starts from an empty folder.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    fs::remove_all(dir_);
  }
  std::string Base(const std::string& name = "ix") const { return (dir_ / name).string(); }
  fs::path Write(const std::string& name, const std::string& text) const {
    const fs::path p = dir_ / name;
    // Binary mode keeps the bytes exactly as given, BOMs and zero bytes included. The temporary
    // stream is closed at the end of this statement, so the file is complete before its path is
    // returned.
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  static std::vector<uint8_t> Bytes(const fs::path& p) { return ReadWholeFile(p); }
  // A token file's header and records, less the identity each save draws (bytes 40 to 55).
  static std::vector<uint8_t> TokensLessIdentity(const fs::path& p, int64_t tokens) {
    auto b = Bytes(p);
    // Keeps the 61-byte header and 16 bytes per token record and drops what follows. For 5 tokens
    // that is 61 + 80 = 141 bytes. std::min leaves a shorter file as it is, because resize would
    // otherwise pad it with zeros.
    b.resize(std::min(b.size(), static_cast<size_t>(61 + 16 * tokens)));
    // The k < b.size() guard keeps a file shorter than 56 bytes from being written past its end.
    for (size_t k = 40; k < 56 && k < b.size(); ++k) b[k] = 0;
    return b;
  }

  // Feeds texts word by word straight into a handler (words split at spaces; a word ending in
  // '.' is followed by a sentence end).
  static void Feed(TIndexHandler& h, const std::vector<std::string>& texts, int64_t& running) {
    // File numbers restart at 1 on every call. The running word count, though, carries on through
    // the reference, so each word's running number is one more than the previous word's in the
    // same count.
    int32_t file = 0;
    for (const auto& t : texts) {
      ++file;
      // Must come before the first word of a text, so that the handler knows how many words came
      // before this file.
      h.SetRunningWordsAtFileStart(running);
      size_t at = 0;
      while (at < t.size()) {
        // Splits at single spaces. "the dog." gives "the" at byte 0, then "dog" at byte 4 with a
        // sentence end. Two spaces in a row give an empty word, which is skipped below.
        size_t sp = t.find(' ', at);
        if (sp == std::string::npos) sp = t.size();
        std::string w = t.substr(at, sp - at);
        uint8_t feature = 0;
        if (!w.empty() && w.back() == '.') {
          w.pop_back();
          feature = text_feature::kSentenceEnd;
        }
        if (!w.empty()) {
          ++running;
          // Each byte becomes one UTF-16 unit, which suits the ASCII texts these tests feed. The
          // position passed is the word's byte offset within its text.
          h.HandleAWord(std::u16string(w.begin(), w.end()), feature, running, static_cast<int64_t>(at), file);
        }
        // At the last word, sp equals the size, so at becomes size + 1 and the loop ends.
        at = sp + 1;
      }
      // Called for every text, even one that yields no words, so that each file number gets its
      // end of text.
      h.EndOfText(file, {});
    }
  }
  // One statistics record per text, numbered from 1 to match Feed's file numbers. The name digit
  // uses the 0-based i, so text 1 is named /t/text0.txt.
  static std::unique_ptr<TOVStatsList> StatsFor(size_t n) {
    auto s = std::make_unique<TOVStatsList>();
    for (size_t i = 0; i < n; ++i) {
      TOne_text_stats_rec r;
      r.text_number = static_cast<int32_t>(i + 1);
      r.file_name = u"/t/text" + std::u16string(1, static_cast<char16_t>(u'0' + i)) + u".txt";
      s->AddFormatted(r);
    }
    return s;
  }
  // ProcessAfterWordHandling writes the files, and the first test reads the token file right after
  // it. A failed ASSERT here returns from this function only, and the caller's test carries on.
  void BuildIndex(const std::string& base, const std::vector<std::string>& texts, bool adding = false) {
    TIndexHandler h(base, adding ? TIndexFileOpeningMode::add : TIndexFileOpeningMode::create);
    ASSERT_TRUE(h.LoadedTheFiles());
    ASSERT_TRUE(h.ReadyToStartComputing());
    int64_t running = 0;
    Feed(h, texts, running);
    h.ProcessAfterWordHandling({"built"}, *StatsFor(texts.size()), TTextsett_rec32{});
  }

  fs::path dir_;
};

// With no texts, the token file holds only the 61-byte header and a 3352-byte settings block.
// Bytes 57 and 58 begin the token count, the field the damaged-file test patches at offset 57.
TEST_F(IndexTest, NewIndexStartsWithA61ByteTokenHeader) {
  TIndexHandler h(Base(), TIndexFileOpeningMode::create);
  ASSERT_TRUE(h.LoadedTheFiles());
  // Nothing replaces the old files before the save: the header lives in the temporary file.
  EXPECT_FALSE(fs::exists(h.TokenOrderFilename()));
  int64_t running = 0;
  Feed(h, {}, running);
  h.ProcessAfterWordHandling({}, *StatsFor(0), TTextsett_rec32{});
  const auto b = Bytes(h.TokenOrderFilename());
  ASSERT_EQ(b.size(), 61u + 3352u);
  EXPECT_EQ(b[57], 0);
  EXPECT_EQ(b[58], 0);
  // The settings block follows at once; its base is stored as -(0 + 1).
  EXPECT_EQ(b[61], 0xFF);
  // The settings block starts at byte 61, and -1 as a 32-bit little-endian value fills bytes 61 to
  // 64 with 0xFF. Checking the first and last of these bytes covers both ends.
  EXPECT_EQ(b[64], 0xFF);
}

TEST_F(IndexTest, FirstTokenIsType0AndChainsLinkInOrder) {
  // Tokens 0 to 4 come from the first text and 5 to 9 from the second. "the" sits at tokens 0, 3
  // and 8, which is the chain checked below.
  BuildIndex(Base(), {"the cat saw the dog.", "a dog saw the cat"});
  TIndexHandler h(Base(), TIndexFileOpeningMode::read);
  ASSERT_TRUE(h.LoadedTheFiles());
  EXPECT_EQ(h.TotalTokensInIndex(), 10);
  const auto t0 = h.IndexTokenRecFromN(0);
  EXPECT_EQ(t0.Type(), 0u);
  EXPECT_EQ(t0.next_known_token, 3);  // "the" again at token 3
  EXPECT_EQ(t0.file_number, 1);
  // "dog." ends the first text: end of text replaces the sentence-end bit.
  const auto t4 = h.IndexTokenRecFromN(4);
  // The top four bits of word_type_number hold the token's feature, and 8 marks the last token of
  // each text: token 4 here and token 9 below.
  EXPECT_EQ(t4.word_type_number >> 28, 8u);
  EXPECT_EQ(h.IndexTokenRecFromN(9).word_type_number >> 28, 8u);
  // "the": twice in text 1, once in text 2.
  const int64_t the = h.WordNumberFromWord(u"the");
  // Type numbers follow the order in which words first occur. "the" comes first and so is 0; in
  // PhraseQueries, "cat" is 1.
  ASSERT_EQ(the, 0);
  const auto* rec = h.PointerFromWordType(0);
  EXPECT_EQ(rec->freq, 3);
  EXPECT_EQ(rec->n_texts, 2);
  EXPECT_EQ(rec->first_token_place, 0);
  EXPECT_EQ(rec->last_token_place, 8);
  const auto ctx = h.ListOfAllContextsToAWord(u"the");
  ASSERT_EQ(ctx.size(), 3u);
  EXPECT_EQ(ctx[0].index_place, 0);
  EXPECT_EQ(ctx[1].index_place, 3);
  EXPECT_EQ(ctx[2].index_place, 8);
  // The last token in a word's chain has next_known_token -1.
  EXPECT_EQ(ctx[2].rec.next_known_token, -1);
  EXPECT_EQ(h.WordNumberFromWord(u"zebra"), -1);
  EXPECT_TRUE(h.ListOfAllContextsToAWord(u"zebra").empty());
}

TEST_F(IndexTest, PhraseQueries) {
  // Tokens 0 to 4 come from the first text and 5 to 7 from the second.
  BuildIndex(Base(), {"the cat saw the dog", "the cat ran"});
  TIndexHandler h(Base(), TIndexFileOpeningMode::read);
  ASSERT_TRUE(h.LoadedTheFiles());
  const auto hits = h.AllContextsOf(u"the cat");
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0], (TJumpTo{0, 0, 0}));
  // Hits come in token order: the phrase at tokens 0 and 1, and the phrase at tokens 5 and 6,
  // which open the second text.
  EXPECT_EQ(hits[1], (TJumpTo{1, 0, 5}));
  EXPECT_EQ(h.AllContextsOf(u"the dog").size(), 1u);
  EXPECT_TRUE(h.AllContextsOf(u"zebra cat").empty());  // unknown first word
  EXPECT_TRUE(h.AllContextsOf(u"the zebra").empty());  // unknown later word
  // "ran" is token 7, the last one, so no token can follow it.
  EXPECT_TRUE(h.AllContextsOf(u"ran the").empty());    // past the last token
  std::u16string long_phrase;
  for (int i = 0; i < 103; ++i) long_phrase += u"the ";
  // A phrase of 103 words is refused, while one of 102 words is accepted and only finds nothing,
  // since "the" never follows "the".
  EXPECT_THROW(h.AllContextsOf(long_phrase), Error);
  long_phrase.clear();
  for (int i = 0; i < 102; ++i) long_phrase += u"the ";
  EXPECT_TRUE(h.AllContextsOf(long_phrase).empty());
  bool ok = false;
  // A number equal to kTypeMask prints as "*". Types 0 and 1 print as "the" and "cat".
  const uint32_t nums[] = {0, index_file::kTypeMask, 1};
  EXPECT_EQ(h.TypeRecArrayToString(nums, ok), u"the * cat");
  EXPECT_TRUE(ok);
}

TEST_F(IndexTest, AddingTextsGivesWhatIndexingAllAtOnceGives) {
  const std::vector<std::string> texts = {"a b c a", "b b d.", "c a e e f", "a f g"};
  // Both indexes have 4 + 3 + 5 + 3 = 15 tokens. The first is built in one go; the second gets two
  // texts at first and two more in add mode.
  BuildIndex(Base("all"), texts);
  BuildIndex(Base("part"), {texts[0], texts[1]});
  {
    TIndexHandler h(Base("part"), TIndexFileOpeningMode::add);
    ASSERT_TRUE(h.LoadedTheFiles());
    int64_t running = 0;
    Feed(h, {texts[2], texts[3]}, running);
    h.ProcessAfterWordHandling({}, *StatsFor(2), TTextsett_rec32{});
  }
  TIndexHandler all(Base("all"), TIndexFileOpeningMode::read);
  TIndexHandler part(Base("part"), TIndexFileOpeningMode::read);
  ASSERT_TRUE(all.LoadedTheFiles());
  ASSERT_TRUE(part.LoadedTheFiles());
  ASSERT_EQ(all.Types(), part.Types());
  for (size_t n = 0; n < all.AllTypes().size(); ++n) {
    const auto& a = all.AllTypes()[n];
    const auto& p = part.AllTypes()[n];
    EXPECT_EQ(a.w, p.w);
    EXPECT_EQ(a.freq, p.freq);
    EXPECT_EQ(a.n_texts, p.n_texts) << ToUtf8(a.w);
    EXPECT_EQ(a.first_token_place, p.first_token_place);
    EXPECT_EQ(a.last_token_place, p.last_token_place);
  }
  // The token records (chains included) are the same bytes.
  EXPECT_EQ(Bytes(all.TokenOrderFilename()).size(), Bytes(part.TokenOrderFilename()).size());
  // Both files are cut at the count taken from `all`, which gives 61 + 16 × 15 = 301 bytes each.
  EXPECT_EQ(TokensLessIdentity(all.TokenOrderFilename(), all.TotalTokensInIndex()),
            TokensLessIdentity(part.TokenOrderFilename(), all.TotalTokensInIndex()));
  EXPECT_EQ(part.Stats().Count(), 4u);
  EXPECT_EQ(all.AllContextsOf(u"a f"), part.AllContextsOf(u"a f"));
  EXPECT_EQ(all.AllContextsOf(u"a"), part.AllContextsOf(u"a"));
}

TEST_F(IndexTest, OpeningForReadingSavesOnlyHeadingsNotesStatsAndSections) {
  BuildIndex(Base(), {"x y z x"});
  const auto tokens_before = Bytes(Base() + ".tokens");
  const auto types_before = Bytes(Base() + ".types");
  TIndexHandler h(Base(), TIndexFileOpeningMode::read);
  ASSERT_TRUE(h.LoadedTheFiles());
  auto notes = h.Notes();
  notes.push_back("a new note");
  // Saving from read mode must leave the token file byte for byte as it was, and only extend the
  // types file.
  h.Save(notes, h.Headings());
  EXPECT_EQ(Bytes(Base() + ".tokens"), tokens_before);
  const auto types_after = Bytes(Base() + ".types");
  ASSERT_GT(types_after.size(), types_before.size());
  // headings_start is the offset where the headings begin in the old types file. Every byte before
  // it must be unchanged after the save.
  const auto c = ReadTypesFile(types_before, "t", true);
  EXPECT_TRUE(std::equal(types_before.begin(), types_before.begin() + static_cast<long>(c.headings_start),
                         types_after.begin()));
  TIndexHandler again(Base(), TIndexFileOpeningMode::read);
  ASSERT_TRUE(again.LoadedTheFiles());
  EXPECT_EQ(again.Notes().back(), "a new note");
}

TEST_F(IndexTest, OneOfTheTwoFilesMissingGivesAWarningAndFalse) {
  BuildIndex(Base(), {"p q"});
  fs::remove(Base() + ".tokens");
  // The index is opened through its .types name while its .tokens file is gone. This gives exactly
  // one warning and no throw.
  TIndexHandler h(Base() + ".types", TIndexFileOpeningMode::read);
  EXPECT_FALSE(h.LoadedTheFiles());
  ASSERT_EQ(h.Run().Messages().size(), 1u);
  EXPECT_NE(h.Run().Messages()[0].find("missing or faulty"), std::string::npos);
  // A base name with no files at all also fails to load.
  TIndexHandler none(Base("nothing"), TIndexFileOpeningMode::read);
  EXPECT_FALSE(none.LoadedTheFiles());
}

TEST_F(IndexTest, NamesFromAnyOfTheFiles) {
  // Whichever of these names is given, the handler reaches the same base and derives every other
  // file name from it.
  for (const char* n : {"ix", "ix.tokens", "ix.types", "ix.stats"}) {
    TIndexHandler h(Base(n), TIndexFileOpeningMode::read);
    EXPECT_EQ(h.TypeOrderFilename().string(), Base() + ".types") << n;
    EXPECT_EQ(h.MarkupSectionsFilename().string(), Base() + ".markup") << n;
  }
}

// Damaged token files: a clear error naming the file, no crash and no endless loop.
TEST_F(IndexTest, DamagedTokenFilesAreRefused) {
  // Tokens are a b a b a, so "a" chains through tokens 0, 2 and 4. The patches below overwrite
  // bytes 4 to 7 of token 2's record, which is the link in that chain.
  BuildIndex(Base(), {"a b a b a"});
  const auto good = Bytes(Base() + ".tokens");
  // Writes v little-endian at the offset. b.at throws if the offset runs past the copy.
  auto patch = [&](std::vector<uint8_t> b, size_t at, int32_t v) {
    for (size_t k = 0; k < 4; ++k) b.at(at + k) = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * k));
    return b;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    // True when the damage must be refused while the files are opened. False when it only shows
    // once the chain of "a" is followed.
    bool at_open;
  };
  // Keeps the header, the five records and only 100 bytes of the settings block.
  std::vector<uint8_t> cut(good.begin(), good.begin() + 61 + 16 * 5 + 100);
  const std::vector<Case> cases = {
      {"truncated", cut, true},
      {"count beyond the file", patch(good, 57, 1000000), true},
      {"chain loops", patch(good, 61 + 16 * 2 + 4, 0), false},
      {"chain runs past the end", patch(good, 61 + 16 * 2 + 4, 999), false},
      {"chain reaches another type", patch(good, 61 + 16 * 2 + 4, 3), false},
  };
  for (const auto& c : cases) {
    std::ofstream(Base() + ".tokens", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(c.bytes.data()), static_cast<std::streamsize>(c.bytes.size()));
    TIndexHandler h(Base(), TIndexFileOpeningMode::read);
    // Either refusal passes, at opening or when the chain is followed, as long as the thrown
    // FileError names the .tokens file. Finishing the walk, or opening a case that should fail, is
    // a failure.
    try {
      ASSERT_TRUE(h.LoadedTheFiles());
      ASSERT_FALSE(c.at_open) << c.what << ": opened";
      h.ListOfAllContextsToAWord(u"a");
      ADD_FAILURE() << c.what << ": followed";
    } catch (const FileError& e) {
      EXPECT_NE(std::string(e.what()).find(".tokens"), std::string::npos) << c.what << ": " << e.what();
    }
  }
}

TEST_F(IndexTest, AFailedSaveKeepsTheOldIndex) {
  BuildIndex(Base(), {"old words"});
  const auto types_before = Bytes(Base() + ".types");
  const auto tokens_before = Bytes(Base() + ".tokens");
  {
  TIndexHandler h(Base(), TIndexFileOpeningMode::create);
  // Create mode over an existing index, with one new word in one text. The old files must survive
  // the throw below.
  h.StartAfresh();
  ASSERT_TRUE(h.LoadedTheFiles());
  h.SetRunningWordsAtFileStart(0);
  h.HandleAWord(u"new", 0, 1, 0, 1);
  h.EndOfText(1, {});
  // Every new file is written, then the disk fails before the manifest puts them in place.
  h.SetSaveHook([](TIndexHandler::SaveStep step) {
    if (step == TIndexHandler::SaveStep::written) throw FileError("ix.manifest", "no space left on device");
  });
  try {
    h.ProcessAfterWordHandling({}, *StatsFor(1), TTextsett_rec32{});
    ADD_FAILURE() << "saved";
  } catch (const FileError& e) {
    EXPECT_NE(std::string(e.what()).find("no space left"), std::string::npos) << e.what();
  }
  }
  // The handler's block has closed by now, so its destructor has run before the files are
  // compared.
  EXPECT_EQ(Bytes(Base() + ".types"), types_before);
  EXPECT_EQ(Bytes(Base() + ".tokens"), tokens_before);
  // No temporary files are left behind.
  size_t files = 0;
  // Only regular files are counted, so leftover temporary files would push the count above five.
  for (const auto& e : fs::directory_iterator(dir_)) files += e.is_regular_file();
  EXPECT_EQ(files, 5u);  // the four files and the manifest
}

// The whole run: one reading gives the word list and the index, and the index's types are the
// word list's words with the same frequencies and numbers of texts.
TEST_F(IndexTest, WordListOfAnIndexEqualsTheWordListOfTheTexts) {
  std::mt19937 rng(7);
  // "épsilon" puts a non-ASCII word through the whole run.
  const char* vocab[] = {"alpha", "beta", "gamma", "delta", "épsilon", "zeta", "eta", "theta", "x1"};
  TSharedChosenFilesClass chosen;
  for (int t = 0; t < 3; ++t) {
    std::string text;
    for (int i = 0; i < 400; ++i) {
      text += vocab[rng() % 9];
      // About one word in seven is followed by a sentence end and a capitalised "The".
      text += (rng() % 7 == 0) ? ". The " : " ";
    }
    chosen.AddPath(Write("t" + std::to_string(t) + ".txt", text).string(), false);
  }
  SettingsStore store;
  T_WholeWordlistHolder holder(store);
  TIndexHandler index(Base(), TIndexFileOpeningMode::create, &store);
  ASSERT_TRUE(index.LoadedTheFiles());
  // MakeWordlist passes each word to the index as it reads the texts, so that one reading fills
  // both.
  holder.SetIndexBuilder(&index);
  int32_t converted = 0;
  ASSERT_NO_THROW(holder.MakeWordlist(chosen, 0, converted));
  index.ProcessAfterWordHandling(holder.Notes(), holder.Stats(), holder.TextSettings());

  TIndexHandler read(Base(), TIndexFileOpeningMode::read, &store);
  ASSERT_TRUE(read.LoadedTheFiles());
  const auto& list = holder.WordList();
  ASSERT_EQ(static_cast<size_t>(read.Types()), list.Count());
  for (size_t i = 0; i < list.Count(); ++i) {
    const auto& e = list.Entry(i);
    const int64_t n = read.WordNumberFromWord(e.MainWordOnly());
    ASSERT_GE(n, 0) << ToUtf8(e.MainWordOnly());
    // Each of the list's words must be in the index with the list's frequency, and the counts
    // match, so no type is extra.
    EXPECT_EQ(read.PointerFromWordType(static_cast<uint32_t>(n))->freq, e.MainWordFrequency());
  }
  EXPECT_EQ(read.Stats().Count(), 3u);
  // Sentence ends reach the token records.
  bool sentence_end = false;
  for (int64_t i = 0; i < read.TotalTokensInIndex(); ++i)
    sentence_end |= (read.IndexTokenRecFromN(i).Feature() & text_feature::kSentenceEnd) != 0;
  EXPECT_TRUE(sentence_end);

  // An index-only run over the same texts gives the same files' tokens.
  T_WholeWordlistHolder holder2(store);
  TIndexHandler index2(Base("only"), TIndexFileOpeningMode::create, &store);
  ASSERT_TRUE(index2.LoadedTheFiles());
  holder2.SetIndexBuilder(&index2);
  // The second run builds "only" from the same texts. Its token records must match those of the
  // first run.
  ASSERT_NO_THROW(holder2.MakeWordlist(chosen, 0, converted, 23));
  index2.ProcessAfterWordHandling(holder2.Notes(), holder2.Stats(), holder2.TextSettings());
  EXPECT_EQ(Bytes(Base() + ".tokens").size(), Bytes(Base("only") + ".tokens").size());
  EXPECT_EQ(TokensLessIdentity(Base() + ".tokens", read.TotalTokensInIndex()),
            TokensLessIdentity(Base("only") + ".tokens", read.TotalTokensInIndex()));
}


// A token's position is the byte where the word starts in the file, whatever the text's encoding
// and whether it starts with a byte-order mark.
TEST_F(IndexTest, TokenPositionsAreFileBytesInEveryEncoding) {
  const std::string ascii = "hello world foo\n";
  std::string utf16;
  // Each ASCII byte followed by a zero byte is UTF-16 little-endian, here without a BOM.
  for (char c : ascii) utf16 += std::string{c, '\0'};
  const struct {
    const char* name;
    std::string bytes;
    int64_t world_at;
    int process_as_unicode;
  } cases[] = {
      {"utf8.txt", ascii, 6, 1},
      {"utf8-bom.txt", "\xEF\xBB\xBF" + ascii, 9, 1},
      {"utf16.txt", utf16, 12, 1},
      {"utf16-bom.txt", "\xFF\xFE" + utf16, 14, 1},
      {"cp1252.txt", ascii, 6, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TSharedChosenFilesClass chosen;
    chosen.AddPath(Write(c.name, c.bytes).string(), false);
    SettingsStore store;
    // The cp1252 case reads the same ASCII bytes as non-Unicode text, so the offset stays at 6.
    store.Set("text.process_as_unicode", c.process_as_unicode ? "true" : "false");
    T_WholeWordlistHolder holder(store);
    TIndexHandler index(Base(c.name), TIndexFileOpeningMode::create, &store);
    ASSERT_TRUE(index.LoadedTheFiles());
    holder.SetIndexBuilder(&index);
    int32_t converted = 0;
    ASSERT_NO_THROW(holder.MakeWordlist(chosen, 0, converted, 23));
    index.ProcessAfterWordHandling(holder.Notes(), holder.Stats(), holder.TextSettings());
    TIndexHandler read(Base(c.name), TIndexFileOpeningMode::read, &store);
    ASSERT_TRUE(read.LoadedTheFiles());
    // The whole-run path stores the word in capitals, so it is looked up as "WORLD".
    const auto hits = read.ListOfAllContextsToAWord(u"WORLD");
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].rec.file_byte_position, c.world_at);
  }
}

}  // namespace
}  // namespace orvel

namespace orvel {
namespace {

TEST_F(IndexTest, OpenAnIndexAndLoadWordsGivesItsWordList) {
  SettingsStore store;
  RunContext run;
  // With no index built yet, nothing is returned.
  EXPECT_FALSE(OpenAnIndexAndLoadWords(Base(), store, run).has_value());
  BuildIndex(Base(), {"b a b", "c b"});
  auto opened = OpenAnIndexAndLoadWords(Base(), store, run);
  ASSERT_TRUE(opened.has_value());
  const auto& list = *opened->words;
  ASSERT_EQ(list.Count(), 3u);
  // Entries come alphabetically: a, b, c. "b" occurs three times across both texts.
  EXPECT_EQ(list.Entry(0).MainWordOnly(), u"a");  // alphabetical
  EXPECT_EQ(list.Entry(1).MainWordFrequency(), 3);
  EXPECT_EQ(list.Entry(1).MainNTexts(), 2);
}

}  // namespace
}  // namespace orvel
