// orvel index build|add|words|export, orvel concord and orvel wordlist --index, end to end.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "cli_test_util.h"

namespace orvel::test {
namespace {

namespace fs = std::filesystem;

class IndexCli : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("orvel-index-cli-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "texts");
    Write("texts/a.txt", "The cat sat on the mat. The dog sat too.\n");
    Write("texts/b.txt", "A cat and a dog. The cat ran away from the big dog.\n");
  }
  void TearDown() override { fs::remove_all(dir_); }
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }
  std::string P(const std::string& name) const { return (dir_ / name).string(); }
  static std::vector<std::string> Lines(const std::string& s) {
    std::vector<std::string> v;
    std::istringstream in(s);
    // The program's own messages on stderr are not output lines.
    for (std::string l; std::getline(in, l);)
      if (l.rfind("orvel:", 0) != 0) v.push_back(l);
    return v;
  }
  fs::path dir_;
};

TEST_F(IndexCli, BuildWordsConcordAndExport) {
  auto r = RunOrvel("index build " + P("texts") + " -o " + P("ix"));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("2 texts, 23 tokens"), std::string::npos) << r.out;
  for (const char* ext : {".tokens", ".types", ".stats", ".markup"}) EXPECT_TRUE(fs::exists(P("ix") + ext)) << ext;

  // The index's word list is the word list of the same texts.
  auto words = RunOrvel("index words " + P("ix") + " --format tsv --view alpha");
  auto list = RunOrvel("wordlist " + P("texts") + " --format tsv --view alpha");
  ASSERT_EQ(words.status, 0) << words.out;
  auto wl = Lines(words.out), ll = Lines(list.out);
  ASSERT_EQ(wl.size(), ll.size());
  // Same word, frequency and texts (the first six columns); the index has no dispersion.
  auto first_six = [](const std::string& line) {
    size_t at = 0;
    for (int k = 0; k < 6 && at != std::string::npos; ++k) at = line.find('\t', at + 1);
    return line.substr(0, at);
  };
  for (size_t i = 1; i < wl.size(); ++i) EXPECT_EQ(first_six(wl[i]), first_six(ll[i]));

  auto c = RunOrvel("concord " + P("ix") + " cat --width 10 --format tsv");
  ASSERT_EQ(c.status, 0) << c.out;
  auto cl = Lines(c.out);
  ASSERT_EQ(cl.size(), 4u) << c.out;  // header and three lines
  EXPECT_NE(cl[1].find("\tThe \tcat\t sat on th"), std::string::npos) << cl[1];
  // Sorted by the word to the right: AND, RAN, SAT.
  c = RunOrvel("concord " + P("ix") + " cat --sort R1 --format json");
  const size_t and_at = c.out.find(" and a dog"), ran_at = c.out.find(" ran away"), sat_at = c.out.find(" sat on");
  EXPECT_LT(and_at, ran_at);
  EXPECT_LT(ran_at, sat_at);
  c = RunOrvel("concord " + P("ix") + " \"the big dog\" --format tsv");
  EXPECT_EQ(Lines(c.out).size(), 2u) << c.out;
  EXPECT_NE(c.out.find("\tthe big dog\t"), std::string::npos) << c.out;

  auto e = RunOrvel("index export " + P("ix") + " --word dog --sentences");
  ASSERT_EQ(e.status, 0) << e.out;
  auto el = Lines(e.out);
  ASSERT_EQ(el.size(), 4u) << e.out;
  EXPECT_EQ(el[0], "Token\tText\tPosition\tWord\tFeature\tSentence");
  EXPECT_NE(el[3].find("\tDOG\tend-of-text\t2"), std::string::npos) << el[3];
}

TEST_F(IndexCli, ChangedAndVanishedTextsAreNamedOnceAndLeftOut) {
  ASSERT_EQ(RunOrvel("index build " + P("texts") + " -o " + P("ix")).status, 0);
  Write("texts/a.txt", "Something else entirely, the cat is gone. Cat cat cat.\n");
  auto r = RunOrvel("concord " + P("ix") + " cat --format tsv");
  ASSERT_EQ(r.status, 0) << r.out;
  size_t named = 0;
  for (size_t at = r.out.find("a.txt: "); at != std::string::npos; at = r.out.find("a.txt: ", at + 1)) ++named;
  EXPECT_EQ(named, 1u) << r.out;
  EXPECT_NE(r.out.find("changed since indexing"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("2 of 3 contexts"), std::string::npos) << r.out;
  fs::remove(dir_ / "texts" / "b.txt");
  r = RunOrvel("concord " + P("ix") + " cat --format tsv");
  EXPECT_NE(r.out.find("b.txt: the text is gone"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("0 of 3 contexts"), std::string::npos) << r.out;
}

TEST_F(IndexCli, ConcordLimitsSamplesContextsAndPlaces) {
  Write("texts/c.txt", "Line one.\n  The cat came back. Then the cat slept.\n");
  ASSERT_EQ(RunOrvel("index build " + P("texts") + " -o " + P("ix")).status, 0);
  // Line and column beside the byte position; names relative to the folder indexed.
  auto r = RunOrvel("concord " + P("ix") + " cat --format tsv");
  ASSERT_EQ(r.status, 0) << r.out;
  auto l = Lines(r.out);
  ASSERT_EQ(l.size(), 6u) << r.out;
  EXPECT_EQ(l[0], "N\tText\tLine\tColumn\tPosition\tToken\tLeft\tNode\tRight");
  EXPECT_EQ(l[4].substr(0, 15), "4\tc.txt\t2\t7\t16\t") << l[4];
  r = RunOrvel("concord " + P("ix") + " cat");
  EXPECT_NE(r.out.find("c.txt 2:7 @16"), std::string::npos) << r.out;
  // The first N hits in the order asked for; a sample the same for the same seed.
  r = RunOrvel("concord " + P("ix") + " cat --sort R1 --limit 2 --format tsv");
  l = Lines(r.out);
  ASSERT_EQ(l.size(), 3u) << r.out;
  EXPECT_NE(l[1].find("\tcat\t and a dog"), std::string::npos) << l[1];
  EXPECT_NE(r.out.find("2 of 5 contexts"), std::string::npos) << r.out;
  const auto a = RunOrvel("concord " + P("ix") + " cat --sample 3 --seed 9 --format tsv");
  const auto b = RunOrvel("concord " + P("ix") + " cat --sample 3 --seed 9 --format tsv");
  EXPECT_EQ(Lines(a.out).size(), 4u) << a.out;
  EXPECT_EQ(a.out, b.out);
  // The hit in its sentence.
  r = RunOrvel("concord " + P("ix") + " slept --context sentence --format json");
  EXPECT_NE(r.out.find("\"Left\":\"Then the cat\""), std::string::npos) << r.out;
  // JSON is one array, written as the lines are made.
  EXPECT_EQ(r.out.find('['), 0u) << r.out;
  // Phrases stay inside one text; wildcards are refused with a reason.
  Write("texts/d.txt", "one two three");
  Write("texts/e.txt", "four five six");
  ASSERT_EQ(RunOrvel("index build " + P("texts") + " -o " + P("ix2")).status, 0);
  r = RunOrvel("concord " + P("ix2") + " \"three four\"");
  EXPECT_NE(r.out.find("0 of 0 contexts"), std::string::npos) << r.out;
  r = RunOrvel("concord " + P("ix2") + " \"c*t\"");
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_NE(r.out.find("wildcards"), std::string::npos) << r.out;
  for (const char* bad : {"--limit -1", "--context sideways", "--context 0"})
    EXPECT_EQ(RunOrvel("concord " + P("ix") + " cat " + bad).status, 2) << bad;
}

TEST_F(IndexCli, AddingTextsAndWordlistWithIndex) {
  ASSERT_EQ(RunOrvel("index build " + P("texts/a.txt") + " -o " + P("part")).status, 0);
  auto r = RunOrvel("index add " + P("part") + " " + P("texts/b.txt"));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("2 texts, 23 tokens"), std::string::npos) << r.out;
  r = RunOrvel("wordlist " + P("texts") + " -o " + P("w.lst") + " --index " + P("both"));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(fs::exists(P("w.lst")));
  auto a = RunOrvel("index export " + P("part") + "");
  auto b = RunOrvel("index export " + P("both") + "");
  EXPECT_EQ(a.out, b.out);
  EXPECT_NE(RunOrvel("index add " + P("nothing") + " " + P("texts/b.txt")).status, 0);
}

TEST_F(IndexCli, BadIndexFilesGiveAClearError) {
  ASSERT_EQ(RunOrvel("index build " + P("texts") + " -o " + P("ix")).status, 0);
  fs::resize_file(P("ix.tokens"), 100);
  auto r = RunOrvel("concord " + P("ix") + " cat");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("ix.tokens"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("truncated"), std::string::npos) << r.out;
  Write("ix.tokens", "not an index at all, just some text that is long enough to fill a header......");
  r = RunOrvel("index words " + P("ix"));
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("missing or faulty"), std::string::npos) << r.out;
  r = RunOrvel("concord " + P("missing") + " cat");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("no index there"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace orvel::test

namespace orvel::test {
namespace {

namespace fs = std::filesystem;

TEST(SegmentCli, ChineseIndexHasTheCutWordsAtTheirBytes) {
  // The index counts the words cut out of runs through the same walk, and the concordance finds
  // each at its place in the unchanged text; --segment off reads clauses as before.
  const fs::path dir = fs::temp_directory_path() / ("orvel-segment-cli-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream(dir / "zh.txt", std::ios::binary) << "我喜欢北京的天气。他喜欢北京！\n";
  const std::string ix = (dir / "ix").string();
  auto r = RunOrvel("index build " + (dir / "zh.txt").string() + " -o " + ix);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("8 tokens"), std::string::npos) << r.out;
  auto c = RunOrvel("concord " + ix + " 北京 --width 6 --format tsv");
  ASSERT_EQ(c.status, 0) << c.out;
  EXPECT_NE(c.out.find("我喜欢\t北京\t的天气"), std::string::npos) << c.out;
  EXPECT_NE(c.out.find("他喜欢\t北京\t！"), std::string::npos) << c.out;

  auto off = RunOrvel("wordlist " + (dir / "zh.txt").string() + " --segment off --format tsv --view alpha");
  ASSERT_EQ(off.status, 0) << off.out;
  EXPECT_NE(off.out.find("我喜欢北京的天气\t1"), std::string::npos) << off.out;
  auto bad = RunOrvel("wordlist " + (dir / "zh.txt").string() + " --segment maybe");
  EXPECT_EQ(bad.status, 2) << bad.out;
  bad = RunOrvel("wordlist " + (dir / "zh.txt").string() + " --set text.segment_words=maybe");
  EXPECT_NE(bad.status, 0);
  EXPECT_NE(bad.out.find("text.segment_words"), std::string::npos) << bad.out;
  fs::remove_all(dir);
}

}  // namespace
}  // namespace orvel::test
