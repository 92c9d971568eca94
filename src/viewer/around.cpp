/*
 * Splits the text around a concordance hit into pieces for the viewer: MarkHits upper-cases the
 * node once, keeps it as the hit, and MarkOthers scans the left and right stretches for that
 * upper-cased form, cutting each into plain text and other-hit pieces.
 */
#include "viewer/around.h"

#include <unicode/uchar.h>

#include "platform/locale.h"

namespace orvel::viewer {

namespace {

// Apostrophes and hyphens count as part of a word, so a match touching one is not a whole word.
bool IsWordChar(char16_t c) { return u_isalnum(c) || c == u'\'' || c == u'’' || c == u'-'; }

// Pieces of `text` with every whole-word occurrence of `upper_node` marked as another hit.
void MarkOthers(std::u16string_view text, const std::u16string& upper_node, uint32_t lcid, std::vector<TextPiece>& out) {
  const std::u16string upper = UpperCased(text, lcid);
  // Upper-casing that changes the length (ß to SS) would shift every place found: no marks then.
  if (upper_node.empty() || upper.size() != text.size()) {
    if (!text.empty()) out.push_back({std::u16string(text), PieceKind::Text});
    return;
  }
  size_t from = 0;
  // Each search restarts one unit after the last match, so a candidate that overlaps a rejected
  // one is still found.
  for (size_t at = upper.find(upper_node); at != std::u16string::npos; at = upper.find(upper_node, at + 1)) {
    const size_t end = at + upper_node.size();
    // Found in the upper-cased copy, but since both copies have the same length, the same offsets
    // cut the original text.
    if ((at > 0 && IsWordChar(upper[at - 1])) || (end < upper.size() && IsWordChar(upper[end]))) continue;
    // A match overlapping one already marked is skipped, so pieces never overlap.
    if (at < from) continue;
    if (at > from) out.push_back({std::u16string(text.substr(from, at - from)), PieceKind::Text});
    out.push_back({std::u16string(text.substr(at, upper_node.size())), PieceKind::OtherHit});
    from = end;
  }
  if (from < text.size()) out.push_back({std::u16string(text.substr(from)), PieceKind::Text});
}

}  // namespace

std::vector<TextPiece> MarkHits(std::u16string_view left, std::u16string_view node, std::u16string_view right,
                                uint32_t lcid) {
  std::vector<TextPiece> out;
  const std::u16string upper_node = UpperCased(node, lcid);
  MarkOthers(left, upper_node, lcid, out);
  if (!node.empty()) out.push_back({std::u16string(node), PieceKind::Hit});
  MarkOthers(right, upper_node, lcid, out);
  return out;
}

}  // namespace orvel::viewer
