// List files: read as `orvel show` reads them, every view shown, then saved and read back as
// `orvel merge` and `orvel apply` do.
#include "fuzz/common.h"
#include "platform/settings.h"
#include "wordlist/holder.h"

namespace orvel::fuzz {

void FuzzListFile(Input data) {
  Setup();
  const auto path = WriteInput("input.lst", data);
  SettingsStore store;
  Refusing([&] {
    T_WholeWordlistHolder holder(store);
    holder.ReadWholeFromFile(path);
    ShowHolder(holder);
    SaveAndReread(holder, store);
  });
}

}  // namespace orvel::fuzz

ORVEL_FUZZ_TARGET(orvel::fuzz::FuzzListFile)
