#pragma once
// The tag handler: structure marks, automatic sentence ends and mid-word punctuation on a chunk,
// and the mark-up operations: kept, excluded, translated and ignored tags, entities and the
// selection of parts of texts (docs/markup.md). The handler is itself the list of kept tags.
// Operations on a chunk are templates over the character type (char for 8-bit, char16_t for
// UTF-16), instantiated for both in tag_handler.cpp.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/settings.h"
#include "text/tag_lists.h"

namespace orvel {

// A section or media tag's position in its file (filled by the kept-tag step).
struct TSectionStart {
  std::u16string text;
  int64_t position = 0;
};

class TEntityRecList;

enum class TTagHandleOperation : uint8_t { ttho_keep, ttho_exclude };

// One structure mark (codes 14..21), prepared for searching. Wildcards in a marker: "#" stands
// for a run of one or more digits, "*" for any run of characters no longer than the
// ignore-tags span. One wildcard per marker; "auto" asks for the built-in detector.
struct TextMarkerTagrec {
  std::u16string tag;             // the marker as set
  std::u16string tag_wildcards;   // the wildcard character ("#" or "*"), empty when none
  std::u16string tag_end;         // the part after the wildcard
  int32_t tag_wildcard_pos = 0;   // 1-based position of the wildcard in tag, 0 when none
  int32_t tag_comparison_length = 0;  // whole length, or characters before the wildcard
  bool auto_process = false;
};

// A tag of the kept or excluded list, prepared for searching.
struct TextTagRec {
  TStoredTagRec FromSwapFile;
  std::u16string compare_stringW;       // the start part, or its part before the first wildcard
  std::u16string copy_of_tag;           // the tag after wildcard conversion
  std::u16string compare_string_restW;  // excluded tags: the end part, from "</"
  bool delete_all_middle = false;
  std::u16string wildcard_widestring_section;  // from the first wildcard to before the last character
  char16_t switch_off_wchar = 0;        // the tag's last character
  int32_t tag_comparison_length = 0;
  bool has_tag_wildcards = false;
  bool is_section_tag = false;
};

struct TPartsOfTextFileCountsRec {
  int32_t keep_count = 0;
  int32_t cut_count = 0;
};

// Called for each kept tag found: (text, start, length, using_unicode, tag index 0-based) -> the
// tag's length (the handler may lengthen or shorten it).
using TOnTagFoundHandler = std::function<size_t(const void* text, size_t start, size_t length, bool using_unicode,
                                                int32_t tag_index)>;

class TTextTagHandler : public TTagsToKeepList {
 public:
  TTextTagHandler();
  explicit TTextTagHandler(const TTextsett_rec32& text);

  // Before a run: structure marks, ignore characters, the three tag lists from their list files
  // (when their wanted counts are above 0), the select-within contexts and the user's entity file.
  // The tag files the settings name are read into their list files first, once per process.
  void RefreshTagSettings(SettingsStore& store, RunContext* run = nullptr);
  // Copies the ignore-tag characters (six starts, then six ends).
  void SetUnwantedTags(const TTextsett_rec32& text);
  // Prepare the kept tags (`items`) and excluded tags (FExcludeTagList.items) for searching.
  void PrepareKeptTags();
  void PrepareExcludedTags();
  bool LoadFromSwapFile();
  bool LoadExcludeTagListFromSwapFile();
  bool LoadTranslationTagsFromSwapFile();
  // Select-within: 28 contexts (odd: start, even: end), 14 pair types, the line-start cut.
  void SetTextSelectWithin(const std::array<std::u16string, 28>& contexts, const std::array<uint8_t, 14>& types,
                           int32_t cut_start_of_text_line);
  void ClearTextSelectingWithin();
  void ClearBeforeMulti_fileProcessing() { fparts_of_text_counts = {}; }

  // Display: a tag's characters with code 24 shown as ">", 25 as "<", other codes below 32 dropped.
  template <typename Ch>
  static std::u16string Above32PointerToWide(const Ch* p, size_t length, uint16_t codepage = 1252);
  // The display text of kept tag `array_number_0Based` (its description when asked and set).
  std::u16string TagToDisplay(size_t array_number_0Based, bool replace_tag_with_Description) const;
  std::vector<TStoredTagRec> TagfileTagsAsStoredArray() const { return items; }

  // Prepares the structure marks from the text settings' markers.
  void LoadCurrentTextMarkers(const TTextsett_rec32& text);
  const std::array<TextMarkerTagrec, kTextMarkerCount>& ArrayOfTextMarkers() const { return markers_; }

  // The buffer gives the handler its counters and section list; the handler writes into them.
  void SetBufferTargets(std::array<int32_t, kTextMarkerCount>* found, std::vector<TSectionStart>* sections) {
    ArrayOfTextMarkersFoundPtr = found;
    BufsSectionStarts = sections;
  }

  // Structure marks of codes 14..21: clears the counters, then marks every occurrence.
  template <typename Ch>
  void CheckBufferForTextMarkerTags(Ch* text, uint16_t* kinds, int32_t tag_clearing_max, size_t n);
  // Marks sentence ends with kind 0x880F; returns how many.
  template <typename Ch>
  int32_t AutoMarkSentenceEnds(const Ch* text, uint16_t* kinds, int32_t tag_clearing_max, size_t n);
  // Marks each empty line (LF or CR LF) as a paragraph end (code 17); returns the ends marked.
  template <typename Ch>
  int32_t AutoMarkParagraphEnds(const Ch* text, uint16_t* kinds, size_t n);
  // Replaces by a space each character of kind `unwanted` (and not 0x0800) standing between two
  // characters with a bit of `surrounded`; the kind is kept so the character still ends a word.
  template <typename Ch>
  void BlankOutMidWordPunctuation(Ch* text, const uint16_t* kinds, uint16_t unwanted, uint16_t surrounded, size_t n);

  // Mark-up operations on a chunk, in the order the buffer processor calls them.
  template <typename Ch>
  void HandleOnlyPartsOfText(Ch* text, uint16_t* kinds, size_t n);
  template <typename Ch>
  void CheckBufferForTagFileMarkup(TTagHandleOperation op, bool storing_section_positions, size_t n,
                                   Ch* text, uint16_t* kinds, int32_t tag_clearing_limit);
  template <typename Ch>
  int32_t CheckBufferForTranslationTags(Ch* text, uint16_t* kinds, size_t n);
  template <typename Ch>
  void BlankUnwantedTags(char16_t switch_on, char16_t switch_off, Ch* text, uint16_t* kinds, size_t n,
                         int32_t tag_clearing_limit);
  template <typename Ch>
  void MarkUnwantedTags(char16_t switch_on, char16_t switch_off, Ch* text, uint16_t* kinds, size_t n,
                        int32_t tag_clearing_limit);
  // Replaces HTML entities in place (UTF-16 text); returns how many. `places`: as for
  // ReplaceEntitiesInPlace.
  int32_t ReplaceHtmlEntities(char16_t* text, size_t n, uint32_t* places = nullptr);
  void ClearArrayOfTagsPresent() {
    if (ArrayOfTextMarkersFoundPtr) ArrayOfTextMarkersFoundPtr->fill(0);
  }

  int32_t CharSize = 1;           // 1 or 2: 8-bit or UTF-16 chunk
  uint16_t Codepage = 1252;       // code page of 8-bit chunks (markers are converted to it)
  int64_t FileBytePos = 0;        // byte position of the current chunk in its file
  bool ANSI_Language_Known = false;
  bool HandlingOnlyPartsOfText = false;
  bool HasMediaTags = false;
  bool HasSectionTags = false;
  bool LoggingMarkers = true;     // log each marker before its search (when logging is on)

  TPartsOfTextFileCountsRec fparts_of_text_counts;
  TOnTagFoundHandler fTagFoundHandler;
  std::u16string fUnwantedTags;   // six ignore start characters, then six end characters
  std::array<std::u16string, 28> ftext_select_within_contextsW{};
  std::array<uint8_t, 14> select_within_types{};
  int32_t cut_start_of_text_line = 0;
  TTagsToDeleteList FExcludeTagList;
  TTagsToTranslateList FTranslateTagList;
  std::array<std::u16string, 2> ftag_ender_chars{u">", u">"};    // kept (0), excluded (1)
  std::array<std::u16string, 2> ftag_starter_chars{u"<", u"<"};
  std::array<std::vector<int32_t>, 2> FirstArrayOfTags;
  std::vector<TextTagRec> ArrayOfTagfileTags;
  std::vector<TextTagRec> ArrayOfTagFileExcludeTags;
  std::vector<TTranslateTagRec> ArrayOfTranslationTagfileTags;
  bool replace_tags_with_descriptions = false;
  // The entity list of the settings last refreshed (none yet: the built-in entries).
  std::shared_ptr<const TEntityRecList> entities;

 private:
  void PrepareTags(std::vector<TStoredTagRec>& list, std::vector<TextTagRec>& prepared, int kind);
  std::array<TextMarkerTagrec, kTextMarkerCount> markers_{};
  std::array<int32_t, kTextMarkerCount>* ArrayOfTextMarkersFoundPtr = nullptr;
  std::vector<TSectionStart>* BufsSectionStarts = nullptr;
};

}  // namespace orvel
