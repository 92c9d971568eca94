// orvel keywords end to end: folders of texts and list files as either side, the saved key
// words shown again, and the failures that give exit status 1.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "platform/binary_stream.h"
#include "platform/settings.h"
#include "platform/zip_archive.h"
#include "run_program.h"
#include "wordlist/holder.h"

namespace {

namespace fs = std::filesystem;

using orvel::test::RunOrvel;

TEST(KeywordsCli, FoldersAndListsGiveTheSameKeyWordsAndShowReadsThemBack) {
  const fs::path dir = fs::temp_directory_path() / ("orvel-kwcli-" + std::to_string(::getpid()));
  fs::create_directories(dir / "study");
  fs::create_directories(dir / "ref");
  {
    std::ofstream s(dir / "study" / "a.txt");
    for (int i = 0; i < 200; ++i) s << "the cat sat on the mat with a zebra ";
    std::ofstream r(dir / "ref" / "b.txt");
    for (int i = 0; i < 2000; ++i) r << "the dog sat on the mat with a cat and a bird ";
  }
  const std::string d = dir.string();
  ASSERT_EQ(RunOrvel("wordlist " + d + "/ref -o " + d + "/ref.lst --progress none").status, 0);
  const auto from_texts = RunOrvel("keywords " + d + "/study " + d + "/ref --format tsv --progress none");
  ASSERT_EQ(from_texts.status, 0) << from_texts.all;
  EXPECT_NE(from_texts.all.find("\tZEBRA\t200\t"), std::string::npos) << from_texts.all;
  const auto from_list = RunOrvel("keywords " + d + "/study " + d + "/ref.lst --format tsv --progress none");
  EXPECT_EQ(from_list.all, from_texts.all);

  ASSERT_EQ(RunOrvel("keywords " + d + "/study " + d + "/ref.lst -o " + d + "/kw.lst --no-negative --progress none").status, 0);
  const auto shown = RunOrvel("show " + d + "/kw.lst --view keywords --format tsv --progress none");
  EXPECT_EQ(shown.status, 0) << shown.all;
  EXPECT_NE(shown.all.find("\tZEBRA\t200\t"), std::string::npos) << shown.all;
  EXPECT_EQ(shown.all.find("\tBIRD\t"), std::string::npos) << "negative key word listed";
  // The study list itself is still there.
  EXPECT_NE(RunOrvel("show " + d + "/kw.lst --format tsv --progress none").all.find("\tZEBRA\t200"), std::string::npos);

  // A stop list takes its words out of the key words of saved lists too.
  ASSERT_EQ(RunOrvel("wordlist " + d + "/study -o " + d + "/study.lst --progress none").status, 0);
  std::ofstream(dir / "stop.txt") << "zebra\n";
  const auto stopped = RunOrvel("keywords " + d + "/study.lst " + d + "/ref.lst --stop-list " + d +
                                "/stop.txt --format tsv --progress none");
  EXPECT_EQ(stopped.status, 0) << stopped.all;
  EXPECT_EQ(stopped.all.find("ZEBRA"), std::string::npos) << stopped.all;
  EXPECT_NE(stopped.all.find("\tTHE\t"), std::string::npos) << stopped.all;

  // The settings reach the comparison through --set and the settings file as through the options,
  // and an option wins over both.
  const std::string base = "keywords " + d + "/study.lst " + d + "/ref.lst --format tsv --progress none";
  const auto by_option = RunOrvel(base + " --no-negative --max-wanted 2");
  std::ofstream(dir / "kw.json") << R"({"keywords": {"exclude_negative": true, "max_wanted": 2}})";
  EXPECT_EQ(RunOrvel(base + " --set keywords.exclude_negative=true --set keywords.max_wanted=2").all, by_option.all);
  EXPECT_EQ(RunOrvel(base + " --settings " + d + "/kw.json").all, by_option.all);
  EXPECT_NE(by_option.all, RunOrvel(base).all);
  EXPECT_EQ(RunOrvel(base + " --set keywords.max_wanted=1 --max-wanted 2 --no-negative").all, by_option.all);
  EXPECT_EQ(RunOrvel(base + " --set keywords.max_p=2").status, 2);

  const auto missing = RunOrvel("keywords " + d + "/study " + d + "/nothing.lst --progress none");
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.all.find("nothing.lst"), std::string::npos) << missing.all;
  const auto languages = RunOrvel("keywords " + d + "/study " + d + "/ref.lst --language ru --progress none");
  EXPECT_EQ(languages.status, 1);
  EXPECT_NE(languages.all.find("languages differ"), std::string::npos) << languages.all;
  EXPECT_EQ(RunOrvel("show " + d + "/ref.lst --view keywords --progress none").status, 1);
  EXPECT_EQ(RunOrvel("keywords " + d + "/study " + d + "/ref.lst --statistic t-test --progress none").status, 2);

  // A list compared with itself is refused, by whatever name it is given.
  const auto self = RunOrvel("keywords " + d + "/ref.lst " + d + "/../" + dir.filename().string() + "/ref.lst --progress none");
  EXPECT_EQ(self.status, 2);
  EXPECT_NE(self.all.find("compared with itself"), std::string::npos) << self.all;

  // An export names the program, both corpora with their sizes and the settings, and carries
  // each row's 2x2 table.
  ASSERT_EQ(RunOrvel("export " + d + "/kw.lst --view keywords --format xml -o " + d + "/kw.xml --progress none").status, 0);
  std::ifstream xml(dir / "kw.xml");
  const std::string text((std::istreambuf_iterator<char>(xml)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("<Item Name=\"Program\" Value=\"orvel "), std::string::npos) << text.substr(0, 600);
  EXPECT_NE(text.find("running words"), std::string::npos);
  EXPECT_NE(text.find("O11"), std::string::npos);
  const auto tsv = RunOrvel("show " + d + "/kw.lst --view keywords --format tsv --progress none");
  EXPECT_NE(tsv.all.find("%DIFF\tOdds ratio\tLog ratio CI low\tLog ratio CI high\tO11\tO12\tO21\tO22\tE11"),
            std::string::npos) << tsv.all.substr(0, 400);
  const auto table = RunOrvel("show " + d + "/kw.lst --view keywords --progress none");
  EXPECT_EQ(table.all.find("O11"), std::string::npos) << "the table shows the cells";
  fs::remove_all(dir);
}

// An empty list on either side is refused (status 1), not taken for two unlike lists.
TEST(KeywordsCli, AnEmptyListIsRefused) {
  const fs::path dir = fs::temp_directory_path() / ("orvel-kwempty-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream(dir / "s.txt") << "the cat the dog the end\n";
  std::ofstream(dir / "empty.txt") << "";
  const std::string d = dir.string();
  ASSERT_EQ(RunOrvel("wordlist " + d + "/s.txt -o " + d + "/s.lst --progress none").status, 0);
  ASSERT_EQ(RunOrvel("import " + d + "/empty.txt -o " + d + "/empty.lst").status, 0);
  for (const std::string& args : {d + "/s.lst " + d + "/empty.lst", d + "/empty.lst " + d + "/s.lst"}) {
    const auto r = RunOrvel("keywords " + args + " --progress none");
    EXPECT_EQ(r.status, 1) << args << "\n" << r.all;
    EXPECT_NE(r.all.find("empty.lst: holds no words"), std::string::npos) << args << "\n" << r.all;
  }
  fs::remove_all(dir);
}

}  // namespace

namespace {

// A saved data set as bytes, its notes left out (they carry the time of the run).
std::vector<uint8_t> DataSetBytes(orvel::T_WholeWordlistHolder& h) {
  h.MutableNotes().clear();
  std::vector<uint8_t> bytes;
  orvel::ByteWriter w(bytes);
  h.SaveToStream(w);
  return bytes;
}

std::vector<uint8_t> FileDataSetBytes(const fs::path& file) {
  orvel::SettingsStore store;
  orvel::T_WholeWordlistHolder h(store);
  h.ReadWholeFromFile(file);
  EXPECT_NE(h.KeyWords(), nullptr) << file;
  return DataSetBytes(h);
}

std::map<std::string, std::vector<uint8_t>> ArchiveDataSetBytes(const fs::path& archive) {
  std::map<std::string, std::vector<uint8_t>> out;
  orvel::ZipReader zip(archive);
  for (size_t i = 0; i < zip.EntryCount(); ++i) {
    const std::vector<uint8_t> bytes = zip.Extract(i);
    orvel::ByteReader r(bytes, zip.EntryName(i));
    orvel::SettingsStore store;
    orvel::T_WholeWordlistHolder h(store);
    h.ReadWholeFromStream(r);
    EXPECT_NE(h.KeyWords(), nullptr) << zip.EntryName(i);
    out[zip.EntryName(i)] = DataSetBytes(h);
  }
  return out;
}

}  // namespace

// Many study lists in one run (a folder of lists, a zip of lists) give each the key-words list a
// run of its own gives, byte for byte; a member that is not a word list is named and the others
// go on, with exit status 3.
TEST(KeywordsCli, EachStudyListOfAFolderOrArchiveGetsTheKeyWordsOfARunOfItsOwn) {
  const fs::path dir = fs::temp_directory_path() / ("orvel-kweach-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  for (const char* sub : {"texts", "ref", "sep"}) fs::create_directories(dir / sub);
  {
    std::ofstream(dir / "texts" / "a.txt") << [] { std::string s; for (int i = 0; i < 150; ++i) s += "the cat sat on a zebra mat "; return s; }();
    std::ofstream(dir / "texts" / "b.txt") << [] { std::string s; for (int i = 0; i < 150; ++i) s += "the dog ran to the yak and the bird "; return s; }();
    std::ofstream(dir / "texts" / "c.txt") << [] { std::string s; for (int i = 0; i < 40; ++i) s += "a cat and a dog and an owl "; return s; }();
    std::ofstream r(dir / "ref" / "r.txt");
    for (int i = 0; i < 1500; ++i) r << "the dog sat on the mat with a cat and a bird ";
  }
  const std::string d = dir.string();
  ASSERT_EQ(RunOrvel("wordlist " + d + "/ref -o " + d + "/ref.lst --progress none").status, 0);
  ASSERT_EQ(RunOrvel("wordlist " + d + "/texts --batch 1 -o " + d + "/lists --progress none").status, 0);
  ASSERT_EQ(RunOrvel("wordlist " + d + "/texts --batch 1 --zip-results -o " + d + "/zipped --progress none").status, 0);
  fs::path archive;
  for (const auto& e : fs::directory_iterator(dir / "zipped")) archive = e.path();
  ASSERT_EQ(archive.extension(), ".zip");

  std::map<std::string, std::vector<uint8_t>> separate;
  for (const std::string name : {"a", "b", "c"}) {
    const auto r = RunOrvel("keywords " + d + "/lists/" + name + ".lst " + d + "/ref.lst -o " + d + "/sep/" + name +
                            ".lst --progress none");
    ASSERT_EQ(r.status, 0) << r.all;
    separate[name + ".lst"] = FileDataSetBytes(dir / "sep" / (name + ".lst"));
  }

  // A folder of lists with a stray text among them: that one is named, the others are made.
  std::ofstream(dir / "lists" / "notes.txt") << "not a list\n";
  const auto folder = RunOrvel("keywords " + d + "/lists " + d + "/ref.lst -o " + d + "/each/ --progress none");
  EXPECT_EQ(folder.status, 3) << folder.all;
  EXPECT_NE(folder.err.find("notes.txt"), std::string::npos) << folder.err;
  EXPECT_NE(folder.err.find("3 of 4 study lists"), std::string::npos) << folder.err;
  for (const auto& [name, bytes] : separate) EXPECT_EQ(FileDataSetBytes(dir / "each" / name), bytes) << name;
  EXPECT_FALSE(fs::exists(dir / "each" / "notes.lst"));

  // A zip of lists, packed into a zip: the same lists, exit status 0.
  const auto zipped = RunOrvel("keywords " + archive.string() + " " + d + "/ref.lst -o " + d + "/kw.zip --progress none");
  EXPECT_EQ(zipped.status, 0) << zipped.all;
  EXPECT_EQ(ArchiveDataSetBytes(dir / "kw.zip"), separate);

  // Several study lists without a folder or archive to put their lists in: a usage error.
  EXPECT_EQ(RunOrvel("keywords " + d + "/lists/a.lst " + d + "/lists/b.lst " + d + "/ref.lst -o " + d +
                     "/one.lst --progress none").status, 2);
  // Nothing usable among the study lists: a failure, nothing saved.
  const auto none = RunOrvel("keywords " + d + "/texts " + d + "/ref.lst -o " + d + "/none.zip --progress none");
  EXPECT_EQ(none.status, 1) << none.all;
  EXPECT_NE(none.err.find("a.txt"), std::string::npos) << none.err;
  EXPECT_FALSE(fs::exists(dir / "none.zip"));
  fs::remove_all(dir);
}

// Key-words lists merge into the key words of their merged study lists against the same
// reference, byte for byte those of a run over the merged word list; lists made against another
// reference or with other settings, a wrong reference, a missing one and a plain word list are
// refused.
TEST(KeywordsCli, MergedKeyWordsListsAreTheKeyWordsOfTheMergedStudyLists) {
  const fs::path dir = fs::temp_directory_path() / ("orvel-kwmerge-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "plain");
  {
    std::ofstream a(dir / "a.txt");
    for (int i = 0; i < 120; ++i) a << "the cat sat on a zebra mat ";
    std::ofstream b(dir / "b.txt");
    for (int i = 0; i < 90; ++i) b << "the dog ran to the yak and the cat ";
    std::ofstream r(dir / "r.txt");
    for (int i = 0; i < 1500; ++i) r << "the dog sat on the mat with a cat and a bird ";
    std::ofstream r2(dir / "r2.txt");
    for (int i = 0; i < 900; ++i) r2 << "a bird and a dog on the mat ";
  }
  const std::string d = dir.string() + "/";
  for (const char* name : {"a", "b", "r", "r2"}) {
    ASSERT_EQ(RunOrvel("wordlist " + d + name + ".txt -o " + d + name + ".lst --progress none").status, 0);
  }
  for (const char* name : {"a", "b"}) {
    ASSERT_EQ(RunOrvel("keywords " + d + name + ".lst " + d + "r.lst -o " + d + "kw-" + name + ".lst --progress none").status, 0);
  }
  const auto merged = RunOrvel("merge " + d + "kw-a.lst " + d + "kw-b.lst --reference " + d + "r.lst -o " + d +
                               "ab.lst --progress none");
  ASSERT_EQ(merged.status, 0) << merged.all;
  // The merged study list has the merged list's name, as the key words carry the study list's name.
  ASSERT_EQ(RunOrvel("merge " + d + "a.lst " + d + "b.lst -o " + d + "plain/ab.lst --progress none").status, 0);
  ASSERT_EQ(RunOrvel("keywords " + d + "plain/ab.lst " + d + "r.lst -o " + d + "direct.lst --progress none").status, 0);
  orvel::SettingsStore store;
  orvel::T_WholeWordlistHolder direct(store);
  direct.ReadWholeFromFile(dir / "direct.lst");
  ASSERT_NE(direct.KeyWords(), nullptr);
  ASSERT_GT(direct.KeyWords()->Count(), 2u);
  EXPECT_EQ(FileDataSetBytes(dir / "ab.lst"), DataSetBytes(direct));

  struct Refusal {
    std::string args;
    int status;
    std::string says;
  };
  ASSERT_EQ(RunOrvel("keywords " + d + "b.lst " + d + "r2.lst -o " + d + "kw-b2.lst --progress none").status, 0);
  ASSERT_EQ(RunOrvel("keywords " + d + "b.lst " + d + "r.lst -o " + d + "kw-b3.lst --min-freq 5 --progress none").status, 0);
  const Refusal refusals[] = {
      {"kw-a.lst kw-b.lst", 2, "--reference"},
      {"kw-a.lst kw-b2.lst --reference " + d + "r.lst", 1, "different references"},
      {"kw-a.lst kw-b3.lst --reference " + d + "r.lst", 1, "--min-freq (3 and 5)"},
      {"kw-a.lst kw-b.lst --reference " + d + "r2.lst", 1, "is not the reference"},
      {"kw-a.lst b.lst --reference " + d + "r.lst", 1, "different kinds"},
      {"a.lst b.lst --reference " + d + "r.lst", 2, "key-words lists only"},
  };
  for (const auto& r : refusals) {
    std::string args;
    for (size_t at = 0, next; at < r.args.size(); at = next + 1) {
      next = r.args.find(' ', at);
      if (next == std::string::npos) next = r.args.size();
      const std::string word = r.args.substr(at, next - at);
      args += (word.ends_with(".lst") && word.find('/') == std::string::npos ? d + word : word) + " ";
    }
    const auto got = RunOrvel("merge " + args + "-o " + d + "x.lst --progress none");
    EXPECT_EQ(got.status, r.status) << r.args << "\n" << got.all;
    EXPECT_NE(got.err.find(r.says), std::string::npos) << r.args << "\n" << got.err;
  }
  EXPECT_FALSE(fs::exists(dir / "x.lst"));
  fs::remove_all(dir);
}
