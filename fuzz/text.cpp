// A text of any bytes read and counted as `orvel wordlist` does: format detection, decoding,
// mark-up, character kinds, words cut out of unspaced scripts, the word walk and counting, under
// settings chosen from the first four bytes (the rest is the text).
#include <string>

#include "fuzz/common.h"
#include "platform/settings.h"
#include "text/chosen_files.h"

namespace orvel::fuzz {

namespace {

// Languages whose rules differ: case (Turkish), scripts (Greek, Cyrillic, Arabic), combining
// characters (Thai), unspaced scripts (Japanese, Chinese) and an 8-bit code page of their own.
constexpr const char* kLanguages[8] = {"en-GB", "tr", "ru", "el", "ja", "zh-CN", "ar", "th"};
constexpr const char* kAllowables[4] = {"'", "", "'-_", "\xE2\x80\x99."};

void ChooseSettings(SettingsStore& s, uint8_t a, uint8_t b, uint8_t c) {
  s.SetLanguage(kLanguages[a & 7]);
  s.Set("text.process_as_unicode", (a & 0x08) ? "false" : "true");
  s.Set("wordlist.case_sensitive", (a & 0x10) ? "true" : "false");
  s.Set("text.numbers_included", (a & 0x20) ? "false" : "true");
  s.Set("text.hyphens_separate_words", (a & 0x40) ? "true" : "false");
  s.Set("store.cut_lowercase_words", (a & 0x80) ? "true" : "false");

  s.Set("text.tag_treatment", std::to_string(b & 3));
  if (b & 0x04) {
    s.Set("text.ignore_tag_starts", "");
    s.Set("text.ignore_tag_ends", "");
  } else if (b & 0x08) {
    s.Set("text.ignore_tag_starts", "<[");
    s.Set("text.ignore_tag_ends", ">]");
  }
  if (b & 0x10) {
    // Keep only what lies between <body> and </body>, as --keep-only-within does.
    auto& v = s.values();
    v.select_within = true;
    v.text_select_within_contexts[0] = u"<body>";
    v.text_select_within_contexts[1] = u"</body>";
    v.select_within_types[0] = 3;
  }
  if (b & 0x20) {
    s.values().select_within = true;
    s.Set("store.cut_start_of_text_line", (b & 0x40) ? "-1" : "3");
  }
  if (b & 0x80) s.text().text_markers[1].clear();  // no sentence marks

  s.Set("text.allowables", kAllowables[c & 3]);
  s.Set("wordlist.min_word_length", (c & 0x04) ? "3" : "1");
  s.Set("wordlist.max_word_length", (c & 0x08) ? "4" : "50");
  s.Set("text.number_middle_chars", (c & 0x10) ? "false" : "true");
  s.Set("store.dispersion_divisions", (c & 0x20) ? "1" : "8");
  if (c & 0x40) s.Set("store.end_of_doc_header", "</head>");
}

}  // namespace

void FuzzText(Input data) {
  Setup();
  constexpr size_t kHeader = 4;
  const Input text = data.size() > kHeader ? data.subspan(kHeader) : Input{};
  // Byte 3 picks the extension: some readers look at it.
  const char* name = (Byte(data, 3) & 1) ? "input.htm" : "input.txt";
  const auto path = WriteInput(name, text);
  Refusing([&] {
    SettingsStore store;
    ChooseSettings(store, Byte(data, 0), Byte(data, 1), Byte(data, 2));
    // Bits 1 and 2 of byte 3: how runs of unspaced scripts are cut into words.
    constexpr const char* kSegment[4] = {"auto", "on", "off", "auto"};
    store.Set("text.segment_words", kSegment[(Byte(data, 3) >> 1) & 3]);
    TSharedChosenFilesClass chosen;
    chosen.AddPath(path.string(), false);
    MakeWordList(store, chosen);
  });
}

}  // namespace orvel::fuzz

ORVEL_FUZZ_TARGET(orvel::fuzz::FuzzText)
