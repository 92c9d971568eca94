// Lists of chosen texts (`orvel wordlist @list.txt`): the paths, dates and comments of any bytes.
// The list lies in a sub-folder of its own, so that its relative paths name our files: a text
// beside it and the folder above. The texts themselves are not read (the text target does that).
#include <filesystem>

#include "fuzz/common.h"
#include "text/chosen_files.h"

namespace orvel::fuzz {

void FuzzChosenList(Input data) {
  Setup();
  static const auto folder = [] {
    const auto f = Folder() / "chosen";
    std::filesystem::create_directories(f);
    const uint8_t text[] = {'a', ' ', 'w', 'o', 'r', 'd'};
    WriteInput("chosen/a.txt", text);
    return f;
  }();
  const auto path = WriteInput("chosen/list.txt", data);
  Refusing([&] {
    TSharedChosenFilesClass chosen;
    chosen.AddPath("@" + path.string(), false);
    for (size_t i = 0; i < chosen.FileCount(); ++i) {
      (void)chosen.FullFilename(i);
      (void)chosen.FolderName(i);
      (void)chosen.GetFullFileDetails(i);
    }
    (void)chosen.SuggestedFilename();
    (void)chosen.ComputedByteDivisions(8);
  });
  (void)folder;
}

}  // namespace orvel::fuzz

ORVEL_FUZZ_TARGET(orvel::fuzz::FuzzChosenList)
