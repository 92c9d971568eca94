// orvel wordlist -o, show and export end to end; a damaged list file fails with exit status 1.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "run_program.h"

namespace {

namespace fs = std::filesystem;

using Result = orvel::test::ProgramResult;
using orvel::test::RunOrvel;

// Each run starts the program as its own process through RunOrvel and checks its exit status and
// combined output; the folder name carries the process id so that test processes running side by
// side keep apart.
TEST(ListCli, SaveShowExportAndRefuse) {
  const fs::path dir = fs::temp_directory_path() / ("orvel-listcli-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "t.txt") << "the cat and the dog and the bird";
  const std::string lst = (dir / "t.lst").string();
  // A path given without a subcommand is not taken as a text to list: status 2 is the usage error
  // the other tests also expect.
  ASSERT_EQ(RunOrvel(dir.string() + "/t.txt -o " + lst + " --progress none").status, 2);  // no subcommand
  ASSERT_EQ(RunOrvel("wordlist " + (dir / "t.txt").string() + " -o " + lst + " --progress none").status, 0);

  const Result show = RunOrvel("show " + lst + " --top 1 --format tsv --progress none");
  EXPECT_EQ(show.status, 0);
  EXPECT_NE(show.all.find("1\tTHE\t3\t"), std::string::npos) << show.all;
  // AND, BIRD, CAT, DOG and THE sort in that order alphabetically, so THE (3) can fall within the
  // top 2 only if the leading minus on Freq. sorts by frequency, highest first.
  const Result sorted = RunOrvel("show " + lst + " --view alpha --sort -Freq. --top 2 --format tsv --progress none");
  EXPECT_NE(sorted.all.find("\tTHE\t3"), std::string::npos) << sorted.all;
  const Result notes = RunOrvel("show " + lst + " --view notes --progress none");
  EXPECT_NE(notes.all.find("word list"), std::string::npos) << notes.all;

  const std::string xml = (dir / "t.xml").string();
  EXPECT_EQ(RunOrvel("export " + lst + " --format xml -o " + xml + " --progress none").status, 0);
  std::ifstream in(xml);
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  EXPECT_NE(text.find("<Col_2_Word>THE</Col_2_Word>"), std::string::npos);
  EXPECT_EQ(RunOrvel("export " + lst + " --format xlsx -o " + (dir / "t.xlsx").string() + " --progress none").status, 0);
  EXPECT_TRUE(fs::exists(dir / "t.xlsx"));

  // A truncated copy: one line naming the file and the block, exit status 1.
  fs::resize_file(lst, 600);
  // Setting the file to 600 bytes damages the blocks it holds, so reading it fails.
  const Result bad = RunOrvel("show " + lst + " --progress none");
  EXPECT_EQ(bad.status, 1);
  // The error line gives the path followed by " (", which opens the name of the failing block.
  EXPECT_NE(bad.all.find(lst + " ("), std::string::npos) << bad.all;
  fs::remove_all(dir);
}

}  // namespace
