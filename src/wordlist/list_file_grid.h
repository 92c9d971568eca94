#pragma once
// A word list as an export source: its columns and rows in frequency or alphabetical order.
#include "ovm/export.h"
#include "wordlist/word_list.h"

namespace orvel {

class WordListExportSource : public ExportSource {
 public:
  WordListExportSource(const TOVWordList& list, bool by_frequency);
  std::string ListTypeName() const override;
  std::vector<ExportColumn> Columns() const override { return columns_; }
  size_t RowCount() const override { return list_.Count(); }
  ExportRowKind RowKind(size_t row) const override;
  ExportCell Cell(size_t row, size_t column_index) const override;

 private:
  const TWordlistEntry& EntryAt(size_t row) const;
  const TOVWordList& list_;
  bool by_frequency_;
  std::vector<ExportColumn> columns_;
};

}  // namespace orvel
