// docs/queries.md: its examples are run against an index of its sample text, and each must give
// the number of hits written under it; its error example must print what it shows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "run_program.h"

namespace orvel::test {
namespace {

namespace fs = std::filesystem;

std::string ReadDoc() {
  std::ifstream in(fs::path(ORVEL_TEST_DATA) / ".." / ".." / "docs" / "queries.md", std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The lines of every fenced block whose opening line is "```" + `tag`.
std::vector<std::vector<std::string>> Blocks(const std::string& doc, const std::string& tag) {
  std::vector<std::vector<std::string>> out;
  std::istringstream in(doc);
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (!inside && line == "```" + tag) {
      inside = true;
      out.emplace_back();
    } else if (inside && line == "```") {
      inside = false;
    } else if (inside) {
      out.back().push_back(line);
    }
  }
  return out;
}

TEST(QueriesDoc, ExamplesGiveTheirHits) {
  const std::string doc = ReadDoc();
  ASSERT_FALSE(doc.empty()) << "docs/queries.md not found";
  const fs::path dir = fs::temp_directory_path() / ("orvel-queries-doc-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const auto samples = Blocks(doc, "sample");
  ASSERT_EQ(samples.size(), 1u);
  {
    std::ofstream text(dir / "sample.txt", std::ios::binary);
    for (const auto& l : samples[0]) text << l << "\n";
  }
  const std::string base = (dir / "sample").string();
  auto built = RunOrvel("index build " + (dir / "sample.txt").string() + " -o " + base);
  ASSERT_EQ(built.status, 0) << built.all;
  const std::string prefix = "orvel concord sample ";
  size_t run = 0;
  for (const auto& block : Blocks(doc, "example")) {
    for (size_t i = 0; i < block.size(); ++i) {
      if (block[i].rfind(prefix, 0) != 0) continue;
      ASSERT_LT(i + 1, block.size()) << block[i];
      int hits = -1;
      ASSERT_EQ(std::sscanf(block[i + 1].c_str(), "# %d hit", &hits), 1) << block[i + 1];
      auto r = RunOrvel("concord " + base + " " + block[i].substr(prefix.size()) + " --format tsv");
      EXPECT_EQ(r.status, 0) << block[i] << "\n" << r.all;
      int lines = -1;  // without the header
      std::istringstream out(r.out);
      for (std::string l; std::getline(out, l);) ++lines;
      EXPECT_EQ(std::max(lines, 0), hits) << block[i] << "\n" << r.all;
      ++run;
    }
  }
  EXPECT_GE(run, 20u);

  // The error example: the command after "$ ", then what it prints on stderr.
  size_t errors = 0;
  for (const auto& block : Blocks(doc, "")) {
    if (block.empty() || block[0].rfind("$ " + prefix, 0) != 0) continue;
    auto r = RunOrvel("concord " + base + " " + block[0].substr(2 + prefix.size()));
    EXPECT_EQ(r.status, 2) << r.all;
    std::string shown;
    for (size_t i = 1; i < block.size(); ++i) shown += block[i] + "\n";
    EXPECT_EQ(r.err, shown);
    ++errors;
  }
  EXPECT_EQ(errors, 1u);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace orvel::test
