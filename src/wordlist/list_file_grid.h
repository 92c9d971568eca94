#pragma once
// A word list as a grid: the one set of columns every command prints and exports a word list
// with, and the list as an export source in frequency or alphabetical order.
#include <string>
#include <vector>

#include "ovm/export.h"
#include "platform/settings.h"
#include "wordlist/word_list.h"

namespace orvel {

class T_WholeWordlistHolder;

// The columns of a word list, in this order, whatever prints it: N, Word, Freq., Freq. % (or Per
// million), Texts, Texts %, Dispersion, Lemma freq., Lemmas, Set. The list's lemma column is given
// as two: the head word's total with its joined forms (a number) and the forms themselves (text),
// so that the total a lemmatised list is sorted by can be seen and read back.
std::vector<ExportColumn> WordListGridColumns(const TOVWordList& list);

// Shows the holder's lists as the display settings of `store` say (per million words instead of
// per hundred in the word list's frequency column and the statistics' type/token ratios).
void ApplyDisplaySettings(T_WholeWordlistHolder& holder, const SettingsStore& store);

class WordListExportSource : public ExportSource {
 public:
  // `notes`, when given, are the data set's notes (what made the list), written with the
  // provenance; they must outlive the source.
  WordListExportSource(const TOVWordList& list, bool by_frequency, const std::vector<std::string>* notes = nullptr);
  std::string ListTypeName() const override;
  std::vector<ExportColumn> Columns() const override { return columns_; }
  size_t RowCount() const override { return list_.Count(); }
  ExportRowKind RowKind(size_t row) const override;
  ExportCell Cell(size_t row, size_t column_index) const override;
  // The program, the corpus's running words and texts, the list's settings, the dispersion
  // measures it holds, and the notes.
  ProvenanceItems Provenance() const override;

 private:
  const TWordlistEntry& EntryAt(size_t row) const;
  const TOVWordList& list_;
  bool by_frequency_;
  const std::vector<std::string>* notes_;
  std::vector<ExportColumn> columns_;
};

}  // namespace orvel
