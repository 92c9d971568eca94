// orvel index build|add|words|export, orvel concord and orvel wordlist --index, end to end.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>

#include "run_program.h"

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
  ASSERT_EQ(r.status, 0) << r.all;
  EXPECT_NE(r.all.find("2 texts, 23 tokens"), std::string::npos) << r.all;
  for (const char* ext : {".tokens", ".types", ".stats", ".markup"}) EXPECT_TRUE(fs::exists(P("ix") + ext)) << ext;

  // The index's word list is the word list of the same texts.
  auto words = RunOrvel("index words " + P("ix") + " --format tsv --view alpha");
  auto list = RunOrvel("wordlist " + P("texts") + " --format tsv --view alpha");
  ASSERT_EQ(words.status, 0) << words.all;
  auto wl = Lines(words.all), ll = Lines(list.all);
  ASSERT_EQ(wl.size(), ll.size());
  // Same word, frequency and texts (the first six columns); the index has no dispersion.
  auto first_six = [](const std::string& line) {
    size_t at = 0;
    for (int k = 0; k < 6 && at != std::string::npos; ++k) at = line.find('\t', at + 1);
    return line.substr(0, at);
  };
  for (size_t i = 1; i < wl.size(); ++i) EXPECT_EQ(first_six(wl[i]), first_six(ll[i]));

  auto c = RunOrvel("concord " + P("ix") + " cat --width 10 --format tsv");
  ASSERT_EQ(c.status, 0) << c.all;
  auto cl = Lines(c.all);
  ASSERT_EQ(cl.size(), 4u) << c.all;  // header and three lines
  EXPECT_NE(cl[1].find("\tThe \tcat\t sat on th"), std::string::npos) << cl[1];
  // Sorted by the word to the right: AND, RAN, SAT.
  c = RunOrvel("concord " + P("ix") + " cat --sort R1 --format json");
  const size_t and_at = c.all.find(" and a dog"), ran_at = c.all.find(" ran away"), sat_at = c.all.find(" sat on");
  EXPECT_LT(and_at, ran_at);
  EXPECT_LT(ran_at, sat_at);
  c = RunOrvel("concord " + P("ix") + " \"the big dog\" --format tsv");
  EXPECT_EQ(Lines(c.all).size(), 2u) << c.all;
  EXPECT_NE(c.all.find("\tthe big dog\t"), std::string::npos) << c.all;

  auto e = RunOrvel("index export " + P("ix") + " --word dog --sentences");
  ASSERT_EQ(e.status, 0) << e.all;
  auto el = Lines(e.all);
  ASSERT_EQ(el.size(), 4u) << e.all;
  EXPECT_EQ(el[0], "Token\tText\tPosition\tWord\tFeature\tSentence");
  EXPECT_NE(el[3].find("\tDOG\tend-of-text\t2"), std::string::npos) << el[3];
}

TEST_F(IndexCli, ChangedAndVanishedTextsAreNamedOnceAndLeftOut) {
  ASSERT_EQ(RunOrvel("index build " + P("texts") + " -o " + P("ix")).status, 0);
  Write("texts/a.txt", "Something else entirely, the cat is gone. Cat cat cat.\n");
  auto r = RunOrvel("concord " + P("ix") + " cat --format tsv");
  ASSERT_EQ(r.status, 0) << r.all;
  size_t named = 0;
  for (size_t at = r.all.find("a.txt: "); at != std::string::npos; at = r.all.find("a.txt: ", at + 1)) ++named;
  EXPECT_EQ(named, 1u) << r.all;
  EXPECT_NE(r.all.find("changed since indexing"), std::string::npos) << r.all;
  EXPECT_NE(r.all.find("2 of 3 contexts"), std::string::npos) << r.all;
  fs::remove(dir_ / "texts" / "b.txt");
  r = RunOrvel("concord " + P("ix") + " cat --format tsv");
  EXPECT_NE(r.all.find("b.txt: 2 lines left out: the text is gone"), std::string::npos) << r.all;
  EXPECT_NE(r.all.find("0 of 3 contexts"), std::string::npos) << r.all;
}

TEST_F(IndexCli, ConcordLimitsSamplesContextsAndPlaces) {
  Write("texts/c.txt", "Line one.\n  The cat came back. Then the cat slept.\n");
  ASSERT_EQ(RunOrvel("index build " + P("texts") + " -o " + P("ix")).status, 0);
  // Line and column beside the byte position; names relative to the folder indexed.
  auto r = RunOrvel("concord " + P("ix") + " cat --format tsv");
  ASSERT_EQ(r.status, 0) << r.all;
  auto l = Lines(r.all);
  ASSERT_EQ(l.size(), 6u) << r.all;
  EXPECT_EQ(l[0], "N\tText\tLine\tColumn\tPosition\tToken\tLeft\tNode\tRight");
  EXPECT_EQ(l[4].substr(0, 15), "4\tc.txt\t2\t7\t16\t") << l[4];
  r = RunOrvel("concord " + P("ix") + " cat");
  EXPECT_NE(r.all.find("c.txt 2:7 @16"), std::string::npos) << r.all;
  // The first N hits in the order asked for; a sample the same for the same seed.
  r = RunOrvel("concord " + P("ix") + " cat --sort R1 --limit 2 --format tsv");
  l = Lines(r.all);
  ASSERT_EQ(l.size(), 3u) << r.all;
  EXPECT_NE(l[1].find("\tcat\t and a dog"), std::string::npos) << l[1];
  EXPECT_NE(r.all.find("2 of 5 contexts"), std::string::npos) << r.all;
  const auto a = RunOrvel("concord " + P("ix") + " cat --sample 3 --seed 9 --format tsv");
  const auto b = RunOrvel("concord " + P("ix") + " cat --sample 3 --seed 9 --format tsv");
  EXPECT_EQ(Lines(a.all).size(), 4u) << a.all;
  EXPECT_EQ(a.all, b.all);
  // The hit in its sentence.
  r = RunOrvel("concord " + P("ix") + " slept --context sentence --format json");
  EXPECT_NE(r.all.find("\"Left\":\"Then the cat\""), std::string::npos) << r.all;
  // JSON is one array, written as the lines are made; CSV has the TSV's columns.
  EXPECT_EQ(r.all.find('['), 0u) << r.all;
  r = RunOrvel("concord " + P("ix") + " slept --format csv");
  EXPECT_EQ(Lines(r.all)[0], "N,Text,Line,Column,Position,Token,Left,Node,Right\r") << r.all;
  // Phrases stay inside one text.
  Write("texts/d.txt", "one two three");
  Write("texts/e.txt", "four five six");
  ASSERT_EQ(RunOrvel("index build " + P("texts") + " -o " + P("ix2")).status, 0);
  r = RunOrvel("concord " + P("ix2") + " \"three four\"");
  EXPECT_NE(r.all.find("0 of 0 contexts"), std::string::npos) << r.all;
  for (const char* bad : {"--limit -1", "--context sideways", "--context 0"})
    EXPECT_EQ(RunOrvel("concord " + P("ix") + " cat " + bad).status, 2) << bad;
}

TEST_F(IndexCli, ConcordTakesPatternsAndQueries) {
  Write("texts/c.txt", "The Cat sat. A cat, the cats and the catalogue. Then the big cat.\n");
  ASSERT_EQ(RunOrvel("index build " + P("texts") + " -o " + P("ix")).status, 0);
  // The nodes of the lines of a query, in order (TSV column 8).
  const auto nodes = [&](const std::string& args) {
    auto r = RunOrvel("concord " + P("ix") + " " + args + " --format tsv");
    EXPECT_EQ(r.status, 0) << args << "\n" << r.all;
    std::vector<std::string> out;
    auto l = Lines(r.out);
    for (size_t i = 1; i < l.size(); ++i) {
      size_t at = 0;
      for (int k = 0; k < 7; ++k) at = l[i].find('\t', at) + 1;
      out.push_back(l[i].substr(at, l[i].find('\t', at) - at));
    }
    return out;
  };
  using V = std::vector<std::string>;
  // a.txt: The cat sat on the mat. The dog sat too. b.txt: A cat and a dog. The cat ran away
  // from the big dog.
  EXPECT_EQ(nodes("'cat*'"), (V{"cat", "cat", "cat", "Cat", "cat", "cats", "catalogue", "cat"}));
  EXPECT_EQ(nodes("'c?t|dog'"), (V{"cat", "dog", "cat", "dog", "cat", "dog", "Cat", "cat", "cat"}));
  EXPECT_EQ(nodes("'Cat%c'"), (V{"Cat"}));
  EXPECT_EQ(nodes("cat --case"), (V{"cat", "cat", "cat", "cat", "cat"}));
  EXPECT_EQ(nodes("'cats?' --regex"), (V{"cat", "cat", "cat", "Cat", "cat", "cats", "cat"}));
  EXPECT_EQ(nodes("'the * cat'"), (V{"the big cat"}));
  EXPECT_EQ(nodes("'\"the\" []{0,1} \"cat.*\"'"),
            (V{"The cat", "The cat", "The Cat", "the cats", "the catalogue", "the big cat"}));
  // A sentence end stops a hit with "within s": "sat. A cat" is not one.
  EXPECT_EQ(nodes("'\"sat\" []{0,2} \"cat\"'"), (V{"sat. A cat"}));
  EXPECT_TRUE(nodes("'\"sat\" []{0,2} \"cat\" within s'").empty());
  // Sorting by the word right of a hit of several tokens.
  // (R1: AND, RAN, SAT, SAT, THEN)
  EXPECT_EQ(nodes("'\"the\" \"cat.*\"' --sort R1"), (V{"the cats", "The cat", "The cat", "The Cat", "the catalogue"}));

  // An index that keeps case: a word finds every case of it unless case is asked for.
  ASSERT_EQ(RunOrvel("index build " + P("texts") + " -o " + P("ix") + " --set wordlist.case_sensitive=1").status, 0);
  EXPECT_EQ(nodes("cat"), (V{"cat", "cat", "cat", "Cat", "cat", "cat"}));
  EXPECT_EQ(nodes("'Cat%c'"), (V{"Cat"}));
  EXPECT_EQ(nodes("'CAT*%c'"), V{});
  EXPECT_EQ(nodes("'\"the\" \"c.t\"%c'"), (V{"The cat", "The cat"}));
  ASSERT_EQ(RunOrvel("index build " + P("texts") + " -o " + P("ix")).status, 0);

  // Nothing matched is said, naming the pattern; a query that cannot be read is a usage error
  // that points at the place.
  auto r = RunOrvel("concord " + P("ix") + " 'zebra*'");
  EXPECT_EQ(r.status, 0) << r.all;
  EXPECT_NE(r.err.find("no word of the index matches zebra*"), std::string::npos) << r.all;
  r = RunOrvel("concord " + P("ix") + " '[word=\"cat\" \"sat\"'");
  EXPECT_EQ(r.status, 2) << r.all;
  EXPECT_NE(r.err.find("column 13"), std::string::npos) << r.all;
  EXPECT_NE(r.err.find("\n              ^"), std::string::npos) << r.all;
  r = RunOrvel("concord " + P("ix") + " 'ca(t' --regex");
  EXPECT_EQ(r.status, 2) << r.all;
  EXPECT_NE(r.err.find("regular expression"), std::string::npos) << r.all;
  // Relationships of a pattern's hits.
  r = RunOrvel("relationships " + P("ix") + " -o " + P("rel.lst") + " --query 'c?t' --set relation.min_joint_freq=1");
  EXPECT_EQ(r.status, 0) << r.all;
  EXPECT_NE(r.err.find("hits of \"c?t\""), std::string::npos) << r.all;
  r = RunOrvel("relationships " + P("ix") + " -o " + P("rel.lst") + " --query '[word=\"cat\"'");
  EXPECT_EQ(r.status, 2) << r.all;
}

TEST_F(IndexCli, AddingTextsAndWordlistWithIndex) {
  ASSERT_EQ(RunOrvel("index build " + P("texts/a.txt") + " -o " + P("part")).status, 0);
  auto r = RunOrvel("index add " + P("part") + " " + P("texts/b.txt"));
  ASSERT_EQ(r.status, 0) << r.all;
  EXPECT_NE(r.all.find("2 texts, 23 tokens"), std::string::npos) << r.all;
  r = RunOrvel("wordlist " + P("texts") + " -o " + P("w.lst") + " --index " + P("both"));
  ASSERT_EQ(r.status, 0) << r.all;
  EXPECT_TRUE(fs::exists(P("w.lst")));
  auto a = RunOrvel("index export " + P("part") + "");
  auto b = RunOrvel("index export " + P("both") + "");
  EXPECT_EQ(a.all, b.all);
  EXPECT_NE(RunOrvel("index add " + P("nothing") + " " + P("texts/b.txt")).status, 0);
}

TEST_F(IndexCli, BadIndexFilesGiveAClearError) {
  ASSERT_EQ(RunOrvel("index build " + P("texts") + " -o " + P("ix")).status, 0);
  fs::resize_file(P("ix.tokens"), 100);
  auto r = RunOrvel("concord " + P("ix") + " cat");
  EXPECT_EQ(r.status, 1) << r.all;
  EXPECT_NE(r.all.find("ix.tokens"), std::string::npos) << r.all;
  EXPECT_NE(r.all.find("truncated"), std::string::npos) << r.all;
  Write("ix.tokens", "not an index at all, just some text that is long enough to fill a header......");
  r = RunOrvel("index words " + P("ix"));
  EXPECT_EQ(r.status, 1) << r.all;
  EXPECT_NE(r.all.find("missing or faulty"), std::string::npos) << r.all;
  r = RunOrvel("concord " + P("missing") + " cat");
  EXPECT_EQ(r.status, 1) << r.all;
  EXPECT_NE(r.all.find("no index there"), std::string::npos) << r.all;
}

// Texts added to an index are cut and folded as the index's own: a setting asked for otherwise
// is refused naming it (status 2, the index unchanged); one not asked for takes the index's.
TEST_F(IndexCli, AddingWithOtherWordSettingsIsRefusedAndTheIndexsOwnAreUsed) {
  Write("texts/tr1.txt", "this is it\n");
  Write("texts/tr2.txt", "This Is\n");
  ASSERT_EQ(RunOrvel("index build " + P("texts/a.txt") + " -o " + P("en")).status, 0);
  ASSERT_EQ(RunOrvel("index build " + P("texts/tr1.txt") + " --language tr -o " + P("tr")).status, 0);
  const std::string tokens_before = RunOrvel("index export " + P("en")).all;
  struct Case {
    std::string args;
    std::string named;  // "" when accepted
  };
  const std::vector<Case> cases = {
      {"en " + P("texts/b.txt") + " --set wordlist.case_sensitive=true",
       "wordlist.case_sensitive is false in the index, true here"},
      {"en " + P("texts/b.txt") + " --language tr", "text.lcid (--language) is English"},
      {"en " + P("texts/b.txt") + " --set text.hyphens_separate_words=true", "text.hyphens_separate_words"},
      {"tr " + P("texts/tr2.txt") + " --language en", "text.lcid (--language) is Turkish"},
      {"tr " + P("texts/tr2.txt"), ""},
  };
  for (const auto& c : cases) {
    const auto r = RunOrvel("index add " + P("") + c.args);
    if (c.named.empty()) {
      EXPECT_EQ(r.status, 0) << c.args << "\n" << r.all;
      continue;
    }
    EXPECT_EQ(r.status, 2) << c.args << "\n" << r.all;
    EXPECT_NE(r.all.find(c.named), std::string::npos) << c.args << "\n" << r.all;
  }
  EXPECT_EQ(RunOrvel("index export " + P("en")).all, tokens_before);
  // The Turkish index folded the added "This" as its own "this": one type, THİS, twice.
  const auto words = RunOrvel("index words " + P("tr") + " --format tsv");
  EXPECT_NE(words.all.find("\tTHİS\t2\t"), std::string::npos) << words.all;
  EXPECT_EQ(words.all.find("THIS"), std::string::npos) << words.all;
}

// Index files checked against each other at every command: a file of another index, a missing
// file, a FIFO in place of one, are each refused naming the file (status 1).
TEST_F(IndexCli, MixedMissingOrBlockingIndexFilesAreRefusedNamingTheFile) {
  Write("texts/c.txt", "Other words of another index entirely.\n");
  ASSERT_EQ(RunOrvel("index build " + P("texts/a.txt") + " " + P("texts/b.txt") + " -o " + P("a")).status, 0);
  ASSERT_EQ(RunOrvel("index build " + P("texts/c.txt") + " -o " + P("b")).status, 0);
  struct Case {
    const char* what;
    std::function<void()> damage;
    std::string said;
  };
  const std::vector<Case> cases = {
      {"stats of another index", [&] { fs::copy_file(P("b.stats"), P("a.stats"), fs::copy_options::overwrite_existing); },
       P("a.stats") + ": belongs to another index"},
      {"types of another index", [&] { fs::copy_file(P("b.types"), P("a.types"), fs::copy_options::overwrite_existing); },
       P("a.types") + ": belongs to another index"},
      {"no stats", [&] { fs::remove(P("a.stats")); }, P("a.stats") + ": is missing"},
      {"no markup", [&] { fs::remove(P("a.markup")); }, P("a.markup") + ": is missing"},
      {"a FIFO for the tokens",
       [&] {
         fs::remove(P("a.tokens"));
         ASSERT_EQ(::mkfifo(P("a.tokens").c_str(), 0600), 0);
       },
       P("a.tokens") + ": is a pipe (FIFO)"},
  };
  for (const auto& c : cases) {
    for (const char* ext : {".tokens", ".types", ".stats", ".markup", ".manifest"}) fs::remove(P("a") + ext);
    ASSERT_EQ(RunOrvel("index build " + P("texts/a.txt") + " " + P("texts/b.txt") + " -o " + P("a")).status, 0);
    c.damage();
    for (const std::string& cmd : {"concord " + P("a") + " the", "index words " + P("a"), "index export " + P("a"),
                                  "clusters " + P("a") + " -o " + P("c.lst"), "index add " + P("a") + " " + P("texts/c.txt")}) {
      const auto r = RunOrvel(cmd);
      EXPECT_EQ(r.status, 1) << c.what << ": " << cmd << "\n" << r.all;
      EXPECT_NE(r.all.find(c.said), std::string::npos) << c.what << ": " << cmd << "\n" << r.all;
    }
  }
}

// join-clusters refuses to write over its input and names another kind of list for what it is.
TEST_F(IndexCli, JoinClustersRefusesItsInputAsOutputAndOtherKindsOfList) {
  ASSERT_EQ(RunOrvel("wordlist " + P("texts") + " -o " + P("w.lst") + " --progress none").status, 0);
  ASSERT_EQ(RunOrvel("index build " + P("texts") + " -o " + P("ix")).status, 0);
  ASSERT_EQ(RunOrvel("relationships " + P("ix") + " -o " + P("rel.lst") + " --min-joint 1").status, 0);
  const std::string before = RunOrvel("show " + P("w.lst") + " --format tsv").all;
  auto r = RunOrvel("join-clusters " + P("w.lst") + " -o " + P("w.lst"));
  EXPECT_EQ(r.status, 2) << r.all;
  EXPECT_NE(r.all.find("is one of the inputs"), std::string::npos) << r.all;
  EXPECT_EQ(RunOrvel("show " + P("w.lst") + " --format tsv").all, before);
  r = RunOrvel("join-clusters " + P("rel.lst") + " -o " + P("j.lst"));
  EXPECT_EQ(r.status, 1) << r.all;
  EXPECT_NE(r.all.find("rel.lst: is a relationships list; join-clusters joins the clusters of a word list"),
            std::string::npos)
      << r.all;
  EXPECT_EQ(r.all.find("yet"), std::string::npos) << r.all;
}

TEST_F(IndexCli, ANameEndingInASeparatorIsRefused) {
  fs::create_directories(dir_ / "d");
  ASSERT_EQ(RunOrvel("index build " + P("texts") + " -o " + P("ix")).status, 0);
  for (const std::string& cmd : {"index build " + P("texts") + " -o " + P("d") + "/",
                                "clusters " + P("ix") + " -o " + P("d") + "/ --min-freq 1 --min-size 2 --max-size 2",
                                "moving-window " + P("ix") + " --window 5 --runs 1 -o " + P("d") + "/"}) {
    const auto r = RunOrvel(cmd);
    EXPECT_EQ(r.status, 2) << cmd << "\n" << r.all;
    EXPECT_NE(r.all.find("names a folder"), std::string::npos) << cmd << "\n" << r.all;
  }
  EXPECT_TRUE(fs::is_empty(dir_ / "d"));
}

}  // namespace
}  // namespace orvel::test

namespace orvel::test {
namespace {

namespace fs = std::filesystem;

// Lemma groups given to an index, then a concordance, clusters and relationships by lemma, and the
// lemmas' texts counted again in the index.
TEST_F(IndexCli, LemmasInTheIndex) {
  fs::create_directories(dir_ / "lemma");
  Write("lemma/a.txt", "We go home. She went home and goes out.\n");
  Write("lemma/b.txt", "They went home.\n");
  Write("lemmas.txt", "go -> went, goes\nswim -> swam\n");
  ASSERT_EQ(RunOrvel("index build " + P("lemma") + " -o " + P("ix")).status, 0);

  // By lemma before the index holds any: a clear error, nothing printed.
  auto r = RunOrvel("concord " + P("ix") + " go --lemmas");
  EXPECT_EQ(r.status, 1) << r.all;
  EXPECT_NE(r.all.find("holds no lemmas"), std::string::npos) << r.all;
  r = RunOrvel("clusters " + P("ix") + " -o " + P("c.lst") + " --lemmas");
  EXPECT_EQ(r.status, 1) << r.all;
  EXPECT_FALSE(fs::exists(P("c.lst")));

  r = RunOrvel("index lemmas " + P("ix") + " " + P("lemmas.txt"));
  ASSERT_EQ(r.status, 0) << r.all;
  EXPECT_NE(r.all.find("holds 1 lemma groups"), std::string::npos) << r.all;
  r = RunOrvel("index lemmas " + P("ix"));
  ASSERT_EQ(r.status, 0) << r.all;
  EXPECT_EQ(Lines(r.out), std::vector<std::string>{"GO -> WENT, GOES"}) << r.all;
  // The index's word list shows the group as a lemmatised list: WENT and GOES under GO.
  r = RunOrvel("index words " + P("ix") + " --format tsv");
  EXPECT_EQ(r.out.find("\tWENT\t"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("GO[1] WENT[2] GOES[1]"), std::string::npos) << r.out;

  auto hits = [&](const std::string& args) {
    auto c = RunOrvel("concord " + P("ix") + " " + args + " --format tsv");
    EXPECT_EQ(c.status, 0) << c.all;
    std::vector<std::string> nodes;
    for (const auto& l : Lines(c.out)) {
      const size_t node = l.rfind('\t', l.rfind('\t') - 1);
      nodes.push_back(l.substr(node + 1, l.rfind('\t') - node - 1));
    }
    return nodes;
  };
  EXPECT_EQ(hits("go"), (std::vector<std::string>{"Node", "go"}));
  EXPECT_EQ(hits("go --lemmas"), (std::vector<std::string>{"Node", "go", "went", "goes", "went"}));
  EXPECT_EQ(hits("\"went home\" --lemmas"), (std::vector<std::string>{"Node", "go home", "went home", "went home"}));

  // Clusters of two words made twice or more: by lemma GO HOME (go home, went home, went home).
  const std::string cl = "clusters " + P("ix") + " --min-size 2 --max-size 2 --min-freq 2 --max-percent 100 --no-phrase-frames -o ";
  ASSERT_EQ(RunOrvel(cl + P("plain.lst")).status, 0);
  ASSERT_EQ(RunOrvel(cl + P("lemma.lst") + " --lemmas").status, 0);
  auto show = RunOrvel("show " + P("plain.lst") + " --format tsv");
  EXPECT_NE(show.out.find("WENT HOME\t2"), std::string::npos) << show.out;
  EXPECT_EQ(show.out.find("GO HOME"), std::string::npos) << show.out;
  show = RunOrvel("show " + P("lemma.lst") + " --format tsv");
  EXPECT_NE(show.out.find("GO HOME\t3"), std::string::npos) << show.out;
  EXPECT_EQ(show.out.find("WENT HOME"), std::string::npos) << show.out;

  r = RunOrvel("relationships " + P("ix") + " -o " + P("rel.lst") + " --lemmas --min-joint 3 --right-only --span 1 --max-percent 100");
  ASSERT_EQ(r.status, 0) << r.all;
  show = RunOrvel("show " + P("rel.lst") + " --view relationships --format tsv");
  EXPECT_NE(show.out.find("\tGO\t4\tHOME\t3\t2\t1\t3\t"), std::string::npos) << show.out;  // f1 4, f2 3, joint 3
  EXPECT_EQ(Lines(show.out).size(), 2u) << show.out;  // the header and GO HOME alone

  // The number of texts of GO counted again in the index: went stands in b.txt too.
  ASSERT_EQ(RunOrvel("wordlist " + P("lemma") + " --lemma-list " + P("lemmas.txt") + " -o " + P("w.lst")).status, 0);
  r = RunOrvel("apply " + P("w.lst") + " --recount-texts " + P("ix") + " -o " + P("w2.lst"));
  ASSERT_EQ(r.status, 0) << r.all;
  EXPECT_NE(r.all.find("GO: 2 texts (was 1)"), std::string::npos) << r.all;
  EXPECT_NE(r.all.find("1 lemma entries counted"), std::string::npos) << r.all;
  r = RunOrvel("apply " + P("w.lst") + " --recount-texts " + P("none") + " -o " + P("w3.lst"));
  EXPECT_EQ(r.status, 1) << r.all;
  EXPECT_NE(r.all.find("no index there"), std::string::npos) << r.all;

  // Removed again, the index counts words as they stand.
  ASSERT_EQ(RunOrvel("index lemmas " + P("ix") + " --clear").status, 0);
  EXPECT_EQ(RunOrvel("concord " + P("ix") + " go --lemmas").status, 1);
  r = RunOrvel("index lemmas " + P("ix"));
  EXPECT_TRUE(Lines(r.out).empty()) << r.all;

  // The groups of a saved word list; a lemma list with --clear replaces them.
  r = RunOrvel("index lemmas " + P("ix") + " " + P("w.lst"));
  ASSERT_EQ(r.status, 0) << r.all;
  EXPECT_EQ(Lines(RunOrvel("index lemmas " + P("ix")).out), std::vector<std::string>{"GO -> WENT, GOES"});
  Write("other.txt", "home -> out\n");
  r = RunOrvel("index lemmas " + P("ix") + " " + P("other.txt") + " --clear");
  ASSERT_EQ(r.status, 0) << r.all;
  EXPECT_EQ(Lines(RunOrvel("index lemmas " + P("ix")).out), std::vector<std::string>{"HOME -> OUT"});
  // Without --clear the lemma list's groups join the index's.
  ASSERT_EQ(RunOrvel("index lemmas " + P("ix") + " " + P("lemmas.txt")).status, 0);
  EXPECT_EQ(Lines(RunOrvel("index lemmas " + P("ix")).out),
            (std::vector<std::string>{"GO -> WENT, GOES", "HOME -> OUT"}));
  // A lemma list that is not there: nothing changes.
  r = RunOrvel("index lemmas " + P("ix") + " " + P("missing.txt"));
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.all.find("missing.txt"), std::string::npos) << r.all;
}

TEST_F(IndexCli, IndexWordsShowsTheTextsStatistics) {
  ASSERT_EQ(RunOrvel("index build " + P("texts") + " -o " + P("ix")).status, 0);
  auto r = RunOrvel("index words " + P("ix") + " --view stats --format tsv");
  ASSERT_EQ(r.status, 0) << r.all;
  EXPECT_NE(r.out.find("a.txt"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("b.txt"), std::string::npos) << r.out;
}

TEST(SegmentCli, ChineseIndexHasTheCutWordsAtTheirBytes) {
  // The index counts the words cut out of runs through the same walk, and the concordance finds
  // each at its place in the unchanged text; --segment off reads clauses as before.
  const fs::path dir = fs::temp_directory_path() / ("orvel-segment-cli-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream(dir / "zh.txt", std::ios::binary) << "我喜欢北京的天气。他喜欢北京！\n";
  const std::string ix = (dir / "ix").string();
  auto r = RunOrvel("index build " + (dir / "zh.txt").string() + " -o " + ix);
  ASSERT_EQ(r.status, 0) << r.all;
  EXPECT_NE(r.all.find("8 tokens"), std::string::npos) << r.all;
  auto c = RunOrvel("concord " + ix + " 北京 --width 6 --format tsv");
  ASSERT_EQ(c.status, 0) << c.all;
  EXPECT_NE(c.all.find("我喜欢\t北京\t的天气"), std::string::npos) << c.all;
  EXPECT_NE(c.all.find("他喜欢\t北京\t！"), std::string::npos) << c.all;

  auto off = RunOrvel("wordlist " + (dir / "zh.txt").string() + " --segment off --format tsv --view alpha");
  ASSERT_EQ(off.status, 0) << off.all;
  EXPECT_NE(off.all.find("我喜欢北京的天气\t1"), std::string::npos) << off.all;
  auto bad = RunOrvel("wordlist " + (dir / "zh.txt").string() + " --segment maybe");
  EXPECT_EQ(bad.status, 2) << bad.all;
  bad = RunOrvel("wordlist " + (dir / "zh.txt").string() + " --set text.segment_words=maybe");
  EXPECT_NE(bad.status, 0);
  EXPECT_NE(bad.all.find("text.segment_words"), std::string::npos) << bad.all;
  fs::remove_all(dir);
}

}  // namespace
}  // namespace orvel::test
