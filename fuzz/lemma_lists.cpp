// Lemma, stop and match lists and word lists for `orvel import`, of any bytes. Byte 0 picks the
// kind, byte 1 the list settings; the rest is the file. The list is applied to a word list made
// of the file's own words, so that heads, forms and chains of them meet entries, as
// `orvel import` (which applies the lists the settings name) does.
#include <string>
#include <vector>

#include "fuzz/common.h"
#include "ovm/lemma_match_stop.h"
#include "platform/settings.h"
#include "wordlist/holder.h"
#include "wordlist/list_operations.h"

namespace orvel::fuzz {

namespace {

// The words of the lines: runs between blanks, commas and the arrow's characters.
std::vector<TImportItem> WordsOf(const std::vector<std::u16string>& lines) {
  std::vector<TImportItem> items;
  for (const auto& line : lines) {
    std::u16string word;
    auto flush = [&] {
      if (!word.empty()) items.push_back({word, static_cast<int64_t>(items.size() % 7 + 1)});
      word.clear();
    };
    for (char16_t ch : line) {
      if (ch == u' ' || ch == u'\t' || ch == u',' || ch == u'-' || ch == u'>') flush();
      else word.push_back(ch);
    }
    flush();
  }
  return items;
}

}  // namespace

void FuzzLemmaLists(Input data) {
  Setup();
  const uint8_t kind = Byte(data, 0) & 3;
  const uint8_t flags = Byte(data, 1);
  const Input file = data.size() > 2 ? data.subspan(2) : Input{};
  const auto path = WriteInput("list.txt", file);
  Refusing([&] {
    SettingsStore store;
    StoreValues& v = store.values();
    v.lemma_list_settings = (flags & 3u) | ((flags & 4u) ? 0x100u : 0u);
    v.stop_list_settings = (flags & 8u) ? 0x1000000u : 0u;
    v.match_action = static_cast<uint8_t>((flags >> 4) % 5);
    if (flags & 0x80) store.Set("wordlist.case_sensitive", "true");
    const auto lines = ReadListFileLines(path, store.GetTextSettings().ansi_codepage);
    std::vector<TImportItem> items;
    if (kind == 3) {
      std::vector<std::string> problems;
      items = ParseImportLines(lines, path.string(), problems);
    } else {
      items = WordsOf(lines);
      (kind == 0 ? v.lemma_list_file : kind == 1 ? v.stop_list_file : v.match_list_file) = path.string();
    }
    T_WholeWordlistHolder holder(store);
    holder.ImportDataFromStringList(items, 0);
    ShowHolder(holder);
    SaveAndReread(holder, store);
  });
}

}  // namespace orvel::fuzz

ORVEL_FUZZ_TARGET(orvel::fuzz::FuzzLemmaLists)
