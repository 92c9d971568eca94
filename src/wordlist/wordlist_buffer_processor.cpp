#include "wordlist/wordlist_buffer_processor.h"

#include "platform/runtime.h"

namespace orvel {

TWordlistBufferProcessor::TWordlistBufferProcessor(BufferHolder& holder, TTextTagHandler& tag_handler,
                                                   TBufferProcessorArgs args, TWordlistTree& tree)
    : TBufferProcessor(holder, tag_handler, std::move(args)), TheTree(tree) {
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

bool TWordlistBufferProcessor::ProcessAChunkOfFile(int32_t /*filenum*/, int32_t /*chunknum*/,
                                                   int32_t /*chunksToDo*/) {
  if (PanicState() >= 2) return false;
  if (WH.store.GetCutLowerCaseWordsFromWordlists()) CutLowerCaseWords();
  if (!WH.wordlist.case_sensitive) Capitalise();

  TheTree.SetArrayOfTagsFound(BufferDetailsRec.Arr_OfTextMarkersFound);
  const size_t n = static_cast<size_t>(std::max(0, ValidBufferCharacters));
  const auto kinds = Wchar_Kinds();
  if (n == 0 || kinds.size() < n + 1) return true;
  // Positions inside the chunk are scaled to the bytes it came from, so dispersion divisions
  // follow file bytes whatever the encoding.
  const int64_t chunk_bytes = LastChunkEndedAt() - FileBytePos();
  if (CharSize() == 2) {
    return TheTree.Processed_Buffer(std::span<char16_t>(TextW(), n), kinds, FileBytePos(),
                                    chunk_bytes > 0 ? chunk_bytes : -1);
  }
  return TheTree.Processed_Buffer(std::span<char>(TextA(), n), kinds, FileBytePos(),
                                  chunk_bytes > 0 ? chunk_bytes : -1);
}

void TWordlistBufferProcessor::UnicodeDeterminedMatchTo(TOVFileFormat format) {
  if (TextFormatToWhetherUnicode(format) && !TheTree.TreeInUnicode()) {
    TheTree.ConvertToUnicode();
    WH.unicode_mode = true;
  }
}

}  // namespace orvel
