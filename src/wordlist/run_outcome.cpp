/*
 * Has the holder make its result from the chosen texts, then gathers what happened into a
 * TRunOutcome: the stop level, how many texts were done, and the paths and texts that gave
 * nothing. RunOverTexts also writes those into the holder's notes. RunOutcomeMessages turns an
 * outcome into the lines a front end shows.
 */
#include "wordlist/run_outcome.h"

#include <fmt/format.h>

#include "ovm/notes.h"
#include "platform/errors.h"

namespace orvel {

TRunOutcome RunOverTexts(T_WholeWordlistHolder& holder, TSharedChosenFilesClass& chosen, int batch_mode,
                         uint8_t type_of_list) {
  TRunOutcome out;
  out.texts = chosen.FileCount();
  int32_t converted = 0;
  holder.MakeWordlist(chosen, batch_mode, converted, type_of_list);
  out.stop_level = holder.Run().PanicState();
  // Stopped at once: return before anything else is read, so done stays 0 and both lists stay
  // empty.
  if (out.StoppedAtOnce()) return out;
  out.done = holder.Stats().Count();
  out.skipped_paths = chosen.SkippedPaths();
  for (const auto& d : holder.UnreadableTexts()) out.unreadable.push_back(d.name);
  // The texts > 0 test means an empty choice never throws here. Only a run in which every chosen
  // text was unreadable is a failure.
  if (out.texts > 0 && out.unreadable.size() == out.texts) {
    // The "nothing was saved" part is added only when batch_mode is 0.
    throw Error(fmt::format("none of the {} texts could be read{}", out.texts,
                            batch_mode == 0 ? "; nothing was saved" : ""));
  }
  auto& notes = holder.MutableNotes();
  for (const auto& m : out.skipped_paths) AddOneDuringMainComputationNote(notes, "skipped: " + m);
  for (const auto& u : out.unreadable) AddOneDuringMainComputationNote(notes, "skipped (could not be read): " + u);
  if (out.Stopped()) {
    AddOneDuringMainComputationNote(
        notes, fmt::format("the run was stopped by the user after {} of {} texts", out.done, out.texts));
  }
  return out;
}

std::vector<std::string> RunOutcomeMessages(const TRunOutcome& o) {
  std::vector<std::string> said;
  if (!o.unreadable.empty()) {
    said.push_back(fmt::format("{} of {} texts could not be read and were skipped", o.unreadable.size(), o.texts));
  }
  // A run stopped at once gets no line: the caller saves nothing, and done was never filled in.
  if (o.Stopped() && !o.StoppedAtOnce()) {
    said.push_back(fmt::format("the run was stopped by the user after {} of {} texts", o.done, o.texts));
  }
  return said;
}

}  // namespace orvel
