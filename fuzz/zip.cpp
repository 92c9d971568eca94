// Zip archives as text containers: the archive chosen as `orvel wordlist corpus.zip` chooses it,
// then every entry read and counted.
#include "fuzz/common.h"
#include "platform/settings.h"
#include "text/chosen_files.h"

namespace orvel::fuzz {

void FuzzZip(Input data) {
  Setup();
  const auto path = WriteInput("input.zip", data);
  Refusing([&] {
    SettingsStore store;
    TSharedChosenFilesClass chosen;
    chosen.AddPath(path.string(), false);
    MakeWordList(store, chosen);
  });
}

}  // namespace orvel::fuzz

ORVEL_FUZZ_TARGET(orvel::fuzz::FuzzZip)
