// Reading texts: format detection, decoding, chunking, header cutting, bad input.
#include <signal.h>
#include <sys/resource.h>

#include "platform/zip_archive.h"
#include "text/format_detect.h"
#include "text_test_util.h"

namespace orvel::test {
namespace {

class ReadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    run.SetMessageSink([this](std::string_view m) { messages.emplace_back(m); });
  }

  // Runs one text through a recording processor: 1 done, 2 to be converted first, 0 failed (the
  // failure's message, which names the text and the cause, is kept in `failures`).
  int Read(const std::string& path, int32_t zipnum = 0) {
    proc.reset();  // the processor refers to the holder and the handler: it goes first
    holder = std::make_unique<BufferHolder>(store, run);
    handler = std::make_unique<TTextTagHandler>(holder->text);
    TBufferProcessorArgs args;
    args.FullFilename = path;
    args.Zipnum = zipnum;
    proc = std::make_unique<RecordingProcessor>(*holder, *handler, args);
    try {
      proc->SetupTheBuffer();
      const TReadResult r = proc->ReadAndProcess(1);
      return r == TReadResult::done ? 1 : r == TReadResult::convert_first ? 2 : 3;
    } catch (const FileError& e) {
      failures.emplace_back(e.what());
      return 0;
    }
  }
  std::u16string AllText() const {
    std::u16string all;
    for (const auto& c : proc->chunks) all += c.text;
    return all;
  }

  SettingsStore store;
  RunContext run;
  std::unique_ptr<BufferHolder> holder;
  std::unique_ptr<TTextTagHandler> handler;
  std::unique_ptr<RecordingProcessor> proc;
  std::vector<std::string> messages;  // reported through the message sink
  std::vector<std::string> failures;  // thrown, one line naming the text and the cause
  TempDir dir;
};

TEST(FileBufferType, RecognisesEachFormat) {
  struct Case {
    std::string bytes;
    TOVFileFormat format;
    size_t bom;
  };
  const Case cases[] = {
      {"\xEF\xBB\xBFhi", TOVFileFormat::utf8, 3},
      {std::string("\xFF\xFEh\0i\0", 6), TOVFileFormat::utf16le, 2},
      {std::string("\xFE\xFF\0h\0i", 6), TOVFileFormat::utf16be, 2},
      {std::string("h\0e\0l\0l\0o\0", 10), TOVFileFormat::utf16le, 0},
      {std::string("\0h\0e\0l\0l\0o", 10), TOVFileFormat::utf16be, 0},
      {"caf\xC3\xA9 ok", TOVFileFormat::utf8, 0},
      {"plain ascii", TOVFileFormat::plain8, 0},
      {"caf\xE9 ok", TOVFileFormat::codepage8, 0},
      {"abc \xC3", TOVFileFormat::plain8, 0},            // cut sequence, nothing multi-byte whole
      {"\xC3\xA9t\xC3", TOVFileFormat::utf8, 0},         // cut sequence at the end is allowed
      {"", TOVFileFormat::unknown, 0},
  };
  for (const auto& c : cases) {
    const auto a = FileBufferType(std::span(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()));
    EXPECT_EQ(a.format, c.format) << c.bytes;
    EXPECT_EQ(a.bom_length, c.bom) << c.bytes;
    EXPECT_EQ(a.detail, c.bom) << c.bytes;
  }
  const std::string bad = "caf\xE9 and \xFF";
  EXPECT_EQ(FileBufferType(std::span(reinterpret_cast<const uint8_t*>(bad.data()), bad.size())).extra, 2);
}

std::string Greek(size_t words) {
  std::string s;
  for (size_t i = 0; i < words; ++i) s += "\xCE\xBB\xCF\x8C\xCE\xB3\xCE\xBF\xCF\x82 ";  // λόγος
  return s;
}

std::span<const uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(FileBufferType, MostlyValidUtf8IsUtf8) {
  struct Case {
    std::string bytes;
    TOVFileFormat format;
    int32_t invalid;
  };
  const Case cases[] = {
      {Greek(2000) + "\xFF" + Greek(10), TOVFileFormat::utf8, 1},           // one stray byte
      {Greek(3) + "\xE9\xE8\xE0 x", TOVFileFormat::utf8, 3},                   // 15 valid, 3 bad
      {Greek(1) + "\xE9\xE8\xE0 x", TOVFileFormat::codepage8, 3},              // 5 valid, 3 bad
      {"caf\xE9 na\xEFve \xC9t\xE9 x", TOVFileFormat::codepage8, 4},           // windows-1252
      {"\xC9\x94 quoted and caf\xE9 x", TOVFileFormat::codepage8, 1},          // 1 "valid" pair
      {"smart \xE2\x80\x9Cquotes\xE2\x80\x9D and \x93", TOVFileFormat::codepage8, 1},
  };
  for (const auto& c : cases) {
    const auto a = FileBufferType(Bytes(c.bytes));
    EXPECT_EQ(a.format, c.format) << c.bytes.substr(0, 40);
    EXPECT_EQ(a.extra, c.invalid) << c.bytes.substr(0, 40);
  }
}

TEST(FileBufferType, DecodesWholeSmallFilesByTheirFormat) {
  const struct {
    std::string bytes;
    std::u16string text;
  } cases[] = {
      {"\xEF\xBB\xBF" "caf\xC3\xA9", u"caf\u00e9"},
      {std::string("\xFF\xFE" "a\0\xE9\0", 6), u"a\u00e9"},
      {std::string("\0h\0i\0!", 6), u"hi!"},
      {"\xCF\xF0\xE8\xE2\xE5\xF2", u"\u041f\u0440\u0438\u0432\u0435\u0442"},  // windows-1251
      {"plain", u"plain"},
      {"", u""},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeTextBytes(Bytes(c.bytes), 1251), c.text) << c.bytes;
}

TEST(FileBufferType, LooksAtTheFirstChunkOnly) {
  // ASCII for more than 64 KiB, then one accented letter: the reader and a listing of texts see
  // the same bytes, so both say UTF-8; beyond the first chunk nothing counts.
  TempDir dir;
  const std::string head(70000, 'a');
  const auto near = dir.Write("near.txt", head + " caf\xC3\xA9");
  EXPECT_EQ(DetectFileFormat(near).format, TOVFileFormat::utf8);
  const std::string far_bytes = std::string(kFormatProbeBytes, 'a') + " caf\xC3\xA9";
  EXPECT_EQ(FileBufferType(Bytes(far_bytes)).format, TOVFileFormat::plain8);
  EXPECT_EQ(DetectFileFormat(dir.Write("far.txt", far_bytes)).format, TOVFileFormat::plain8);
  EXPECT_THROW(DetectFileFormat(dir.path() / "missing.txt"), FileError);
}

TEST_F(ReadTest, InvalidUtf8BytesAreReplacedAndCounted) {
  // One bad byte in a long Greek text: read as UTF-8 with U+FFFD there, not as a code page.
  for (const bool as_unicode : {true, false}) {
    store.text().process_as_unicode = as_unicode;
    if (!as_unicode) store.SetLanguage("el");
    const std::string text = Greek(3000) + "\xFF" + Greek(2) + "\xC3(";
    ASSERT_EQ(Read(dir.Write("el.txt", text).string()), 1);
    EXPECT_EQ(holder->filechanges.detected_format, TOVFileFormat::utf8);
    EXPECT_EQ(holder->filechanges.invalid_utf8_replaced, 2);
    if (as_unicode) {
      const std::u16string all = AllText();
      EXPECT_EQ(all.substr(0, 6), u"\u03bb\u03cc\u03b3\u03bf\u03c2 ");
      EXPECT_EQ(std::count(all.begin(), all.end(), u'\uFFFD'), 2);
    }
  }
}

TEST_F(ReadTest, DecodesEveryFormatToUtf16) {
  struct Case {
    std::string bytes;
    uint16_t ansi_codepage;
    std::string expected;  // UTF-8
    TOVFileFormat detected;
    bool swapped;
  };
  const Case cases[] = {
      {"plain words", 1252, "plain words ", TOVFileFormat::plain8, false},
      {"caf\xE9 cr\xE8me", 1252, "café crème ", TOVFileFormat::codepage8, false},
      {"\xF0\xD2\xC9\xD7\xC5\xD4 \xCD\xC9\xD2", 20866, "Привет мир ", TOVFileFormat::codepage8, false},
      {"\xEF\xBB\xBF" "caf\xC3\xA9", 1252, "café ", TOVFileFormat::utf8, false},
      {"caf\xC3\xA9 \xE2\x80\x94 ok", 1252, "café — ok ", TOVFileFormat::utf8, false},
      {std::string("\xFF\xFE" "a\0\xE9\0", 6), 1252, "aé ", TOVFileFormat::utf16le, false},
      {std::string("a\0b\0c\0 \0d\0", 10), 1252, "abc d ", TOVFileFormat::utf16le, false},
      {std::string("\xFE\xFF\0a\0\xE9", 6), 1252, "aé ", TOVFileFormat::utf16be, true},
      {std::string("\0a\0b\0c\0 \0d", 10), 1252, "abc d ", TOVFileFormat::utf16be, true},
  };
  for (const auto& c : cases) {
    store.Set("text.ansi_codepage", std::to_string(c.ansi_codepage));  // named: the detector is not asked
    const auto path = dir.Write("t.txt", c.bytes);
    ASSERT_EQ(Read(path.string()), 1) << c.expected;
    ASSERT_EQ(proc->chunks.size(), 1u);
    EXPECT_EQ(proc->chunks[0].text, U16(c.expected));
    EXPECT_EQ(proc->chunks[0].char_size, 2);
    const auto& fc = holder->filechanges;
    EXPECT_EQ(fc.detected_format, c.detected) << c.expected;
    EXPECT_EQ(fc.text_format, TOVFileFormat::utf16le) << c.expected;
    EXPECT_EQ(fc.byte_swapped, c.swapped) << c.expected;
    EXPECT_EQ(fc.file_size, static_cast<int64_t>(c.bytes.size()));
    EXPECT_EQ(fc.converted_to_unicode, !TextFormatToWhetherUnicode(c.detected));
  }
}

TEST_F(ReadTest, EightBitPathUsesTheLanguageCodePage) {
  // Russian text in windows-1251 read without conversion stays in the language's code page.
  store.text().process_as_unicode = false;
  store.SetLanguage("ru-RU");
  store.text().ansi_codepage = 1251;
  const auto path = dir.Write("ru.txt", "\xCF\xF0\xE8\xE2\xE5\xF2 \xEC\xE8\xF0");
  ASSERT_EQ(Read(path.string()), 1);
  ASSERT_EQ(proc->chunks.size(), 1u);
  EXPECT_EQ(proc->chunks[0].char_size, 1);
  EXPECT_EQ(WalkWords(proc->chunks[0]).size(), 2u);
  EXPECT_EQ(DecodeCodePage(EncodeCodePage(proc->chunks[0].text.substr(0, 6), 1252), 1251), U16("Привет"));
}

TEST_F(ReadTest, ReadsAZipEntryAsOneChunk) {
  const auto text = dir.Write("inner.txt", "zipped words here");
  const auto archive = dir.path() / "corpus.zip";
  {
    ZipWriter w(archive);
    w.AddFile(text, "texts/inner.txt");
    w.Close();
  }
  ASSERT_EQ(Read(archive.string(), 1), 1);
  EXPECT_EQ(proc->FullFilename(), archive.string() + std::string(kZipSeparator) + "texts/inner.txt");
  ASSERT_EQ(proc->chunks.size(), 1u);
  EXPECT_EQ(proc->chunks[0].text, u"zipped words here ");
  EXPECT_TRUE(holder->filechanges.zipped);
  EXPECT_EQ(holder->filechanges.file_size, 17);
}

// Builds a text of exactly `size` bytes from numbered words (each with a non-ASCII letter when
// `utf8`), separated by spaces and line breaks; returns the words in order.
std::vector<std::u16string> MakeBigText(size_t size, bool utf8, std::string& out) {
  std::vector<std::string> words;
  out.clear();
  for (int i = 0; out.size() < size; ++i) {
    std::string w = (utf8 ? "w\xC3\xA9" : "w") + std::to_string(i);
    if (out.size() + w.size() + 1 > size) w = std::string(size - out.size(), 'z');
    out += w;
    words.push_back(w);
    if (out.size() < size) out += (i % 13 == 12) ? '\n' : ' ';
  }
  std::vector<std::u16string> u;
  for (const auto& w : words) u.push_back(FromUtf8(w));
  return u;
}

TEST_F(ReadTest, ChunksNeverSplitAWord) {
  struct Case {
    size_t size;
    bool utf8;
    std::vector<int32_t> chunks_to_do;  // as handed to each chunk
  };
  const Case cases[] = {
      {4194304, false, {2, 2, 2}},
      {4194303, false, {1, 1, 2}},
      {4194304, true, {2, 2, 2}},
      {4194303, true, {1, 1, 2}},
  };
  for (const auto& c : cases) {
    std::string bytes;
    const auto expected = MakeBigText(c.size, c.utf8, bytes);
    ASSERT_EQ(bytes.size(), c.size);
    const auto path = dir.Write("big.txt", bytes);
    ASSERT_EQ(Read(path.string()), 1);
    ASSERT_EQ(proc->chunks.size(), 3u) << c.size;
    std::vector<std::u16string> got;
    for (size_t i = 0; i < proc->chunks.size(); ++i) {
      EXPECT_EQ(proc->chunks[i].chunks_to_do, c.chunks_to_do[i]) << c.size << " chunk " << i;
      for (auto& w : WalkWords(proc->chunks[i])) got.push_back(w);
    }
    EXPECT_EQ(proc->chunks[0].file_byte_pos, 0);
    EXPECT_GT(proc->chunks[1].file_byte_pos, kChunkBytes - kTrimLookBack);
    EXPECT_LT(proc->chunks[1].file_byte_pos, kChunkBytes);
    EXPECT_EQ(proc->LastChunkEndedAt(), static_cast<int64_t>(c.size));
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "words lost, split or repeated";
  }
}

// Takes each chunk's buffers away, as the hand-over to the counting thread does, records them and
// gives them back to the holder's pool for the next chunk or text.
class HandingOverProcessor : public TBufferProcessor {
 public:
  using TBufferProcessor::TBufferProcessor;
  std::vector<RecordedChunk> chunks;
  bool ends_ok = true;  // a 0 after the text, two 0 kinds after the kinds
  bool ProcessAChunkOfFile(int32_t, int32_t, int32_t) override {
    const size_t n = static_cast<size_t>(ValidBufferCharacters);
    TChunkBuffers b = TakeChunkBuffers();
    ends_ok = ends_ok && ValidBufferCharacters == 0 && StartOfText() == nullptr && b.wide.size() > n &&
              b.wide[n] == 0 && b.kinds.size() >= n + 2 && b.kinds[n] == 0 && b.kinds[n + 1] == 0;
    RecordedChunk c;
    c.text.assign(b.wide.data(), std::min(n, b.wide.size()));
    c.kinds.assign(b.kinds.begin(), b.kinds.begin() + static_cast<std::ptrdiff_t>(std::min(n, b.kinds.size())));
    chunks.push_back(std::move(c));
    Holder().chunk_pool->Give(std::move(b));
    return true;
  }
};

TEST_F(ReadTest, HandedOverBuffersAreReusedWithNothingCarriedOver) {
  // A long text fills the buffers; a short one read after it into the same buffers must come out
  // exactly as it does from fresh ones. Its zero bytes, at places inside and across blocks of
  // eight, are read as spaces.
  std::string long_text;
  while (long_text.size() < 3000000) long_text += "Chapter 12. It was 3,000 <b>years</b> ago! ";
  const std::string short_text = std::string("Short\0text. 3,5 x\0\0y", 20) + std::string(9, 'z') + '\0';
  const auto long_path = dir.Write("long.txt", long_text);
  const auto short_path = dir.Write("short.txt", short_text);

  BufferHolder shared(store, run);
  TTextTagHandler shared_handler(shared.text);
  std::vector<RecordedChunk> reused;
  for (const auto& path : {long_path, short_path}) {
    TBufferProcessorArgs args;
    args.FullFilename = path.string();
    HandingOverProcessor p(shared, shared_handler, args);
    ASSERT_NO_THROW(p.SetupTheBuffer());
    ASSERT_EQ(p.ReadAndProcess(1), TReadResult::done);
    EXPECT_TRUE(p.ends_ok) << path;
    ASSERT_FALSE(p.chunks.empty());
    if (path == long_path) EXPECT_EQ(p.chunks.size(), 2u);
    else reused = p.chunks;
  }
  ASSERT_EQ(reused.size(), 1u);
  EXPECT_EQ(reused[0].text, U16("Short text. 3,5 x  y" + std::string(9, 'z') + "  "));

  ASSERT_EQ(Read(short_path.string()), 1);  // fresh holder, fresh buffers
  ASSERT_EQ(proc->chunks.size(), 1u);
  EXPECT_EQ(reused[0].text, proc->chunks[0].text);
  EXPECT_EQ(reused[0].kinds, proc->chunks[0].kinds);
}

TEST_F(ReadTest, CapitalisingWithThePunctuationSweepGivesTheSameChunk) {
  // Upper-casing piece by piece during the punctuation step must give what the two steps give
  // over the whole chunk, also where a surrogate pair or a mid-word symbol meets a piece's end.
  // With no shift the first pair takes units 8191 and 8192, across the first piece's end.
  std::string text = std::string(8190, 'x') + "d\xF0\x90\x90\xA8g ";
  for (int i = 0; text.size() < 40000; ++i) {
    text += (i % 7 == 0) ? "d\xF0\x90\x90\xA8g, " : "wor.d-s \xC3\xA9t\xC3\xA9 ";  // U+10428 has an upper case
    text += std::string(static_cast<size_t>(i % 5), 'x');
  }
  std::vector<RecordedChunk> got[2];
  for (const bool early : {false, true}) {
    holder = std::make_unique<BufferHolder>(store, run);
    handler = std::make_unique<TTextTagHandler>(holder->text);
    for (size_t shift = 0; shift < 4; ++shift) {  // move the pieces' ends across the text
      TBufferProcessorArgs args;
      args.FullFilename = dir.Write("caps.txt", std::string(shift, ' ') + text).string();
      RecordingProcessor p(*holder, *handler, args);
      p.before_record = [](RecordingProcessor& r) { r.Capitalise(); };
      ASSERT_NO_THROW(p.SetupTheBuffer());
      p.Capitalising_With_Punctuation = early;
      ASSERT_EQ(p.ReadAndProcess(1), TReadResult::done);
      ASSERT_EQ(p.chunks.size(), 1u);
      got[early].push_back(p.chunks[0]);
    }
  }
  for (size_t i = 0; i < got[0].size(); ++i) {
    EXPECT_TRUE(got[0][i].text == got[1][i].text) << "shift " << i;
    EXPECT_EQ(got[0][i].kinds, got[1][i].kinds) << "shift " << i;
  }
  EXPECT_NE(got[1][0].text.find(U16("D\xF0\x90\x90\x80G, ")), std::u16string::npos);  // the pair upper-cased
  EXPECT_NE(got[1][0].text.find(U16("WOR D-S \xC3\x89T\xC3\x89")), std::u16string::npos);  // the full stop blanked
}

TEST_F(ReadTest, RunLongerThanAChunkIsOneWord) {
  // A word that starts far back in a chunk moves whole into the next chunk; a run with no blank
  // in a whole chunk is cut at the chunk's end, and its rest in the next chunk is no word.
  for (const bool utf8 : {false, true}) {
    std::string bytes = "first words ";
    const std::string letter = utf8 ? "\xC3\xA9" : "x";
    while (bytes.size() < static_cast<size_t>(kChunkBytes) + 5000) bytes += letter;
    bytes += " last";
    const auto path = dir.Write("run.txt", bytes);
    ASSERT_EQ(Read(path.string()), 1);
    ASSERT_EQ(proc->chunks.size(), 3u);
    EXPECT_EQ(proc->chunks[1].file_byte_pos, 11) << "the run moves whole into the second chunk";
    std::vector<std::u16string> words;
    for (const auto& c : proc->chunks)
      for (auto& w : WalkWords(c)) words.push_back(w);
    ASSERT_EQ(words.size(), 4u) << utf8;
    EXPECT_EQ(words[0], u"first");
    EXPECT_EQ(words[1], u"words");
    EXPECT_GT(words[2].size(), static_cast<size_t>(kChunkBytes / 2 - 10));
    EXPECT_EQ(words[3], u"last");
    for (char16_t u : words[2]) EXPECT_EQ(u, utf8 ? u'\u00E9' : u'x');
  }
}

TEST_F(ReadTest, RunWithoutBlanksIsCutBetweenWords) {
  // Numbers and semicolons for more than a chunk, with no blank: each number stays whole, and a
  // permitted apostrophe is no place to cut.
  store.text().allowables = u"'";
  std::string bytes;
  std::vector<std::u16string> expected;
  for (int i = 0; bytes.size() < static_cast<size_t>(kChunkBytes) + 100000; ++i) {
    const std::string w = i % 3 == 0 ? "it's" : std::to_string(100000 + i);
    bytes += w + ";";
    expected.push_back(FromUtf8(w));
  }
  ASSERT_EQ(Read(dir.Write("numbers.txt", bytes).string()), 1);
  ASSERT_EQ(proc->chunks.size(), 2u);
  std::vector<std::u16string> got;
  for (const auto& c : proc->chunks)
    for (auto& w : WalkWords(c)) got.push_back(w);
  ASSERT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected) << "a number split or lost at the chunk's end";
}

TEST_F(ReadTest, UnbrokenUtf16RunKeepsSurrogatePairsWhole) {
  // A run of supplementary characters (each a surrogate pair) across the chunk boundary.
  std::string bytes = "\xFF\xFE";
  while (bytes.size() < kChunkBytes + 4001) bytes += std::string("\x3D\xD8\x00\xDE", 4);  // U+1F600
  const auto path = dir.Write("pairs.txt", bytes);
  ASSERT_EQ(Read(path.string()), 1);
  ASSERT_EQ(proc->chunks.size(), 2u);
  for (const auto& c : proc->chunks)
    for (char16_t u : c.text) EXPECT_NE(u, u'\uFFFD');
}

TEST_F(ReadTest, CutsTheHeaderAtTheFirstEndStringFound) {
  store.values().end_of_doc_header = u"</header>;END";
  const auto path = dir.Write("h.txt", "Title\nthe end of it. Body words");
  ASSERT_EQ(Read(path.string()), 1);
  const auto& c = proc->chunks.at(0);
  const size_t d = c.text.find(u'd');
  ASSERT_EQ(d, 12u);  // the last letter of "end" stays
  for (size_t i = 0; i < d; ++i) {
    EXPECT_EQ(c.text[i], u' ');
    EXPECT_EQ(c.kinds[i], 0);
  }
  EXPECT_EQ(store.TimesEndOfTextHeaderCut(), 1);
  const auto words = WalkWords(c);
  EXPECT_EQ(words.front(), u"d");
  // The closing tag, when present, wins because it is tried first.
  const auto p2 = dir.Write("h2.txt", "End line </HEADER> body");
  ASSERT_EQ(Read(p2.string()), 1);
  EXPECT_EQ(proc->chunks.at(0).text, u"                 > body ");
}

TEST_F(ReadTest, DetectsAnHtmlStartOnlyWithItsClosingBracket) {
  store.text().process_as_unicode = false;
  const struct {
    const char* text;
    bool html;
  } cases[] = {{"<HtMl><body>x</body>", true}, {"<html body>x", false}, {"<htm>", false}};
  for (const auto& c : cases) {
    const auto path = dir.Write("p.html", c.text);
    ASSERT_EQ(Read(path.string()), 1);
    EXPECT_EQ(holder->filechanges.has_html_entities, c.html) << c.text;
    EXPECT_EQ(holder->unicode_mode, c.html) << c.text;
  }
}

TEST_F(ReadTest, BadInputFailsNamingTheTextAndTheCause) {
  // Each failure is one exception whose message names the text and the cause; the reader
  // itself reports nothing (the run decides what to tell).
  const auto empty = dir.Write("empty.txt", "");
  const struct {
    std::string path;
    int32_t zipnum;
    std::string cause;
  } cases[] = {
      {(dir.path() / "nope.txt").string(), 0, "No such file"},
      {empty.string(), 0, "empty (0 bytes)"},
      {dir.path().string(), 0, "folder"},
      {(dir.path() / "none.zip").string(), 1, "cannot be read"},
  };
  for (const auto& c : cases) {
    failures.clear();
    EXPECT_EQ(Read(c.path, c.zipnum), 0) << c.path;
    ASSERT_EQ(failures.size(), 1u) << c.path;
    EXPECT_EQ(failures[0].rfind(c.path + ": ", 0), 0u) << failures[0];
    EXPECT_NE(failures[0].find(c.cause), std::string::npos) << failures[0];
    EXPECT_EQ(failures[0].find("report"), std::string::npos) << failures[0];
  }
  EXPECT_TRUE(messages.empty());
  EXPECT_THROW(proc->ReadAndProcess(1), FileError);
  // Invalid UTF-8 (in a text marked as UTF-8) and a lone surrogate decode to U+FFFD.
  const auto bad8 = dir.Write("bad8.txt", "\xEF\xBB\xBFok \xC3\xA9 \xC3(\xFF end");
  ASSERT_EQ(Read(bad8.string()), 1);
  EXPECT_NE(proc->chunks.at(0).text.find(u'\uFFFD'), std::u16string::npos);
  const auto bad16 = dir.Write("bad16.txt", std::string("\xFF\xFE" "a\0\x00\xD8 \0b\0\x00\xDC", 12));
  ASSERT_EQ(Read(bad16.string()), 1);
  EXPECT_EQ(proc->chunks.at(0).text, u"a\uFFFD b\uFFFD ");
}

// Texts that cannot be opened, for root as for anyone: each fails naming the text and the cause.
TEST_F(ReadTest, AnUnopenableTextFailsNamingTheTextAndTheCause) {
  const auto file = dir.Write("plain.txt", "a word");
  const struct {
    std::string path;
    std::string cause;
  } cases[] = {
      {(file / "inside.txt").string(), "Not a directory"},  // its folder is a file
      {(dir.path() / (std::string(300, 'n') + ".txt")).string(), "File name too long"},
  };
  for (const auto& c : cases) {
    failures.clear();
    EXPECT_EQ(Read(c.path), 0) << c.path;
    ASSERT_EQ(failures.size(), 1u) << c.path;
    EXPECT_EQ(failures[0].rfind(c.path + ": ", 0), 0u) << failures[0];
    EXPECT_NE(failures[0].find(c.cause), std::string::npos) << failures[0];
  }
  EXPECT_TRUE(messages.empty());
}

TEST_F(ReadTest, ConversionOnDiskIsAtomicAndNotRetriedAfterFailure) {
  store.SetConvertTextFileOptions(1);
  const auto path = dir.Write("c.txt", "caf\xE9 ok");
  holder = std::make_unique<BufferHolder>(store, run);
  handler = std::make_unique<TTextTagHandler>(holder->text);
  handler->ANSI_Language_Known = true;
  TBufferProcessorArgs args;
  args.FullFilename = path.string();
  RecordingProcessor p(*holder, *handler, args);
  ASSERT_NO_THROW(p.SetupTheBuffer());
  ASSERT_EQ(p.ReadAndProcess(1), TReadResult::convert_first);
  ASSERT_TRUE(p.HandleDelayedMidStreamFileConversion());
  ASSERT_NO_THROW(p.SetupTheBuffer());
  ASSERT_EQ(p.ReadAndProcess(1), TReadResult::done);
  EXPECT_EQ(p.chunks.at(0).text, u"café ok ");
  EXPECT_EQ(holder->filechanges.detected_format, TOVFileFormat::utf16le);
  std::ifstream in(path, std::ios::binary);
  std::string disk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(disk.substr(0, 4), std::string("\xFF\xFE" "c\0", 4));
  std::ifstream original(path.string() + ".orvel-orig", std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(original)), std::istreambuf_iterator<char>()), "caf\xE9 ok")
      << "the original is kept beside the text";
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2) << "no temporary left";
  ASSERT_FALSE(messages.empty());
  EXPECT_NE(messages.back().find("the original is kept as"), std::string::npos) << messages.back();

  // A conversion that cannot write (files capped at 4 bytes, which holds for root too): the
  // text stays and the retry reads it as it is.
  const auto capped = dir.Write("r.txt", "caf\xE9");
  args.FullFilename = capped.string();
  RecordingProcessor q(*holder, *handler, args);
  ASSERT_NO_THROW(q.SetupTheBuffer());
  ASSERT_EQ(q.ReadAndProcess(1), TReadResult::convert_first);
  rlimit old_cap{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_cap), 0);
  const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit cap = old_cap;
  cap.rlim_cur = 4;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &cap), 0);
  const bool converted = q.HandleDelayedMidStreamFileConversion();
  ::setrlimit(RLIMIT_FSIZE, &old_cap);
  ::signal(SIGXFSZ, old_handler);
  EXPECT_FALSE(converted);
  std::ifstream kept(capped, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>()), "caf\xE9");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 3) << "no temporary left";
  ASSERT_NO_THROW(q.SetupTheBuffer());
  EXPECT_EQ(q.ReadAndProcess(1), TReadResult::done);
  EXPECT_EQ(q.chunks.at(0).text, u"café ");
}

TEST(FileChanges, ByteLayout) {
  T1ChosenFileAlteredFields f;
  f.copied_to_temp = true;
  f.converted_to_unicode = true;
  f.file_size = 0x0102030405060708LL;
  f.has_html_entities = true;
  f.zipped = true;
  f.format_detail = 3;
  f.byte_swapped = true;
  f.format_extra = 0x11223344;
  f.text_format = TOVFileFormat::utf16le;
  f.detected_format = TOVFileFormat::utf16be;
  f.wanted_state = 5;
  f.invalid_utf8_replaced = 0x0A0B0C0D;
  const std::vector<uint8_t> b = f.ToBytes();
  std::vector<uint8_t> want(40, 0);
  want[0] = 1;
  want[1] = 1;
  const uint8_t size[] = {8, 7, 6, 5, 4, 3, 2, 1};
  std::copy(std::begin(size), std::end(size), want.begin() + 16);
  want[24] = 1;
  want[25] = 1;
  want[26] = 3;
  want[27] = 1;
  want[28] = 0x44; want[29] = 0x33; want[30] = 0x22; want[31] = 0x11;
  want[32] = 4;
  want[33] = 8;
  want[34] = 5;
  want[36] = 0x0D; want[37] = 0x0C; want[38] = 0x0B; want[39] = 0x0A;
  EXPECT_EQ(b, want);
  ByteReader r(b, "test");
  const auto back = T1ChosenFileAlteredFields::FromBytes(r);
  EXPECT_EQ(back, f);
  EXPECT_EQ(back.ToBytes(), b);
  std::vector<uint8_t> shortb(39, 0);
  ByteReader rs(shortb, "short");
  EXPECT_THROW(T1ChosenFileAlteredFields::FromBytes(rs), Error);
}

}  // namespace
}  // namespace orvel::test
