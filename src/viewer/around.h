#pragma once
// The text around a concordance hit as the viewer shows it: pieces in order, the hit marked and
// the query's other hits in the same stretch marked apart.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvel::viewer {

enum class PieceKind : int { Text = 0, Hit = 1, OtherHit = 2 };

struct TextPiece {
  std::u16string text;
  PieceKind kind = PieceKind::Text;
};

// `left` + `node` + `right` as pieces: the node is the hit; in `left` and `right`, every
// occurrence of the node's words as whole words (case folded in the language `lcid`) is another
// hit. Empty pieces are left out.
std::vector<TextPiece> MarkHits(std::u16string_view left, std::u16string_view node, std::u16string_view right,
                                uint32_t lcid);

}  // namespace orvel::viewer
