// The code page of an 8-bit text whose settings name none: the charset detector's guess when it
// is sure and reads the text otherwise, else the language's; and the reader decoding by it.
#include <fstream>
#include <iterator>

#include "text/format_detect.h"
#include "text_test_util.h"

namespace orvel::test {
namespace {

std::string Sample(const std::string& name) {
  std::ifstream in(std::string(ORVEL_TEST_DATA) + "/../../samples/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::span<const uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(ChooseCodePage, TakesASureGuessThatReadsTheTextOtherwise) {
  using How = CodePageChoice::How;
  const std::string russian = Sample("russian.txt");  // UTF-8
  ASSERT_FALSE(russian.empty());
  const std::string cp1251 = EncodeCodePage(FromUtf8(russian), 1251);
  const std::string koi8 = Sample("code-pages/russian-koi8r.txt");
  const std::string greek1253 = EncodeCodePage(FromUtf8(Sample("greek.txt")), 1253);
  const std::string german = Sample("german-cp1252.txt");
  struct Case {
    const char* what;
    std::string bytes;
    uint16_t language, named;
    uint16_t codepage;
    How how;
  };
  const Case cases[] = {
      {"windows-1251 under the English default", cp1251, 1252, 0, 1251, How::detected},
      {"KOI8-R under the English default", koi8, 1252, 0, 20866, How::detected},
      {"KOI8-R under Russian (windows-1251)", koi8, 1251, 0, 20866, How::detected},
      {"windows-1251 under Russian: the language agrees", cp1251, 1251, 0, 1251, How::language},
      // The detector calls it ISO-8859-7, which reads it alike but for a few capitals.
      {"windows-1253 under Greek stays", greek1253, 1253, 0, 1253, How::language},
      {"windows-1252 German under the default", german, 1252, 0, 1252, How::language},
      {"a named code page is taken as it is", cp1251, 1252, 1252, 1252, How::named},
      {"a named code page even when the text says otherwise", koi8, 1251, 866, 866, How::named},
  };
  for (const Case& c : cases) {
    const CodePageChoice got = ChooseCodePage(Bytes(c.bytes), c.language, c.named);
    EXPECT_EQ(got.codepage, c.codepage) << c.what;
    EXPECT_EQ(got.how, c.how) << c.what;
    if (c.how == How::detected) {
      EXPECT_EQ(got.guess, c.codepage) << c.what;
      EXPECT_GE(got.confidence, kCodePageSureConfidence) << c.what;
      EXPECT_LE(got.confidence, 100) << c.what;
    }
  }
}

TEST(ChooseCodePage, AnUnsureGuessLeavesTheLanguagesCodePage) {
  // Two accented letters: no detector can be sure of so little; whatever it guesses, the
  // language's code page stays.
  const std::string few = "a caf\xE9 and a na\xEFve word";
  const CodePageChoice got = ChooseCodePage(Bytes(few), 1252, 0);
  EXPECT_EQ(got.codepage, 1252);
  EXPECT_NE(got.how, CodePageChoice::How::detected);
  // A DOS code page the detector does not know: its wrong guess is too unsure to be taken.
  const std::string cp866 = EncodeCodePage(FromUtf8(Sample("russian.txt")), 866);
  const CodePageChoice dos = ChooseCodePage(Bytes(cp866), 1251, 0);
  EXPECT_EQ(dos.codepage, 1251);
  EXPECT_EQ(dos.how, CodePageChoice::How::unsure);
  EXPECT_NE(dos.guess, 0);
}

class CodePageReadTest : public ::testing::Test {
 protected:
  std::u16string Read(const std::string& bytes) {
    const auto path = dir.Write("t.txt", bytes);
    holder = std::make_unique<BufferHolder>(store, run);
    handler = std::make_unique<TTextTagHandler>(holder->text);
    TBufferProcessorArgs args;
    args.FullFilename = path.string();
    RecordingProcessor proc(*holder, *handler, args);
    proc.SetupTheBuffer();
    EXPECT_EQ(proc.ReadAndProcess(1), TReadResult::done);
    std::u16string all;
    for (const auto& c : proc.chunks) all += c.text;
    return all;
  }
  SettingsStore store;
  RunContext run;
  std::unique_ptr<BufferHolder> holder;
  std::unique_ptr<TTextTagHandler> handler;
  TempDir dir;
};

TEST_F(CodePageReadTest, AWindows1251TextIsReadInItWithoutALanguage) {
  const std::u16string russian = FromUtf8(Sample("russian.txt"));
  const std::u16string text = Read(EncodeCodePage(russian, 1251));
  EXPECT_EQ(holder->codepage_choice.codepage, 1251);
  EXPECT_EQ(holder->codepage_choice.how, CodePageChoice::How::detected);
  // Cyrillic letters, not the Latin garbage windows-1252 makes of them.
  EXPECT_NE(text.find(u"Дорогая"), std::u16string::npos) << ToUtf8(text.substr(0, 80));
  EXPECT_EQ(text.find(u'\u00C8'), std::u16string::npos);  // È

  // Named, the code page is taken even when it is wrong for the text.
  store.Set("text.ansi_codepage=1252");
  const std::u16string named = Read(EncodeCodePage(russian, 1251));
  EXPECT_EQ(holder->codepage_choice.how, CodePageChoice::How::named);
  EXPECT_EQ(named.find(u"Дорогая"), std::u16string::npos);
  // A language given after the code page takes its place: the detector decides again.
  store.SetLanguage("ru");
  Read(Sample("code-pages/russian-koi8r.txt"));
  EXPECT_EQ(holder->codepage_choice.codepage, 20866);
}

}  // namespace
}  // namespace orvel::test
