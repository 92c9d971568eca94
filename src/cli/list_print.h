#pragma once
// Printing lists on stdout as a table, TSV or JSON. Every command that prints a word list or the
// statistics goes through these, so the same list prints the same columns whatever prints it.
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <span>

#include "cli/cli_common.h"
#include "ovm/export.h"
#include "ovm/stats_list.h"
#include "wordlist/holder.h"
#include "wordlist/keyword_list.h"
#include "index/relationships_list.h"
#include "wordlist/word_list.h"

namespace orvel::cli {

// The first `top` rows (0: all) of the word list, by frequency or alphabetically, with the
// columns of WordListGridColumns. `order`, when given, lists the rows to print (the N column
// keeps each row's own number).
void PrintWordList(std::ostream& out, const TOVWordList& list, bool by_frequency, OutputFormat format,
                   int64_t top, std::span<const size_t> order = {});

// The statistics of the first `top` rows (0: all; the overall row comes first when there is
// one). TSV and JSON: one text a row, every column. Table: one statistic a row and one text a
// column, as such tables are read; statistics with no value above 0 for any text are left out.
void PrintStats(std::ostream& out, const TOVStatsList& stats, OutputFormat format, int64_t top,
                std::span<const size_t> order = {});

// The first `top` rows (0: all) of the key-words list in list order, every column.
void PrintKeyWords(std::ostream& out, const TKeyWordList& list, OutputFormat format, int64_t top,
                   std::span<const size_t> order = {});

// Any other list (the notes), cell by cell as its export source gives them.
void PrintSource(std::ostream& out, const ExportSource& source, OutputFormat format, int64_t top,
                 std::span<const size_t> order = {});

// The consistency list (view "consistency"; "freq" and "alpha" show it too) or its relations
// ("relations") of a holder that holds a consistency list; nullptr for any other view of it and
// for other holders. Throws SettingError for the two views on another list.
std::unique_ptr<ExportSource> ConsistencySourceFor(T_WholeWordlistHolder& holder, const std::string& view);

// --- relationships ---
// The relationships list (view "relationships"; "freq" and "alpha" show it too) of a holder that
// holds one; nullptr for any other view of it and for other holders. Throws SettingError for
// "relationships" on another list.
std::unique_ptr<ExportSource> RelationshipsSourceFor(T_WholeWordlistHolder& holder, const std::string& view);
// The first `top` rows (0: all) of a relationships list in list order (or `order`), every
// column; probabilities with four decimals in tables.
void PrintRelationships(std::ostream& out, const TRelationshipsList& list, OutputFormat format, int64_t top,
                        std::span<const size_t> order = {});

}  // namespace orvel::cli
