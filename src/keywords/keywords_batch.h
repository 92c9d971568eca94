#pragma once
// Key words of many study lists against one reference in one run: each study list (a list file,
// each list file of a folder, each member of a zip archive) gets a key-words list of its own,
// saved into a folder or packed into a zip archive as batch results are (ovm/batch.h). The
// reference is read once. A study list that cannot be used is named with its cause and the
// others go on.
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "keywords/keywords_holder.h"

namespace orvel {

// One study list of such a run: a list file, or a member of a zip archive.
struct TStudyListSource {
  std::filesystem::path file;
  std::string member;  // empty: the file itself
  size_t member_index = 0;
  // "folder/a.lst" or "lists.zip::a.lst".
  std::string Name() const;
  // The file or member name without folders: the study list's name in the key words.
  std::string BareName() const;
};

// The study lists `paths` name, in order: a file is one; a folder gives its files in name order
// (those of its sub-folders too when `recursive`); a zip archive its members in name order
// (folders left out). A path that names none (missing, an unreadable folder or archive) is
// added to `problems` as "path: cause".
std::vector<TStudyListSource> StudyListSources(const std::vector<std::filesystem::path>& paths, bool recursive,
                                               std::vector<std::string>& problems);

// Reads one study list into `into`. Throws FileError naming it when it cannot be read, is not
// one of our list files, or holds no word list.
void ReadStudyList(const TStudyListSource& source, T_WholeWordlistHolder& into);

struct TKeyWordsBatchOutcome {
  size_t studies = 0;                     // study lists offered
  std::vector<std::filesystem::path> saved;  // key-words lists saved (in the folder), or packed
  std::filesystem::path archive;          // the zip archive, when the results were packed
  std::vector<std::string> failed;        // study lists that gave none: "name: cause"
  std::vector<std::string> warnings;      // warnings of the lists made: "name: warning"
  int stop_level = 0;                     // how the run was asked to stop (CancelToken's levels)
  bool Stopped() const { return stop_level != 0; }
};

// Key words of each study list against `reference` (read once by the caller, named
// `reference_name`; `reference_path` keeps a study list from being compared with the reference
// itself), each saved as the study list with its key words, exactly as key words made of that
// one list are. `out` is a folder (made when missing) or, when it ends in ".zip", an archive the
// results are packed into. Results are named after the study lists (a name already there gets
// "_2", "_3" ...). What one study list lacks is in the outcome, and the others go on; nothing is
// packed when no list was made or the run was stopped at once. Throws Error when the results
// cannot be saved.
TKeyWordsBatchOutcome KeyWordsOfEachStudyList(SettingsStore& store, RunContext& run,
                                              const std::vector<TStudyListSource>& studies,
                                              const T_WholeWordlistHolder& reference,
                                              const std::u16string& reference_name,
                                              const std::filesystem::path& reference_path,
                                              const TKWSettingsRec& settings, const std::filesystem::path& out);

// Whether `out` names an archive the results are packed into (it ends in ".zip").
bool IsBatchArchiveName(const std::filesystem::path& out);

}  // namespace orvel
