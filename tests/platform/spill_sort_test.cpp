// Sorting more records than memory holds: whatever the budget (all in memory, a few runs, more
// runs than one merge takes), the records come back in key order with equal keys in the order
// added; the temporary folder goes with everything in it, also after a failure; memory sizes
// as users write them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/spill_sort.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;

class SpillSortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("orvel-spill-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  size_t Entries() const { return static_cast<size_t>(std::distance(fs::directory_iterator(dir_), {})); }
  fs::path dir_;
};

struct Rec {
  std::string key, payload;
};

std::vector<Rec> Records(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<Rec> out;
  for (size_t i = 0; i < n; ++i) {
    // Few distinct keys of varied length (some empty, some sharing long prefixes, some with zero
    // bytes), so equal keys meet across runs and the 8-byte prefix often ties.
    const uint32_t k = rng() % 97;
    std::string key = k % 11 == 0 ? std::string() : "prefix--" + std::string(k % 5, '\0') + std::to_string(k);
    if (k % 7 == 0) key = std::to_string(k);
    out.push_back({key, "p" + std::to_string(i) + std::string(rng() % 40, 'x')});
  }
  return out;
}

TEST_F(SpillSortTest, GivesKeyOrderWithEqualKeysInTheOrderAddedWhateverTheBudget) {
  const auto recs = Records(20000, 7);
  std::vector<Rec> want = recs;
  std::stable_sort(want.begin(), want.end(), [](const Rec& a, const Rec& b) { return a.key < b.key; });
  struct Case {
    uint64_t budget;
    bool spills;
    const char* what;
  };
  const Case cases[] = {
      {uint64_t{1} << 30, false, "all in memory"},
      {64 << 10, true, "a few runs"},
      {4096, true, "more runs than one merge takes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SpillFolder folder(dir_);
    EXPECT_EQ(folder.path().parent_path(), dir_);
    SpillSorter s(folder, c.budget, "records");
    for (const auto& r : recs) s.Add(r.key, r.payload);
    EXPECT_EQ(s.Count(), recs.size());
    EXPECT_EQ(s.Runs() > 0, c.spills);
    if (c.budget == 4096) {
      EXPECT_GT(s.Runs(), 128u);
    }
    s.Finish();
    std::string_view k, p;
    size_t i = 0;
    bool same = true;
    while (s.Next(k, p)) {
      ASSERT_LT(i, want.size());
      same = same && k == want[i].key && p == want[i].payload;
      ++i;
    }
    EXPECT_EQ(i, want.size());
    EXPECT_TRUE(same);
    EXPECT_FALSE(s.Next(k, p)) << "the end stays the end";
  }
  EXPECT_EQ(Entries(), 0u) << "every temporary folder is gone";
}

TEST_F(SpillSortTest, AnEmptySorterGivesNothingAndTouchesNoDisk) {
  SpillFolder folder(dir_);
  SpillSorter s(folder, 4096, "records");
  std::string_view k, p;
  EXPECT_FALSE(s.Next(k, p));
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), {}), 0);
}

TEST_F(SpillSortTest, TheFolderGoesWhenTheRunFailsAndAFailedWriteNamesTheFile) {
  // A failure while records are being added (files capped at 4 KB, which holds for root too).
  rlimit old_cap{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_cap), 0);
  const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  std::string message;
  try {
    SpillFolder folder(dir_);
    SpillSorter s(folder, 64 << 10, "clusters");
    rlimit cap = old_cap;
    cap.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &cap), 0);
    for (const auto& r : Records(20000, 3)) s.Add(r.key, r.payload);
  } catch (const FileError& e) {
    message = e.what();
  }
  ::setrlimit(RLIMIT_FSIZE, &old_cap);
  ::signal(SIGXFSZ, old_handler);
  EXPECT_NE(message.find(".orvel-tmp-"), std::string::npos) << message;
  EXPECT_NE(message.find("cannot write the temporary clusters"), std::string::npos) << message;
  EXPECT_EQ(Entries(), 0u) << "nothing left behind";

  EXPECT_THROW(SpillFolder(dir_ / "no" / "such"), FileError);
}

TEST(MemorySize, ReadsSizesAsUsersWriteThem) {
  const struct {
    const char* text;
    uint64_t bytes;
  } good[] = {{"512M", 512ull << 20}, {"2G", 2ull << 30},        {"1.5GB", 3ull << 29},
              {"64MiB", 64ull << 20}, {"20000k", 20000ull << 10}, {"800000000", 800000000ull},
              {"1t", 1ull << 40}};
  for (const auto& g : good) EXPECT_EQ(ParseMemorySize(g.text), g.bytes) << g.text;
  for (const char* bad : {"", "G", "12X", "1.2.3G", "-5G", "1M", "2 GB", "3Gs"}) {
    EXPECT_THROW(ParseMemorySize(bad), Error) << bad;
  }
  SpillSettings s;
  EXPECT_EQ(s.FolderFor("out.lst"), fs::path("."));
  EXPECT_EQ(s.FolderFor("/data/x/out.lst"), fs::path("/data/x"));
  s.temp_dir = "/scratch";
  EXPECT_EQ(s.FolderFor("/data/x/out.lst"), fs::path("/scratch"));
}

}  // namespace
}  // namespace orvel
