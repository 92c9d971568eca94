#pragma once
// A run over chosen texts, made the one way every front end makes it (the command line's word
// lists, indexes and key words, the viewer's runs), and what came of it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "wordlist/holder.h"

namespace orvel {

struct TRunOutcome {
  size_t texts = 0;                        // texts chosen
  size_t done = 0;                         // texts whose statistics are in the result
  std::vector<std::string> skipped_paths;  // paths given that gave no text, each with its cause
  std::vector<std::string> unreadable;     // texts that could not be read
  int stop_level = CancelToken::kRun;      // how the run was asked to stop (CancelToken's levels)

  bool Skipped() const { return !skipped_paths.empty() || !unreadable.empty(); }
  bool Stopped() const { return stop_level != CancelToken::kRun; }
  bool StoppedAtOnce() const { return stop_level >= CancelToken::kAtOnce; }
};

// Makes the holder's result from `chosen` (a list, batch results, or an index through the
// holder's index builder), by these rules:
// - a run that cannot start throws Error with its cause;
// - stopped at once: nothing more is done (no notes; the caller saves nothing);
// - nothing readable is a failure: Error ("none of the N texts could be read"), nothing saved;
// - paths that gave no text and texts that could not be read are named in the result's notes;
// - stopped otherwise: the notes say after how many texts, and what is done stays.
TRunOutcome RunOverTexts(T_WholeWordlistHolder& holder, TSharedChosenFilesClass& chosen, int batch_mode = 0,
                         uint8_t type_of_list = list_kind::kWordList);

// The lines a front end says about an outcome (each one sentence), in order.
std::vector<std::string> RunOutcomeMessages(const TRunOutcome& outcome);

}  // namespace orvel
