#include "wordlist/wordlist_buffer_processor.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/runtime.h"

namespace orvel {

TWordlistBufferProcessor::TWordlistBufferProcessor(BufferHolder& holder, TTextTagHandler& tag_handler,
                                                   TBufferProcessorArgs args, TWordlistTree& tree,
                                                   CountingPipeline* pipeline)
    : TBufferProcessor(holder, tag_handler, std::move(args)), TheTree(tree), pipeline_(pipeline) {
  OnUnicodeDetermined = [this](TOVFileFormat f) { UnicodeDeterminedMatchTo(f); };
}

void TWordlistBufferProcessor::SetupTheBuffer() {
  TBufferProcessor::SetupTheBuffer();
  // Kept section tags are only worth their positions when an index is being built.
  Retaining_Section_Starts = fTagHandler.HasSectionTags && indexing_;
  // Nothing after pre-processing reads the text's case here: the lower-case cut reads kinds only.
  Capitalising_With_Punctuation = !WH.wordlist.case_sensitive;
  if (Has_ignoreTags) {
    if (WH.text.tag_treatment == 0) Blank_or_Mark_Ignores = TBlankOrMarkIgnores::ign_blank_them;
    else if (WH.text.tag_treatment <= 3) Blank_or_Mark_Ignores = TBlankOrMarkIgnores::ign_mark_them;
  }
}

void TWordlistBufferProcessor::PostChunk(size_t n, const std::array<int32_t, 8>& marks, const TChunkPlaces& places) {
  const bool wide = CharSize() == 2;
  auto buffers = std::make_shared<TChunkBuffers>(TakeChunkBuffers());
  std::shared_ptr<TChunkBufferPool> pool = WH.chunk_pool;
  TWordlistTree* tree = &TheTree;
  // The places go with the buffers that hold them.
  TChunkPlaces at = places;
  if (!at.offsets.empty()) at.offsets = std::span<const uint32_t>(buffers->places.data(), buffers->places.size());
  const CancelToken* stop = &WH.run.cancel();
  pipeline_->Post([tree, buffers, pool, wide, n, marks, at, stop] {
    // A run told to stop at once leaves the chunks still queued uncounted.
    if (stop->Level() < CancelToken::kSoon) {
      tree->SetArrayOfTagsFound(marks);
      const std::span<const uint16_t> kinds(buffers->kinds.data(), buffers->kinds.size());
      if (wide) tree->Processed_Buffer(std::span<char16_t>(buffers->wide.data(), n), kinds, at);
      else tree->Processed_Buffer(std::span<char>(buffers->narrow.data(), n), kinds, at);
    }
    pool->Give(std::move(*buffers));
  });
}

bool TWordlistBufferProcessor::ProcessAChunkOfFile(int32_t /*filenum*/, int32_t /*chunknum*/,
                                                   int32_t /*chunksToDo*/) {
  if (WH.run.PanicState() >= 2) return false;
  if (WH.store.GetCutLowerCaseWordsFromWordlists()) CutLowerCaseWords();
  if (!WH.wordlist.case_sensitive) Capitalise();
  const bool threaded = pipeline_ != nullptr && pipeline_->threaded();

  const size_t n = static_cast<size_t>(std::max(0, ValidBufferCharacters));
  const auto kinds = Wchar_Kinds();
  if (n == 0 || kinds.size() < n + 1) return true;
  const std::array<int32_t, 8> marks = BufferDetailsRec.Arr_OfTextMarkersFound;
  const TChunkPlaces places = ChunkPlaces();
  if (Retaining_Section_Starts) MapSectionStarts(n, places);
  if (!threaded) {
    TheTree.SetArrayOfTagsFound(marks);
    if (CharSize() == 2) return TheTree.Processed_Buffer(std::span<char16_t>(TextW(), n), kinds, places);
    return TheTree.Processed_Buffer(std::span<char>(TextA(), n), kinds, places);
  }
  // The counting thread takes the chunk's buffers themselves (the tree cuts words in place);
  // this processor goes on with spare ones.
  PostChunk(n, marks, places);
  return WH.run.PanicState() < 2;
}

void TWordlistBufferProcessor::MapSectionStarts(size_t n, const TChunkPlaces& places) {
  auto& found = BufferDetailsRec.SectionStarts;
  if (mapped_sections_ >= found.size()) return;
  // The tag step gave each start as the chunk's position plus its offset in units; the index
  // compares it with token positions, so it gets the position a token there would get.
  const int64_t unit = CharSize();
  const int64_t chunk_start = FileBytePos();
  for (size_t i = mapped_sections_; i < found.size(); ++i) {
    const auto at = static_cast<size_t>(std::clamp<int64_t>((found[i].position - chunk_start) / unit, 0,
                                                            static_cast<int64_t>(n)));
    found[i].position = places.At(at);
  }
  mapped_sections_ = found.size();
}

std::vector<TSectionStart> TWordlistBufferProcessor::TakeSectionStarts() {
  mapped_sections_ = 0;
  return std::exchange(BufferDetailsRec.SectionStarts, {});
}

void TWordlistBufferProcessor::UnicodeDeterminedMatchTo(TOVFileFormat format) {
  if (!TextFormatToWhetherUnicode(format)) return;
  WH.unicode_mode = true;
  // The tree is only ever touched in the order of the counting steps.
  TWordlistTree* tree = &TheTree;
  auto convert = [tree] {
    if (!tree->TreeInUnicode()) tree->ConvertToUnicode();
  };
  if (pipeline_) pipeline_->PostStep(convert);
  else convert();
}

}  // namespace orvel
