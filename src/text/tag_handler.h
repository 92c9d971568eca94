#pragma once
// The tag handler: structure marks, automatic sentence ends and mid-word punctuation on a chunk,
// and (for now as stand-ins) the mark-up operations on tags, entities and selected parts.
// Operations on a chunk are templates over the character type (char for 8-bit, char16_t for
// UTF-16), instantiated for both in tag_handler.cpp.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/settings.h"

namespace orvel {

// A section or media tag's position in its file (filled by the kept-tag step).
struct TSectionStart {
  std::u16string text;
  int64_t position = 0;
};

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

class TTextTagHandler {
 public:
  TTextTagHandler() = default;
  explicit TTextTagHandler(const TTextsett_rec32& text) { LoadCurrentTextMarkers(text); }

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
  // Replaces by a space each character of kind `unwanted` (and not 0x0800) standing between two
  // characters with a bit of `surrounded`; the kind is kept so the character still ends a word.
  template <typename Ch>
  void BlankOutMidWordPunctuation(Ch* text, const uint16_t* kinds, uint16_t unwanted, uint16_t surrounded, size_t n);

  // Mark-up operations built later; each leaves the chunk and its kinds as they are for now.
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
  // Replaces HTML entities in place (UTF-16 text); returns how many.
  int32_t ReplaceHtmlEntities(char16_t* text, size_t n);
  void ClearArrayOfTagsPresent() {}

  int32_t CharSize = 1;           // 1 or 2: 8-bit or UTF-16 chunk
  uint16_t Codepage = 1252;       // code page of 8-bit chunks (markers are converted to it)
  int64_t FileBytePos = 0;        // byte position of the current chunk in its file
  bool ANSI_Language_Known = false;
  bool HandlingOnlyPartsOfText = false;
  bool HasMediaTags = false;
  bool HasSectionTags = false;
  bool LoggingMarkers = true;     // log each marker before its search (when logging is on)

 private:
  std::array<TextMarkerTagrec, kTextMarkerCount> markers_{};
  std::array<int32_t, kTextMarkerCount>* ArrayOfTextMarkersFoundPtr = nullptr;
  std::vector<TSectionStart>* BufsSectionStarts = nullptr;
};

}  // namespace orvel
