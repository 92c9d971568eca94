// Words cut out of runs of unspaced scripts while a text is read: the word starts in the kinds,
// the setting, chunk boundaries, the 8-bit path and bad input.
#include "platform/word_segmenter.h"
#include "text/word_rules.h"
#include "text_test_util.h"

namespace orvel::test {
namespace {

class SegmentTest : public ::testing::Test {
 protected:
  // Reads one text; the words of all its chunks as the walk cuts them.
  std::vector<std::string> Read(const std::string& bytes, const char* mode = "auto") {
    store.Set("text.segment_words", mode);
    const auto path = dir.Write("t.txt", bytes);
    proc.reset();
    holder = std::make_unique<BufferHolder>(store, run);
    handler = std::make_unique<TTextTagHandler>(holder->text);
    TBufferProcessorArgs args;
    args.FullFilename = path.string();
    proc = std::make_unique<RecordingProcessor>(*holder, *handler, args);
    proc->SetupTheBuffer();
    EXPECT_EQ(proc->ReadAndProcess(1), TReadResult::done);
    std::vector<std::string> words;
    for (const auto& c : proc->chunks)
      for (const auto& w : WalkWords(c)) words.push_back(ToUtf8(w));
    return words;
  }
  static std::string Utf16le(const std::u16string& s) {
    std::string b = "\xFF\xFE";
    for (char16_t c : s) {
      b.push_back(static_cast<char>(c & 0xFF));
      b.push_back(static_cast<char>(c >> 8));
    }
    return b;
  }

  SettingsStore store;
  RunContext run;
  std::unique_ptr<BufferHolder> holder;
  std::unique_ptr<TTextTagHandler> handler;
  std::unique_ptr<RecordingProcessor> proc;
  TempDir dir;
};

using Words = std::vector<std::string>;

TEST_F(SegmentTest, RunsAreCutAndOtherWordsKeepTheirRules) {
  // Latin words and numbers touching a run are words of their own; punctuation, permitted
  // symbols and numbers keep their rules.
  EXPECT_EQ(Read("我喜欢北京的天气。我用iPhone拍照，don't 3.14元\n"),
            (Words{"我", "喜欢", "北京", "的", "天气", "我", "用", "iPhone", "拍照", "don't", "3.14", "元"}));
  EXPECT_EQ(Read("我喜欢北京的天气。我用iPhone拍照，don't 3.14元\n", "off"),
            (Words{"我喜欢北京的天气", "我用iPhone拍照", "don't", "3.14元"}))
      << "off reads as before: a clause is one word";
  // The text itself is not changed: byte positions and concordances stay right.
  EXPECT_EQ(ToUtf8(proc->chunks.at(0).text).rfind("我喜欢北京的天气。", 0), 0u);
}

TEST_F(SegmentTest, SpacedTextIsLeftAsItIsUnlessAskedFor) {
  // A text with spaces between its words already gives the same words with auto as with off.
  const std::string spaced = "我 喜欢 北京 的 天气 。 中华人民共和国 成立 了 。 他 是 学生 。\n";
  const Words off = Read(spaced, "off");
  EXPECT_EQ(Read(spaced, "auto"), off);
  EXPECT_EQ(off.size(), 11u);
  // "on" cuts every run, spaced or not; the words it gives are never longer.
  const Words on = Read(spaced, "on");
  EXPECT_GE(on.size(), off.size());
}

TEST_F(SegmentTest, ANameQuotedEarlyDoesNotDecideForALongText) {
  // One Chinese name in the first chunk of an English text (one run, not cut), unspaced Chinese
  // in its last chunk: that is still cut.
  std::string text = "Peking is 北京 ";
  while (text.size() < static_cast<size_t>(kChunkBytes) + 1000) text += "word ";
  text += "我喜欢北京的天气。\n";
  const Words w = Read(text);
  ASSERT_GE(proc->chunks.size(), 2u);
  ASSERT_GE(w.size(), 5u);
  EXPECT_EQ(Words(w.end() - 5, w.end()), (Words{"我", "喜欢", "北京", "的", "天气"}));
}

TEST_F(SegmentTest, StructureMarksAndSentenceEndsStillWork) {
  // The sentence-end full stop of Chinese stays a mark: words are cut on both sides of it.
  const Words w = Read("我喜欢北京的天气。我喜欢北京的天气！\n");
  EXPECT_EQ(w, (Words{"我", "喜欢", "北京", "的", "天气", "我", "喜欢", "北京", "的", "天气"}));
  int ends = 0;
  for (const auto& c : proc->chunks)
    for (uint16_t k : c.kinds) ends += k == kind::KIND_MARK + 15;
  EXPECT_EQ(ends, 2);
}

TEST_F(SegmentTest, ARunAcrossTheChunkBoundaryMakesNoFalseWord) {
  // Han characters only, no blank and no punctuation, for more than a chunk: the chunk is cut
  // at a word boundary and every word is one of the three repeated.
  const std::u16string phrase = FromUtf8("我们喜欢北京");
  for (const bool utf16 : {false, true}) {
    std::u16string text;
    const size_t units = (utf16 ? kChunkBytes / 2 : kChunkBytes / 3) + 50000;
    size_t reps = 0;
    for (; text.size() < units; ++reps) text += phrase;
    const Words w = Read(utf16 ? Utf16le(text) : ToUtf8(text));
    ASSERT_GE(proc->chunks.size(), 2u) << utf16;
    size_t bad = 0;
    for (const auto& x : w) bad += x != "我们" && x != "喜欢" && x != "北京";
    EXPECT_EQ(bad, 0u) << utf16;
    EXPECT_EQ(w.size(), 3 * reps) << utf16;
  }
}

TEST_F(SegmentTest, EightBitThaiIsCutToo) {
  // Thai read as 8-bit text in its own code page (windows-874).
  store.SetLanguage("th");
  store.Set("text.process_as_unicode", "false");
  const Words got = Read(EncodeCodePage(FromUtf8("ฉันชอบกินข้าว แมว\n"), 874));
  ASSERT_EQ(proc->chunks.at(0).char_size, 1);
  Words thai;  // the recorded words hold one unit per byte of the code page
  for (const auto& w : got) thai.push_back(ToUtf8(DecodeUnits8(FromUtf8(w), 874)));
  EXPECT_EQ(thai, (Words{"ฉัน", "ชอบ", "กิน", "ข้าว", "แมว"}));
}

TEST_F(SegmentTest, BadInputNeverCrashesNorLosesText) {
  // Invalid UTF-8 between Han characters; lone surrogates in UTF-16; 100,000 Han characters in
  // one run. Every Han character still ends up in exactly one word.
  const auto han_in = [](const Words& w) {
    size_t n = 0;
    for (const auto& x : w)
      for (char16_t c : FromUtf8(x)) n += UnspacedClassOfUnit(c) == UnspacedClass::core;
    return n;
  };
  std::string bad;
  for (int i = 0; i < 20; ++i) bad += "我喜欢北京的天气我喜欢\xFF北京的天气我喜欢北京\xE5\x8C的天气\n";
  EXPECT_EQ(han_in(Read(bad)), 480u);
  std::u16string lone = FromUtf8("我喜欢");
  lone += u'\xD800';
  lone += FromUtf8("北京");
  lone += u'\xDC00';
  lone += FromUtf8("天气");
  EXPECT_EQ(han_in(Read(Utf16le(lone))), 7u);
  std::u16string big;
  for (char16_t c = 0x4E00; big.size() < 100000; c = c == 0x9FA5 ? 0x4E00 : c + 1) big += c;
  EXPECT_EQ(han_in(Read(ToUtf8(big))), 100000u);
}

TEST(SegmentRules, WordStartsOnlyWhereTheWalkWouldTakeThem) {
  // A run touching a tag character, a hidden character or a permitted symbol gets no word start
  // from it; a run's first letter after a digit or a Latin letter does.
  const std::u16string text = FromUtf8("3北京a大学'上海");
  std::vector<uint16_t> kinds(text.size());
  ComputeKindsUtf16(text, kinds.data());
  kinds[6] = kind::KIND_IN_WORD;  // the apostrophe, joined
  std::vector<UnspacedRun> runs;
  FindUnspacedRuns(text, kinds.data(), runs);
  ASSERT_EQ(runs.size(), 3u);
  std::vector<uint32_t> cuts;
  CutUnspacedRuns(text, runs, SegmenterFor(0x0804), cuts);
  MarkWordStarts(kinds.data(), kinds.size(), runs, cuts);
  std::vector<size_t> starts;
  for (size_t i = 0; i < kinds.size(); ++i)
    if (kinds[i] & kind::WORD_START) starts.push_back(i);
  EXPECT_EQ(starts, (std::vector<size_t>{1, 3, 4}));
}

}  // namespace
}  // namespace orvel::test
