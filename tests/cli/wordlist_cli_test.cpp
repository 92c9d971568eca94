// orvel wordlist and orvel texts end to end on the bundled samples and on bad input.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "run_program.h"

namespace {

namespace fs = std::filesystem;

using Result = orvel::test::ProgramResult;

Result Orvel(const std::string& args) { return orvel::test::RunOrvel(args + " --progress none"); }

// The samples sit two folders above ORVEL_TEST_DATA and are only read in place.
const std::string kSamples = std::string(ORVEL_TEST_DATA) + "/../../samples";

TEST(WordlistCli, SamplesInEveryEncodingGiveTheSameWords) {
  // The same texts in UTF-8, UTF-16 and 8-bit code pages count alike.
  const Result r = Orvel("wordlist " + kSamples + " --format tsv");
  ASSERT_EQ(r.status, 0) << r.all;
  EXPECT_NE(r.all.find("\tBÄCKER\t6\t"), std::string::npos) << "german.txt and german-cp1252.txt";
  EXPECT_NE(r.all.find("\tJARDIN\t6\t"), std::string::npos) << "french.txt and french-utf16.txt";
  EXPECT_NE(r.all.find("\tΤΟ\t8\t"), std::string::npos) << "greek.txt and greek-utf16be.txt";
  // The same word is looked for twice: once with the code page given through --set, and once with
  // none given, where the code page is decided from the bytes.
  const Result koi8 = Orvel("wordlist " + kSamples + "/code-pages --language ru --set text.ansi_codepage=20866 --format tsv");
  EXPECT_NE(koi8.all.find("\tДОРОГАЯ\t1\t"), std::string::npos) << koi8.all;
  const Result detected = Orvel("wordlist " + kSamples + "/code-pages --format tsv");
  EXPECT_NE(detected.all.find("\tДОРОГАЯ\t1\t"), std::string::npos) << "KOI8-R decided from the bytes: " << detected.all;

  const Result stats = Orvel("wordlist " + kSamples + " --view stats --format tsv");
  ASSERT_EQ(stats.status, 0);
  // The character after the first newline is a tab, so the overall row follows the headings with
  // an empty first cell.
  EXPECT_EQ(stats.all.substr(stats.all.find('\n') + 1, 1), "\t") << "the overall row comes first";

  const Result texts = Orvel("texts " + kSamples + " --format tsv");
  // texts reports each file's name, its size in bytes and the encoding it was read as.
  EXPECT_NE(texts.all.find("greek-utf16be.txt\t662\tUTF-16BE"), std::string::npos) << texts.all;
  EXPECT_NE(texts.all.find("german-cp1252.txt\t499\t8-bit"), std::string::npos) << texts.all;
}

TEST(WordlistCli, OptionsChangeOnlyWhatTheyName) {
  const fs::path dir = fs::temp_directory_path() / ("orvel-wlcli-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string t = (dir / "t.txt").string();
  // Default reading keeps the hyphenated word and the number whole and folds Place to PLACE.
  // --no-numbers lists 3.14 as #, and --case-sensitive keeps "Place"; each option is checked in
  // its own run against one expected row.
  std::ofstream(t) << "The watering-place at 3.14 and the Place.\n";
  struct Case {
    std::string options;
    std::string expected;
  };
  const Case cases[] = {
      {"", "\tWATERING-PLACE\t1\t"},
      {"", "\t3.14\t1\t"},
      {"", "\tPLACE\t1\t"},
      {"--hyphens-separate", "\tWATERING\t1\t"},
      {"--no-numbers", "\t#\t1\t"},
      {"--case-sensitive", "\tPlace\t1\t"},
      {"--min-len 4 --view alpha", "\tPLACE\t1\t"},
  };
  for (const auto& c : cases) {
    const Result r = Orvel("wordlist " + t + " --format tsv " + c.options);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.all.find(c.expected), std::string::npos) << c.options << "\n" << r.all;
  }
  // --min-len 4 drops the two-letter AT.
  EXPECT_EQ(Orvel("wordlist " + t + " --format tsv --min-len 4").all.find("\tAT\t"), std::string::npos);
  fs::remove_all(dir);
}

TEST(WordlistCli, LongWordsAreCutOrKeptWhole) {
  const fs::path dir = fs::temp_directory_path() / ("orvel-wllong-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string t = (dir / "t.txt").string();
  const std::string long_word(300, 'q');
  std::ofstream(t) << "short " << long_word << " shorter\n";
  // --max-len 5 cuts to four letters and "+", five characters. By the same rule, the no-option
  // case of 49 letters and "+" shows a default longest length of 50.
  const std::string cut = "\t" + std::string(4, 'Q') + "+\t";
  const std::string whole = "\t" + std::string(300, 'Q') + "\t";
  struct Case {
    std::string options;
    std::string present, absent;
  } cases[] = {
      {"--max-len 5", cut, whole},
      {"--max-len 5 --exact-length", whole, cut},
      {"--max-len 5 --set store.exact_word_length=true", whole, cut},
      // The plain option wins over the setting, wherever it stands.
      {"--cut-long-words --max-len 5 --set store.exact_word_length=true", cut, whole},
      {"", "\t" + std::string(49, 'Q') + "+\t", whole},
  };
  for (const auto& c : cases) {
    const Result r = Orvel("wordlist " + t + " --format tsv " + c.options);
    EXPECT_EQ(r.status, 0) << r.all;
    // Only stdout is searched, so the rows must come through stdout.
    EXPECT_NE(r.out.find(c.present), std::string::npos) << c.options << "\n" << r.out;
    EXPECT_EQ(r.out.find(c.absent), std::string::npos) << c.options;
  }
  // Saved and read back, a word of 300 characters stays whole.
  const std::string lst = (dir / "long.lst").string();
  // --exact-length also reaches the saved list: read back with show, the 300-letter word is still
  // whole.
  ASSERT_EQ(Orvel("wordlist " + t + " --exact-length -o " + lst).status, 0);
  EXPECT_NE(Orvel("show " + lst + " --format tsv").out.find(whole), std::string::npos);
  fs::remove_all(dir);
}

TEST(WordlistCli, BadInputGivesOneClearLine) {
  // A missing path gives exit 1 and the system's "No such file or directory" text, once, with no
  // second "no texts found there" line.
  const Result missing = Orvel("wordlist /nonexistent/texts");
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.all.find("/nonexistent/texts: No such file or directory"), std::string::npos) << missing.all;
  EXPECT_EQ(missing.all.find("no texts found there"), std::string::npos) << "reported once";

  const Result view = Orvel("wordlist " + kSamples + " --view nonsense");
  // An unknown --view value is a usage error, exit 2.
  EXPECT_EQ(view.status, 2);

  // An unreadable text among good ones is skipped with a line; the run is done, with status 3.
  const fs::path dir = fs::temp_directory_path() / ("orvel-wlbad-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "good.txt") << "alpha beta\n";
  std::ofstream(dir / "empty.txt") << "";
  // empty.txt is met twice, once through the folder and once by name. ALPHA 1 shows good.txt was
  // counted once, and status 3 marks a run that finished with skips.
  const Result some = Orvel("wordlist " + dir.string() + " " + (dir / "empty.txt").string() + " --format tsv");
  EXPECT_EQ(some.status, 3) << some.all;
  EXPECT_NE(some.all.find("\tALPHA\t1\t"), std::string::npos);
  EXPECT_NE(some.all.find("empty.txt: the file is empty; skipped"), std::string::npos) << some.all;
  fs::remove_all(dir);
}

TEST(WordlistCli, AListCutShortByAClosedPipeIsNotAFailure) {
  // The reader has gone before orvel writes. A list of 70,000 words (printed in two halves at
  // once) and a short one in every format: each stops quietly with status 0.
  const fs::path dir = fs::temp_directory_path() / ("orvel-wlpipe-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  {
    std::ofstream many(dir / "many.txt");
    for (int i = 0; i < 70000; ++i) {
      std::string w;
      // Each word is i + 26³ written in base 26 with its lowest digit first, so i = 0 gives 17,576
      // and "aaab". Every v differs and stays below 26⁴, so all 70,000 words are distinct and four
      // letters long.
      for (int v = i + 26 * 26 * 26; v > 0; v /= 26) w.push_back(static_cast<char>('a' + v % 26));
      many << w << (i % 12 == 11 ? '\n' : ' ');
    }
  }
  std::ofstream(dir / "few.txt") << "one two three\n";
  struct Case {
    std::string text, format;
  };
  for (const Case& c : {Case{"many.txt", "tsv"}, Case{"many.txt", "table"}, Case{"many.txt", "json"},
                        Case{"few.txt", "tsv"}}) {
    const std::string args = c.text + " " + c.format;
    // Each run goes through a shell pipe into true; the sleep lets true exit first. "status 0" as
    // the only stderr line shows orvel neither failed nor printed an error.
    const auto r = orvel::test::TestRunner().RunShell(
        "{ sleep 0.3; orvel wordlist --progress none --top 0 " + orvel::test::ShellQuoted((dir / c.text).string()) +
        " --format " + c.format + "; echo \"status $?\" >&2; } | true");
    // r.status is the pipeline's status, taken from true; orvel's own status is the one echoed.
    EXPECT_EQ(r.status, 0) << args;
    EXPECT_EQ(r.err, "status 0\n") << args;
  }
  fs::remove_all(dir);
}

}  // namespace
