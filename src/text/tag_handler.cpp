#include "text/tag_handler.h"

#include <algorithm>
#include <string_view>

#include "platform/locale.h"
#include "platform/runtime.h"
#include "text/word_rules.h"

namespace orvel {

namespace {

constexpr uint16_t kSentenceEnd = kind::KIND_MARK + 15;

bool IsFullStop(uint32_t c) {
  switch (c) {
    case 0x002E: case 0x0589: case 0x06D4: case 0x1362: case 0x1803: case 0x1809:
    case 0x3002: case 0xFE52: case 0xFF0E: case 0xFF61:
      return true;
    default:
      return false;
  }
}

bool IsQuestionOrExclamation(uint32_t c) {
  switch (c) {
    case 0x003F: case 0x061F: case 0x1367: case 0x2047: case 0x2048: case 0x2049: case 0x203D:
    case 0x2E2E: case 0xFE56: case 0xFF1F:
    case 0x0021: case 0x203C: case 0xFE57: case 0xFF01:
      return true;
    default:
      return false;
  }
}

// A marker in the chunk's own width. 8-bit chunks are in the handler's code page.
template <typename Ch>
std::basic_string<Ch> InWidth(const std::u16string& s, uint16_t codepage) {
  if constexpr (sizeof(Ch) == 2) {
    (void)codepage;
    return s;
  } else {
    return EncodeCodePage(s, codepage);
  }
}

void MarkStretch(uint16_t* kinds, size_t from, size_t to, int code) {
  kinds[from] = static_cast<uint16_t>(kind::KIND_MARK + code);
  for (size_t i = from + 1; i < to; ++i) kinds[i] = kind::KIND_MARK_REST;
}

}  // namespace

void TTextTagHandler::LoadCurrentTextMarkers(const TTextsett_rec32& text) {
  for (int k = 0; k < kTextMarkerCount; ++k) {
    TextMarkerTagrec r;
    r.tag = text.text_markers[static_cast<size_t>(k)];
    if (r.tag == u"auto") {
      r.auto_process = true;
    } else if (!r.tag.empty()) {
      const size_t w = r.tag.find_first_of(u"#*");
      if (w == std::u16string::npos) {
        r.tag_comparison_length = static_cast<int32_t>(r.tag.size());
      } else {
        r.tag_wildcards = r.tag.substr(w, 1);
        r.tag_end = r.tag.substr(w + 1);
        r.tag_wildcard_pos = static_cast<int32_t>(w + 1);
        r.tag_comparison_length = static_cast<int32_t>(w);
        // A marker that starts with its wildcard has nothing to search for.
        if (w == 0) r.tag_comparison_length = 0;
      }
    }
    markers_[static_cast<size_t>(k)] = std::move(r);
  }
}

template <typename Ch>
void TTextTagHandler::CheckBufferForTextMarkerTags(Ch* text, uint16_t* kinds, int32_t tag_clearing_max, size_t n) {
  if (ArrayOfTextMarkersFoundPtr) ArrayOfTextMarkersFoundPtr->fill(0);
  for (int k = 0; k < kTextMarkerCount; ++k) {
    const TextMarkerTagrec& m = markers_[static_cast<size_t>(k)];
    const int code = kFirstTextMarker + k;
    if (m.auto_process) {
      if (code != 15) continue;  // only sentence ends have a detector
      const int32_t found = AutoMarkSentenceEnds(text, kinds, tag_clearing_max, n);
      if (ArrayOfTextMarkersFoundPtr) (*ArrayOfTextMarkersFoundPtr)[1] = found;
      continue;
    }
    if (m.tag_comparison_length <= 0) continue;
    if (LoggingOn()) LogF("{}{}", CharSize == 2 ? "Unicode: " : "", ToUtf8(m.tag));
    const std::basic_string<Ch> head =
        InWidth<Ch>(m.tag.substr(0, static_cast<size_t>(m.tag_comparison_length)), Codepage);
    const std::basic_string<Ch> tail = InWidth<Ch>(m.tag_end, Codepage);
    const bool digits = m.tag_wildcards == u"#";
    size_t pos = 0;
    while (pos < n) {
      const size_t at = FindIn<Ch>(text, n, pos, head);
      if (at >= n) break;
      size_t end = at + head.size();
      if (m.tag_wildcard_pos > 0) {
        // The wildcard stretch, then the rest of the marker right after it.
        size_t q = end;
        bool ok;
        if (digits) {
          while (q < n && CodeOf(text[q]) >= '0' && CodeOf(text[q]) <= '9') ++q;
          ok = q > end && (tail.empty() || FindIn<Ch>(text, std::min(n, q + tail.size()), q, tail) == q);
        } else {
          const size_t limit = std::min(n, end + static_cast<size_t>(std::max(0, tag_clearing_max)) + tail.size());
          q = tail.empty() ? end : FindIn<Ch>(text, limit, end, tail);
          ok = q < limit || tail.empty();
        }
        if (!ok) {
          pos = at + 1;  // not a mark here; later ones may still be
          continue;
        }
        end = q + tail.size();
      }
      MarkStretch(kinds, at, end, code);
      if (ArrayOfTextMarkersFoundPtr) ++(*ArrayOfTextMarkersFoundPtr)[static_cast<size_t>(k)];
      pos = end;
    }
  }
}

template <typename Ch>
int32_t TTextTagHandler::AutoMarkSentenceEnds(const Ch* text, uint16_t* kinds, int32_t tag_clearing_max, size_t n) {
  const int64_t span = tag_clearing_max;
  int32_t marked = 0;
  bool in_tag = false;
  int64_t since_lt = 0;
  size_t i = 0;
  while (i < n) {
    const uint32_t c = CodeOf(text[i]);
    if (in_tag) {
      ++since_lt;
      if (c == '>') { in_tag = false; ++i; continue; }
      if (since_lt <= span) { ++i; continue; }
      in_tag = false;  // a "<" without its ">" stops hiding what follows
    }
    if (c == '<') { in_tag = true; since_lt = 0; ++i; continue; }
    // Every candidate is punctuation: letters, digits and spaces are passed over at once.
    if ((kinds[i] & kind::C1_PUNCT) == 0) { ++i; continue; }
    const bool candidate = (kinds[i] & 0x0800) == 0 &&
                           ((IsFullStop(c) && (kinds[i + 1] & kind::C1_DIGIT) == 0) || IsQuestionOrExclamation(c));
    if (!candidate) { ++i; continue; }
    // Look ahead for the first letter, skipping tags and everything that is not a letter.
    size_t j = i + 1;
    bool look_in_tag = false;
    int64_t look_since = 0;
    bool end = false;
    while (true) {
      if (j >= n || kinds[j] == 0) { end = true; break; }
      const uint32_t d = CodeOf(text[j]);
      if (look_in_tag) {
        ++look_since;
        if (d == '>') look_in_tag = false;
        if (d == '>' || look_since <= span) { ++j; continue; }
        look_in_tag = false;
      }
      if (d == '<') { look_in_tag = true; look_since = 0; ++j; continue; }
      if ((kinds[j] & kind::C1_ALPHA) != 0 && (kinds[j] & 0x0800) == 0) {
        end = (kinds[j] & kind::C1_LOWER) == 0;
        break;
      }
      ++j;
    }
    if (!end) { ++i; continue; }
    kinds[i] = kSentenceEnd;
    ++marked;
    i = (j < n && kinds[j] != 0) ? j + 1 : j;
  }
  return marked;
}

template <typename Ch>
void TTextTagHandler::BlankOutMidWordPunctuation(Ch* text, const uint16_t* kinds, uint16_t unwanted,
                                                 uint16_t surrounded, size_t n) {
  for (size_t i = 1; i + 1 < n; ++i) {
    if ((kinds[i] & unwanted) && !(kinds[i] & 0x0800) && (kinds[i - 1] & surrounded) && (kinds[i + 1] & surrounded))
      text[i] = Ch(' ');
  }
}

// Selecting parts of texts is built with the mark-up handling; for now the chunk stays whole.
template <typename Ch>
void TTextTagHandler::HandleOnlyPartsOfText(Ch*, uint16_t*, size_t) {}

// Kept and excluded tag-file tags are built with the mark-up handling; the chunk stays as it is.
template <typename Ch>
void TTextTagHandler::CheckBufferForTagFileMarkup(TTagHandleOperation, bool, size_t, Ch*, uint16_t*, int32_t) {}

// Translation tags are built with the mark-up handling; nothing is replaced for now.
template <typename Ch>
int32_t TTextTagHandler::CheckBufferForTranslationTags(Ch*, uint16_t*, size_t) {
  return 0;
}

// Blanking ignored tags is built with the mark-up handling; the chunk stays as it is.
template <typename Ch>
void TTextTagHandler::BlankUnwantedTags(char16_t, char16_t, Ch*, uint16_t*, size_t, int32_t) {}

// Marking ignored tags is built with the mark-up handling; the chunk stays as it is.
template <typename Ch>
void TTextTagHandler::MarkUnwantedTags(char16_t, char16_t, Ch*, uint16_t*, size_t, int32_t) {}

// Entity replacement is built with the mark-up handling; the text stays as it is.
int32_t TTextTagHandler::ReplaceHtmlEntities(char16_t*, size_t) { return 0; }

#define ORVEL_TAG_HANDLER_WIDTH(Ch)                                                                   \
  template void TTextTagHandler::CheckBufferForTextMarkerTags<Ch>(Ch*, uint16_t*, int32_t, size_t);   \
  template int32_t TTextTagHandler::AutoMarkSentenceEnds<Ch>(const Ch*, uint16_t*, int32_t, size_t);  \
  template void TTextTagHandler::BlankOutMidWordPunctuation<Ch>(Ch*, const uint16_t*, uint16_t, uint16_t, size_t); \
  template void TTextTagHandler::HandleOnlyPartsOfText<Ch>(Ch*, uint16_t*, size_t);                   \
  template void TTextTagHandler::CheckBufferForTagFileMarkup<Ch>(TTagHandleOperation, bool, size_t, Ch*, uint16_t*, int32_t); \
  template int32_t TTextTagHandler::CheckBufferForTranslationTags<Ch>(Ch*, uint16_t*, size_t);        \
  template void TTextTagHandler::BlankUnwantedTags<Ch>(char16_t, char16_t, Ch*, uint16_t*, size_t, int32_t); \
  template void TTextTagHandler::MarkUnwantedTags<Ch>(char16_t, char16_t, Ch*, uint16_t*, size_t, int32_t);

ORVEL_TAG_HANDLER_WIDTH(char)
ORVEL_TAG_HANDLER_WIDTH(char16_t)
#undef ORVEL_TAG_HANDLER_WIDTH

}  // namespace orvel
