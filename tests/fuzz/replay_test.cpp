// Replays every input that ever made a fuzz target fail (tests/data/fuzz/<target>/) through the
// same target function, so each fault found by fuzzing stays mended without clang.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <vector>

#include "fuzz/targets.h"

namespace orvel::fuzz {

// Test names and messages show the target's name.
void PrintTo(const Target& t, std::ostream* os) { *os << t.name; }

namespace {

namespace fs = std::filesystem;

class Replay : public ::testing::TestWithParam<Target> {};

TEST_P(Replay, KeptInputsRunCleanly) {
  const fs::path folder = fs::path(ORVEL_TEST_DATA) / "fuzz" / std::string(GetParam().name);
  std::vector<fs::path> inputs;
  if (fs::is_directory(folder)) {
    for (const auto& e : fs::directory_iterator(folder))
      if (e.is_regular_file()) inputs.push_back(e.path());
  }
  std::sort(inputs.begin(), inputs.end());
  // A target with no kept inputs (none of its findings yet) passes.
  for (const auto& p : inputs) {
    SCOPED_TRACE(p.string());
    std::ifstream in(p, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    // A failure aborts or throws out of the target; returning is the pass.
    EXPECT_NO_THROW(GetParam().run(bytes));
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, Replay, ::testing::ValuesIn(kTargets),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvel::fuzz
