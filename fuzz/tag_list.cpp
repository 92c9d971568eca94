// User tag files (tags to keep, to exclude, to translate) of any bytes, read as `--keep-tags`,
// `--exclude-tags` and `--translate-tags` read them; then a short marked-up text counted with
// them, so the tags read are also matched. Byte 0 picks the list; the rest is the file.
#include <string>

#include "fuzz/common.h"
#include "platform/settings.h"
#include "text/chosen_files.h"
#include "text/tag_lists.h"

namespace orvel::fuzz {

void FuzzTagList(Input data) {
  Setup();
  static const auto text = [] {
    const std::string t =
        "<html><head><title>T</title></head><body><p class=\"x\">The <b>cat</b> &amp; the <i>dog</i>"
        "</p><s n=12>Sat</s> [x] <!-- note --> <w pos=NN>word</w> &eacute;t&#233; <hi rend=\"b\">x</hi>"
        "<section>One</section> <br/> end.</body></html>\n";
    return WriteInput("tag-text.htm", Input(reinterpret_cast<const uint8_t*>(t.data()), t.size()));
  }();
  const uint8_t which = Byte(data, 0) % 3;
  const Input file = data.size() > 1 ? data.subspan(1) : Input{};
  const auto path = WriteInput("tags.txt", file);
  Refusing([&] {
    SettingsStore store;
    StoreValues& v = store.values();
    (which == 0 ? v.tags_keep_file : which == 1 ? v.tags_exclude_file : v.tags_translate_file) = path.string();
    v.entity_file = text.string();  // holds no entities: keeps the user's own file out
    if (Byte(data, 0) & 0x80) v.tags_as_descriptions = true;
    // The run reads the tag files once per process for the same names: read them now.
    PrepareTagListFiles(store);
    TSharedChosenFilesClass chosen;
    chosen.AddPath(text.string(), false);
    MakeWordList(store, chosen);
  });
}

}  // namespace orvel::fuzz

ORVEL_FUZZ_TARGET(orvel::fuzz::FuzzTagList)
