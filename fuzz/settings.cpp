// JSON settings files: read as `--settings FILE` reads them, shown as `orvel settings show`
// shows them, then a short text counted under them. Settings that name files (logs, lists,
// filter libraries) are cleared first: they would let the input read or write anywhere.
#include "fuzz/common.h"
#include "platform/settings.h"
#include "text/chosen_files.h"

namespace orvel::fuzz {

void FuzzSettings(Input data) {
  Setup();
  static const auto text = [] {
    const std::string t = "<p>The cat &amp; the dog.</p> Sat 12 times, don't they? [x] Stop.\n";
    return WriteInput("settings-text.txt", Input(reinterpret_cast<const uint8_t*>(t.data()), t.size()));
  }();
  const auto path = WriteInput("settings.json", data);
  Refusing([&] {
    SettingsStore store;
    store.LoadFile(path);
    (void)store.ToJson();
    StoreValues& v = store.values();
    v.logging = false;
    v.log_filename.clear();
    v.filter_library.clear();
    v.lemma_list_file.clear();
    v.stop_list_file.clear();
    v.match_list_file.clear();
    v.tags_keep_file.clear();
    v.tags_exclude_file.clear();
    v.tags_translate_file.clear();
    v.entity_file = text.string();  // a file that holds no entities, not one beside the settings
    v.convert_text_file_options = 0;
    v.tags_wanted = v.tags_exclude_wanted = v.tags_translate_wanted = 0;
    TSharedChosenFilesClass chosen;
    chosen.AddPath(text.string(), false);
    MakeWordList(store, chosen);
  });
}

}  // namespace orvel::fuzz

ORVEL_FUZZ_TARGET(orvel::fuzz::FuzzSettings)
