#pragma once
// What a word-list run tells an index builder. The index lives in a later layer; the run only
// knows this interface, so one reading of the texts can feed both the list and the index.
#include <cstdint>
#include <vector>

#include "text/tag_handler.h"
#include "wordlist/wordlist_tree.h"

namespace orvel {

class TIndexBuilderLink {
 public:
  virtual ~TIndexBuilderLink() = default;
  virtual bool ReadyToStartComputing() = 0;
  // At the start of each text: the run's running words so far.
  virtual void SetRunningWordsAtFileStart(int64_t n) = 0;
  // Every accepted token, in text order, from the counting walk. Throws on a failure.
  virtual void HandleToken(const TreeToken& token, int32_t file_number) = 0;
  // After the text's last token: marks the end of the text and takes its section starts.
  virtual void EndOfText(int32_t file_number, std::vector<TSectionStart> sections) = 0;
  // Types met in the current text, and in the whole index.
  virtual int64_t ThisFilesIndexEntries() const = 0;
  virtual int64_t OverallIndexTypes() const = 0;
};

}  // namespace orvel
