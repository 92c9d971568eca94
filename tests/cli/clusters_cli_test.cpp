// orvel clusters end to end: the list written as it streams leaves no temporary files behind, and
// a write that fails leaves the older list as it was and no temporary folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "run_program.h"

namespace {

namespace fs = std::filesystem;

using orvel::test::ProgramResult;
using orvel::test::RunOrvel;
using orvel::test::ShellQuoted;

class ClustersCli : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("orvel-clusters-cli-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "texts");
    std::ofstream(dir_ / "texts" / "a.txt") << "It was a dark night. It was a cold night. It was the end of it. "
                                               "It was a dark day and it was a cold day.\n";
    std::ofstream(dir_ / "texts" / "b.txt") << "It was a dark night again. It was the end of the day.\n";
    const ProgramResult made = RunOrvel("index build " + Q(dir_ / "texts") + " -o " + Q(dir_ / "ix"));
    ASSERT_EQ(made.status, 0) << made.all;
  }
  void TearDown() override { fs::remove_all(dir_); }
  static std::string Q(const fs::path& p) { return ShellQuoted(p.string()); }
  static std::string Bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string Clusters(const fs::path& out) const {
    return "clusters " + Q(dir_ / "ix") + " -o " + Q(out) + " --min-size 2 --max-size 4 --min-freq 2 --max-percent 100";
  }
  void ExpectNothingLeft() const {
    for (const auto& e : fs::directory_iterator(dir_)) {
      EXPECT_FALSE(e.path().filename().string().starts_with(".orvel")) << "left behind: " << e.path();
    }
  }
  fs::path dir_;
};

TEST_F(ClustersCli, AListWithFramesIsSavedAndNothingIsLeft) {
  const ProgramResult r = RunOrvel(Clusters(dir_ / "c.lst"));
  ASSERT_EQ(r.status, 0) << r.all;
  EXPECT_NE(r.err.find("phrase frames"), std::string::npos) << r.err;
  ExpectNothingLeft();
  const ProgramResult show = RunOrvel("show " + Q(dir_ / "c.lst") + " --format tsv");
  ASSERT_EQ(show.status, 0) << show.all;
  // The frame with its clusters joined under it.
  EXPECT_NE(show.out.find("IT WAS *\t7\t"), std::string::npos) << show.out;
  EXPECT_NE(show.out.find("IT WAS A[5]"), std::string::npos) << show.out;
}

TEST_F(ClustersCli, AFailedWriteLeavesTheOldListAndNoTemporaryFolder) {
  ASSERT_EQ(RunOrvel(Clusters(dir_ / "c.lst")).status, 0);
  const std::string before = Bytes(dir_ / "c.lst");
  ASSERT_GT(before.size(), 2048u);
  // Files may grow to 1 KiB at most: neither a temporary file nor the list can be written whole.
  const ProgramResult r = orvel::test::TestRunner().RunShell("trap '' XFSZ; ulimit -f 2; exec " +
                                                             ShellQuoted(ORVEL_BINARY) + " " + Clusters(dir_ / "c.lst"));
  EXPECT_EQ(r.status, 1) << r.all;
  EXPECT_EQ(Bytes(dir_ / "c.lst"), before);
  ExpectNothingLeft();
}

}  // namespace
