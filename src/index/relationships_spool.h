#pragma once
// A relationships list that is never held in memory: the computation hands each pair that passes
// to a spool of compact records (counts, statistics and the two type numbers, no words), sorted
// in a bounded buffer that spills to temporary files, and the list file is written as the sorted
// records stream back, each pair's words looked up in the index then. The file is the same to the
// byte as the one the in-memory list (TRelationshipsList, sorted by word 1, joint frequency and
// word 2's frequency) gives, whatever the memory allowed.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "index/relationships_list.h"
#include "platform/spill_sort.h"
#include "wordlist/holder.h"

namespace orvel {

class TIndexHandler;

// The holder's main list of type 28 for a list written as it streams. Used once: a computation
// fills it (Start, Add for each pair, Finish), then the holder saves it (SaveToStream), which
// reads the spool; a second save throws Error.
class TRelationshipsSpooledList : public THolderMainList {
 public:
  // Temporary files go into a private folder in `spill.FolderFor(output)`, removed with the list
  // (after a save, a failure or a stop). `spill.memory_bytes` bounds the sort buffers.
  TRelationshipsSpooledList(const SpillSettings& spill, const std::filesystem::path& output);
  ~TRelationshipsSpooledList() override;

  // The list's name, text format, code page, settings lines and sort settings; it never holds the
  // entries.
  TRelationshipsList& Header() { return *header_; }
  const TRelationshipsList& Header() const { return *header_; }

  // Before the first Add, with the header's text format and locale set: ranks every word of the
  // index (and `query_word`, word 1 of a query's rows) in the order the list sorts words.
  // `index` gives the words when saving and must outlive the list.
  void Start(const TIndexHandler& index, std::u16string query_word);
  // One pair; its words are not read (type 1 kQueryNodeType stands for the query's words).
  void Add(const TMutualInfo_recFeb2016& d);
  // Ends adding; the records are sorted (on disk when they did not fit).
  void Finish();
  size_t Count() const { return count_; }
  size_t Runs() const;  // sorted runs written to temporary files

  uint8_t ListType() const override { return list_type::kRelationships; }
  size_t MainListCount() const override { return count_; }
  void SaveToStream(ByteWriter& w) override;
  // Throws Error: a spooled list is only written.
  void ReadFromStream(ByteReader& r) override;
  bool HasStatisticsBlock() const override { return false; }
  std::u16string ParentFilename() const override { return header_->fSourceIndexFilename; }

 private:
  const std::u16string& WordOf(uint32_t type) const;
  uint32_t RankOf(uint32_t type) const;

  SpillSettings spill_;
  std::filesystem::path output_;
  std::unique_ptr<TRelationshipsList> header_;
  const TIndexHandler* index_ = nullptr;
  std::u16string query_word_;
  std::vector<uint32_t> ranks_;  // by type number; the last one the query's
  std::unique_ptr<SpillFolder> folder_;
  std::unique_ptr<SpillSorter> sorter_;
  size_t count_ = 0;
  bool finished_ = false;
  bool saved_ = false;
};

}  // namespace orvel
