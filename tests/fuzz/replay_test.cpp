// Replays every fuzz target's corpus through the same target function, so each fault found by
// fuzzing stays mended without clang: the seeds in fuzz/seeds/<target>/ (at least one valid and
// one damaged input each) and the inputs that once made the target fail, kept in
// tests/data/fuzz/<target>/.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "fuzz/targets.h"

namespace orvel::fuzz {

// Test names and messages show the target's name.
void PrintTo(const Target& t, std::ostream* os) { *os << t.name; }

namespace {

namespace fs = std::filesystem;

// The files of `folder`, sorted; none when it is missing.
std::vector<fs::path> FilesIn(const fs::path& folder) {
  std::vector<fs::path> files;
  if (fs::is_directory(folder)) {
    for (const auto& e : fs::directory_iterator(folder))
      if (e.is_regular_file()) files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// What is wrong with a target's seeds: empty when there is a valid input ("valid..." names) and
// a damaged one ("damaged..."). A target replayed with nothing would pass without being run.
std::string SeedProblem(const std::vector<fs::path>& seeds) {
  auto has = [&](std::string_view prefix) {
    return std::any_of(seeds.begin(), seeds.end(),
                       [&](const fs::path& p) { return p.filename().string().starts_with(prefix); });
  };
  if (seeds.empty()) return "no seeds";
  if (!has("valid")) return "no valid seed (a file named valid...)";
  if (!has("damaged")) return "no damaged seed (a file named damaged...)";
  return {};
}

TEST(ReplaySeeds, AFolderWithoutAValidAndADamagedInputIsRefused) {
  EXPECT_EQ(SeedProblem({}), "no seeds");
  EXPECT_NE(SeedProblem({"a/damaged-cut"}), "");
  EXPECT_NE(SeedProblem({"a/valid", "a/valid-2"}), "");
  EXPECT_NE(SeedProblem({"a/x-valid", "a/x-damaged"}), "") << "the names must start with the word";
  EXPECT_EQ(SeedProblem({"a/damaged-cut", "a/valid.lst"}), "");
}

class Replay : public ::testing::TestWithParam<Target> {};

TEST_P(Replay, SeedsAndKeptInputsRunCleanly) {
  const std::string name(GetParam().name);
  const auto seeds = FilesIn(fs::path(ORVEL_FUZZ_SEEDS) / name);
  const std::string problem = SeedProblem(seeds);
  ASSERT_EQ(problem, "") << "fuzz/seeds/" << name << "/: " << problem;
  auto inputs = seeds;
  for (auto& p : FilesIn(fs::path(ORVEL_TEST_DATA) / "fuzz" / name)) inputs.push_back(std::move(p));
  for (const auto& p : inputs) {
    SCOPED_TRACE(p.string());
    std::ifstream in(p, std::ios::binary);
    ASSERT_TRUE(in) << "cannot read " << p;
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    // A failure aborts or throws out of the target; returning is the pass.
    EXPECT_NO_THROW(GetParam().run(bytes));
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, Replay, ::testing::ValuesIn(kTargets),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvel::fuzz
