#pragma once
// Pieces of the text commands that other subcommands share: choosing texts from paths and
// printing a word list.
#include <cstdint>
#include <string>
#include <vector>

#include "cli/cli_common.h"
#include "text/chosen_files.h"
#include "wordlist/word_list.h"

namespace orvel::cli {

// The chosen set of the paths given; every path that gives nothing is reported.
TSharedChosenFilesClass ChooseTextsFrom(const std::vector<std::string>& paths, bool recursive);
// Prints a word list as `orvel wordlist` does (view "freq" or "alpha"; top 0: all rows).
void PrintWordListGrid(const TOVWordList& list, const std::string& view, int64_t top, OutputFormat format);

}  // namespace orvel::cli
