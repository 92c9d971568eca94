#include "wordlist/wordlist_buffer_processor.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "platform/runtime.h"

namespace orvel {

TWordlistBufferProcessor::TWordlistBufferProcessor(BufferHolder& holder, TTextTagHandler& tag_handler,
                                                   TBufferProcessorArgs args, TWordlistTree& tree,
                                                   CountingPipeline* pipeline)
    : TBufferProcessor(holder, tag_handler, std::move(args)), TheTree(tree), pipeline_(pipeline) {
  OnUnicodeDetermined = [this](TOVFileFormat f) { UnicodeDeterminedMatchTo(f); };
}

int32_t TWordlistBufferProcessor::SetupTheBuffer() {
  const int32_t result = TBufferProcessor::SetupTheBuffer();
  // Kept section tags are only worth their positions when an index is being built.
  Retaining_Section_Starts = false;
  if (Has_ignoreTags) {
    if (WH.text.tag_treatment == 0) Blank_or_Mark_Ignores = TBlankOrMarkIgnores::ign_blank_them;
    else if (WH.text.tag_treatment <= 3) Blank_or_Mark_Ignores = TBlankOrMarkIgnores::ign_mark_them;
  }
  return result;
}

template <typename Ch>
void TWordlistBufferProcessor::PostChunk(const Ch* chars, size_t n, std::shared_ptr<std::vector<uint16_t>> kinds,
                                         const std::array<int32_t, 8>& marks, int64_t start, int64_t chunk_bytes) {
  auto text = std::make_shared<std::basic_string<Ch>>(chars, n);
  TWordlistTree* tree = &TheTree;
  pipeline_->Post([tree, text, kinds, marks, start, chunk_bytes] {
    tree->SetArrayOfTagsFound(marks);
    tree->Processed_Buffer(std::span<Ch>(text->data(), text->size()), *kinds, start, chunk_bytes);
  });
}

bool TWordlistBufferProcessor::ProcessAChunkOfFile(int32_t /*filenum*/, int32_t /*chunknum*/,
                                                   int32_t /*chunksToDo*/) {
  if (PanicState() >= 2) return false;
  if (WH.store.GetCutLowerCaseWordsFromWordlists()) CutLowerCaseWords();
  if (!WH.wordlist.case_sensitive) Capitalise();
  const bool threaded = pipeline_ != nullptr && pipeline_->threaded();

  const size_t n = static_cast<size_t>(std::max(0, ValidBufferCharacters));
  const auto kinds = Wchar_Kinds();
  if (n == 0 || kinds.size() < n + 1) return true;
  // Positions inside the chunk are scaled to the bytes it came from, so dispersion divisions
  // follow file bytes whatever the encoding.
  const int64_t bytes = LastChunkEndedAt() - FileBytePos();
  const int64_t chunk_bytes = bytes > 0 ? bytes : -1;
  const std::array<int32_t, 8> marks = BufferDetailsRec.Arr_OfTextMarkersFound;
  const int64_t start = FileBytePos();
  if (!threaded) {
    TheTree.SetArrayOfTagsFound(marks);
    if (CharSize() == 2) return TheTree.Processed_Buffer(std::span<char16_t>(TextW(), n), kinds, start, chunk_bytes);
    return TheTree.Processed_Buffer(std::span<char>(TextA(), n), kinds, start, chunk_bytes);
  }
  // The counting thread gets its own copy of the chunk and its kinds: the tree cuts words in
  // place, and this processor reuses its buffers for the next chunk.
  auto copied_kinds =
      std::make_shared<std::vector<uint16_t>>(kinds.begin(), kinds.begin() + static_cast<std::ptrdiff_t>(n + 1));
  if (CharSize() == 2) PostChunk(TextW(), n, std::move(copied_kinds), marks, start, chunk_bytes);
  else PostChunk(TextA(), n, std::move(copied_kinds), marks, start, chunk_bytes);
  return PanicState() < 2;
}

void TWordlistBufferProcessor::UnicodeDeterminedMatchTo(TOVFileFormat format) {
  if (!TextFormatToWhetherUnicode(format)) return;
  WH.unicode_mode = true;
  // The tree is only ever touched in the order of the counting steps.
  TWordlistTree* tree = &TheTree;
  auto convert = [tree] {
    if (!tree->TreeInUnicode()) tree->ConvertToUnicode();
  };
  if (pipeline_) pipeline_->Post(convert);
  else convert();
}

}  // namespace orvel
