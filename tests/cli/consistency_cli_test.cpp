// orvel consistency and orvel show --view consistency|relations end to end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "compare/detailed_consistency.h"
#include "platform/binary_stream.h"
#include "platform/settings.h"
#include "run_program.h"
#include "wordlist/holder.h"

namespace {

namespace fs = std::filesystem;

using orvel::test::RunOrvel;

TEST(ConsistencyCli, CompareShowAndReportListsNotUsed) {
  const fs::path dir = fs::temp_directory_path() / ("orvel-consistcli-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream(dir / "a.txt") << "the cat sat on the mat the end";
  std::ofstream(dir / "b.txt") << "the dog sat on a log";
  for (const char* x : {"a", "b"}) {
    const std::string base = (dir / x).string();
    ASSERT_EQ(RunOrvel("wordlist " + base + ".txt -o " + base + ".lst --progress none").status, 0);
  }
  const std::string a = (dir / "a.lst").string(), b = (dir / "b.lst").string(), out = (dir / "out.lst").string();

  const auto made = RunOrvel("consistency " + a + " " + b + " -o " + out + " --min-lists 2 --progress none");
  ASSERT_EQ(made.status, 0) << made.all;
  const auto rows = RunOrvel("show " + out + " --view consistency --format tsv --progress none");
  EXPECT_EQ(rows.status, 0);
  EXPECT_NE(rows.all.find("N\tWord\tTotal\tLists\tLemmas\tSet\ta\tb\n"), std::string::npos) << rows.all;
  EXPECT_NE(rows.all.find("\tTHE\t4\t2\t\t\t3\t1\n"), std::string::npos) << rows.all;
  EXPECT_EQ(rows.all.find("\tCAT\t"), std::string::npos) << rows.all;  // in one list only
  const auto rel = RunOrvel("show " + out + " --view relations --format tsv --progress none");
  EXPECT_NE(rel.all.find("1\ta.lst\t6\tb.lst\t6\t3\t0.5\n"), std::string::npos) << rel.all;
  const auto texts = RunOrvel("show " + out + " --view stats --format tsv --progress none");
  EXPECT_NE(texts.all.find("b.txt"), std::string::npos) << texts.all;

  // A list that cannot be read is named and the run ends with status 3; one list alone is a usage error.
  const auto partly = RunOrvel("consistency " + a + " " + (dir / "none.lst").string() + " " + b + " -o " +
                               (dir / "p.lst").string() + " --progress none");
  EXPECT_EQ(partly.status, 3);
  EXPECT_NE(partly.all.find("none.lst: not used: no such file"), std::string::npos) << partly.all;
  EXPECT_EQ(RunOrvel("consistency " + a + " -o " + (dir / "q.lst").string() + " --progress none").status, 2);
  EXPECT_EQ(RunOrvel("consistency " + a + " " + b + " -o " + (dir / "q.lst").string() + " --value words").status, 2);
  // The same rule when the other lists are in other languages: one list usable is refused, and
  // nothing is saved.
  ASSERT_EQ(RunOrvel("wordlist " + (dir / "b.txt").string() + " --language ru -o " + (dir / "ru.lst").string() +
                     " --progress none").status, 0);
  const auto one = RunOrvel("consistency " + a + " " + (dir / "ru.lst").string() + " -o " + (dir / "r.lst").string() +
                            " --progress none");
  EXPECT_EQ(one.status, 1) << one.all;
  EXPECT_NE(one.all.find("only 1 of the 2 lists could be used"), std::string::npos) << one.all;
  EXPECT_FALSE(fs::exists(dir / "r.lst"));
  // The relations view is for consistency lists only.
  EXPECT_EQ(RunOrvel("show " + a + " --view relations --progress none").status, 2);
  fs::remove_all(dir);
}

}  // namespace

namespace {

// The consistency block of a saved comparison: its rows, settings, running words and relations.
std::vector<uint8_t> ConsistencyBytes(const fs::path& file) {
  orvel::SettingsStore store;
  orvel::T_WholeWordlistHolder h(store);
  orvel::PrepareForConsistencyFiles(h);
  h.ReadWholeFromFile(file);
  std::vector<uint8_t> bytes;
  orvel::ByteWriter w(bytes);
  orvel::ConsistencyListOf(h)->SaveToStream(w);
  return bytes;
}

}  // namespace

// Two comparisons merged are the comparison of all their lists at once; comparisons that left
// words out, and lists of another kind, are refused.
TEST(ConsistencyCli, MergedComparisonsEqualTheComparisonOfAllTheirLists) {
  const fs::path dir = fs::temp_directory_path() / ("orvel-consistmerge-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const char* texts[][2] = {{"a", "the cat sat on the mat the end"},
                            {"b", "the dog sat on a log and a cat"},
                            {"c", "a bird in the hand is worth two in the bush"},
                            {"d", "zebra and yak and the dog"}};
  for (const auto& [name, text] : texts) {
    const std::string base = (dir / name).string();
    std::ofstream(base + ".txt") << text;
    ASSERT_EQ(RunOrvel("wordlist " + base + ".txt -o " + base + ".lst --progress none").status, 0);
  }
  const std::string d = dir.string() + "/";
  ASSERT_EQ(RunOrvel("consistency " + d + "a.lst " + d + "b.lst -o " + d + "ab.lst --progress none").status, 0);
  ASSERT_EQ(RunOrvel("consistency " + d + "c.lst " + d + "d.lst -o " + d + "cd.lst --progress none").status, 0);
  ASSERT_EQ(RunOrvel("consistency " + d + "a.lst " + d + "b.lst " + d + "c.lst " + d + "d.lst -o " + d +
                     "abcd.lst --progress none").status, 0);
  const auto merged = RunOrvel("merge " + d + "ab.lst " + d + "cd.lst -o " + d + "merged.lst --progress none");
  ASSERT_EQ(merged.status, 0) << merged.all;
  EXPECT_EQ(ConsistencyBytes(d + "merged.lst"), ConsistencyBytes(d + "abcd.lst"));
  // Shown the same way too: the cross pairs (a with c, b with d, ...) are counted from the rows.
  for (const char* view : {"consistency", "relations"}) {
    const std::string show = std::string(" --view ") + view + " --format tsv --progress none";
    EXPECT_EQ(RunOrvel("show " + d + "merged.lst" + show).out, RunOrvel("show " + d + "abcd.lst" + show).out) << view;
  }

  // A comparison that kept only words of two lists or more has lost words the merge would need.
  ASSERT_EQ(RunOrvel("consistency " + d + "c.lst " + d + "d.lst -o " + d + "cd2.lst --min-lists 2 --progress none").status, 0);
  const auto lossy = RunOrvel("merge " + d + "ab.lst " + d + "cd2.lst -o " + d + "x.lst --progress none");
  EXPECT_EQ(lossy.status, 1) << lossy.all;
  EXPECT_NE(lossy.err.find("left words out"), std::string::npos) << lossy.err;
  const auto mixed = RunOrvel("merge " + d + "ab.lst " + d + "c.lst -o " + d + "x.lst --progress none");
  EXPECT_EQ(mixed.status, 1) << mixed.all;
  EXPECT_NE(mixed.err.find("different kinds"), std::string::npos) << mixed.err;
  EXPECT_FALSE(fs::exists(d + "x.lst"));
  fs::remove_all(dir);
}
