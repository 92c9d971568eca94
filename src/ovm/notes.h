#pragma once
// Notes: the short human-readable record every result carries (what was computed, from which
// texts, with which settings, how long it took). Lines are UTF-8; a leading tab indents.
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/settings.h"
#include "platform/version.h"
#include "text/format_detect.h"

namespace orvel {

// What the standard notes are made from.
struct StandardNotesInfo {
  std::string list_type_name;  // first line
  int32_t batch_number = 0;    // shown as "# n" when batch_mode
  bool batch_mode = false;
  std::string message;         // added as a line when not empty
  std::string procedure;       // kept for the caller; the first line is the list type
  std::string user;            // empty: the current user
  std::string when;            // empty: now
  std::string version = VersionText();
  int64_t total_files = 0;
  std::array<int64_t, 9> files_by_format{};  // by text format code 0..8
  int64_t converted_to_unicode = 0;
  bool reads_source_texts = true;
  int64_t html_texts = 0, zipped_texts = 0, temp_copies = 0;
  int64_t invalid_utf8_replaced = 0, texts_with_invalid_utf8 = 0;  // U+FFFD for invalid UTF-8
  std::vector<CodePageUse> code_pages;  // how the 8-bit texts' code pages were chosen
  std::u16string end_of_header_marker;
  int32_t header_cuts = 0;
  // Mark-up: the tag lists used (each only when wanted) with the number of tags handled.
  struct TagList {
    std::string kind;  // "kept", "excluded", "translated"
    std::string file;
    int64_t tags = 0;
  };
  std::vector<TagList> tag_lists;
  int32_t ignore_tags_span = 0;  // characters a tag to ignore may span
  // Selecting within contexts: each context pair in use ("keeping X" or "cutting X"), then the
  // numbers of parts kept and cut.
  bool selecting_within = false;
  std::vector<std::string> contexts;
  int64_t parts_kept = 0, parts_cut = 0;
  std::vector<std::pair<std::string, std::string>> loaded_lists;  // kind, file
  const TTextsett_rec32* text = nullptr;  // the text-settings lines, when given
};

void StartStandardNotes(std::vector<std::string>& notes, const StandardNotesInfo& info);

// A timing line for a list type: nothing for 200 ms or less; "took N ms", "took N.N seconds" or
// "took mm:ss" (minutes include the hours). True when a line was added.
bool AddATimingNote(std::vector<std::string>& notes, const std::string& list_type_name, double seconds);
// Adds each non-empty line: the first indented by max(tabs - 1, 0) tabs, the rest by `tabs`.
void AddNoteDetails(std::vector<std::string>& notes, const std::vector<std::string>& lines, int tabs);
void AddOneDuringMainComputationNote(std::vector<std::string>& notes, const std::string& message);
// A dated line with the user, then the procedure and the message, each indented.
void AddOneLaterNote(std::vector<std::string>& notes, const std::string& message, const std::string& procedure,
                     const std::string& when = {}, const std::string& user = {});

std::string CurrentUserName();
// "2024-05-01 14:03:09"
std::string NowText();
// Names of the text format codes 0..8 as notes show them.
const char* TextFormatName(size_t code);
// A structure mark made readable: line breaks and tabs shown as \n, \r and \t.
std::string ReadableMarker(const std::u16string& marker);

}  // namespace orvel
