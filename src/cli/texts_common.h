#pragma once
// Pieces of the text commands that other subcommands share: choosing texts from paths.
#include <cstdint>
#include <string>
#include <vector>

#include "cli/cli_common.h"
#include "text/chosen_files.h"
#include "wordlist/word_list.h"

namespace orvel::cli {

// The chosen set of the paths given; every path that gives nothing is reported.
TSharedChosenFilesClass ChooseTextsFrom(const std::vector<std::string>& paths, bool recursive, RunContext& run);

}  // namespace orvel::cli
