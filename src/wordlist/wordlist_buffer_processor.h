#pragma once
// The word-list reader of one text: the buffer processor whose chunks go to the run's counting
// tree, after the lower-case cut and upper-casing the word-list settings ask for.
#include <array>
#include <memory>
#include <vector>

#include "text/buffer_processor.h"
#include "wordlist/counting_pipeline.h"
#include "wordlist/wordlist_tree.h"

namespace orvel {

class TWordlistBufferProcessor : public TBufferProcessor {
 public:
  TWordlistBufferProcessor(BufferHolder& holder, TTextTagHandler& tag_handler, TBufferProcessorArgs args,
                           TWordlistTree& tree, CountingPipeline* pipeline = nullptr);

  void SetupTheBuffer() override;
  bool ProcessAChunkOfFile(int32_t filenum, int32_t chunknum, int32_t chunksToDo) override;

  // Keeps the tree's width in step with the texts: a UTF-16 text converts an 8-bit tree.
  void UnicodeDeterminedMatchTo(TOVFileFormat format);
  // Set when the run builds an index: only then are section starts kept.
  void SetIndexing(bool on) { indexing_ = on; }
  // The section starts met in the text (index runs with section tags), positioned as its tokens
  // are; the processor keeps none afterwards.
  std::vector<TSectionStart> TakeSectionStarts();

 private:
  // Hands the chunk's own buffers (text and kinds) to the counting thread, which gives them back
  // to the holder's pool once they are counted: no copy, no fresh pages.
  void PostChunk(size_t n, const std::array<int32_t, 8>& marks, const TChunkPlaces& places);

  void MapSectionStarts(size_t n, const TChunkPlaces& places);

  TWordlistTree& TheTree;
  CountingPipeline* pipeline_;  // when set, chunks are counted on its thread, in order
  bool indexing_ = false;
  size_t mapped_sections_ = 0;          // section starts already given token positions
};

}  // namespace orvel
