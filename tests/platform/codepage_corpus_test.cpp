// Real texts saved in several encodings must decode to the same UTF-16 text.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "../corpora_dir.h"
#include "platform/locale.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;

// One copy of a text: the file name and the code page number handed to DecodeCodePage for it.
struct Encoded {
  const char* file;
  uint16_t codepage;
};

// Files that hold the same text; the first file decoded becomes the text every later one must
// equal.
struct Group {
  const char* name;
  std::vector<Encoded> files;
};

TEST(CodePageCorpus, EveryEncodingOfATextDecodesAlike) {
  const fs::path dir = testing_corpora::CorporaDir() / "encodings" / "generated";
  // The test is skipped, not failed, when the corpora directory is absent.
  if (!fs::is_directory(dir)) GTEST_SKIP() << "corpora not found at " << dir;
  const Group groups[] = {
      {"ru_udhr", {{"ru_udhr.cp1251.txt", 1251}, {"ru_udhr.cp866.txt", 866},
                   {"ru_udhr.iso8859-5.txt", 28595}, {"ru_udhr.koi8r.txt", 20866}}},
      {"en_tale", {{"en_tale_of_two_cities.cp1252.txt", 1252}, {"en_tale_of_two_cities.utf8-bom.txt", 65001},
                   {"en_tale_of_two_cities.utf16le-bom.txt", 1200}, {"en_tale_of_two_cities.utf16be-bom.txt", 1201}}},
      {"de_udhr", {{"de_udhr.cp1252.txt", 1252}, {"de_udhr.latin1.txt", 28591}, {"de_udhr.latin9.txt", 28605}}},
      {"el_udhr", {{"el_udhr_monotonic.cp1253.txt", 1253}, {"el_udhr_monotonic.iso8859-7.txt", 28597}}},
      {"he_udhr", {{"he_udhr.cp1255.txt", 1255}, {"he_udhr.iso8859-8.txt", 28598}}},
      {"ar_pud", {{"ar_pud.cp1256.txt", 1256}, {"ar_pud.iso8859-6.txt", 28596}, {"ar_pud.utf16le-bom.txt", 1200}}},
      {"ja_bocchan", {{"ja_bocchan.cp932.txt", 932}, {"ja_bocchan.sjis.txt", 932}, {"ja_bocchan.eucjp.txt", 51932}}},
      // The UTF-16 copy is left out: it has U+2014 where the Japanese code pages give U+2015
      // (the classic Windows mapping of the JIS dash).
      {"ja_kokoro", {{"ja_kokoro.cp932.txt", 932}, {"ja_kokoro.sjis.txt", 932},
                     {"ja_kokoro.eucjp.txt", 51932}, {"ja_kokoro.iso2022jp.txt", 50220}}},
      {"zh_hans_udhr", {{"zh_hans_udhr.gb18030.txt", 54936}, {"zh_hans_udhr.gbk.txt", 936},
                        {"zh_hans_udhr.gb2312.txt", 936}}},
      {"zh_tang300", {{"zh_tang300.gb18030.txt", 54936}, {"zh_tang300.utf16le-bom.txt", 1200}}},
  };
  for (const auto& g : groups) {
    std::u16string first;
    for (const auto& f : g.files) {
      std::ifstream in(dir / f.file, std::ios::binary);
      ASSERT_TRUE(in) << f.file;
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // Starting at 99 shows that DecodeCodePage really wrote the count of bad sequences instead
      // of leaving it alone.
      size_t bad = 99;
      std::u16string text = DecodeCodePage(bytes, f.codepage, &bad);
      EXPECT_EQ(bad, 0u) << f.file;
      // The UTF-8 and UTF-16 copies decode with a leading U+FEFF; removing it lets them equal the
      // copies that have no byte-order mark.
      if (!text.empty() && text[0] == 0xFEFF) text.erase(0, 1);  // byte-order mark
      // More than 100 units keeps an empty or cut-short decoding from passing the comparison.
      EXPECT_GT(text.size(), 100u) << f.file;
      if (first.empty()) {
        first = text;
      } else {
        // EXPECT_TRUE on == reports only the file names, not two whole texts, when they differ.
        EXPECT_TRUE(text == first) << f.file << " differs from " << g.files[0].file;
      }
    }
  }
}

}  // namespace
}  // namespace orvel
