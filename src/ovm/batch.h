#pragma once
// Batch results: where each result of a batch run is saved, unique names, file dates and the
// zip archives the results are packed into.
#include <cstddef>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "shell/run_context.h"

namespace orvel {

inline constexpr size_t kBatchFilesPerFolder = 512;
// Beyond this many results, the results of each result folder go into an archive of their own:
// an archive stays well within the 65,535 entries every zip reader takes.
inline constexpr size_t kBatchFilesPerArchive = 65435;

// The batch settings of a run.
struct TBatchProceduresRec {
  // 0 no batch; 1 one result per text; 2 one result per text, zipped per folder; 3 one pooled
  // result per folder.
  int mode = 0;
  std::filesystem::path BatchRootFolder;  // where results, or their archives, are written
  std::string ZipShortFilename;           // archive name for mode 1 (default: root's name + ".zip")
  bool zip_results = false;
  bool keep_file_dates = true;
  // Results per result folder, and the most results one archive takes before the archives are
  // split by result folder (settable for tests; the defaults are the constants above).
  size_t files_per_folder = kBatchFilesPerFolder;
  size_t files_per_archive = kBatchFilesPerArchive;
};

inline constexpr std::string_view kBatchSubfolderName = "vIf6lzn";
inline constexpr std::string_view kBatchZipComment = "Orvel Batch file ";

// Result n (0-based) of `out_of`: `root` itself for fewer than 512 results, else
// root/<n div 512>/vIf6lzn.
std::filesystem::path BatchResultFolder(const std::filesystem::path& root, size_t n, size_t out_of,
                                        size_t per_folder = kBatchFilesPerFolder);

// One archive of a batch and the results it takes.
struct TBatchArchive {
  std::filesystem::path archive;
  std::vector<std::filesystem::path> files;
};
// The archives `files` (in the order saved) go into: all into `archive` when there are at most
// `per_archive`; otherwise the results of each result folder into an archive of their own,
// named after `archive` with "_" and the folder's number (out.zip: out_0.zip, out_1.zip, ...).
std::vector<TBatchArchive> BatchArchives(const std::filesystem::path& archive,
                                         const std::vector<std::filesystem::path>& files,
                                         size_t per_archive = kBatchFilesPerArchive);
// stem + ext in `folder`, or stem_2 + ext, stem_3 + ext ... when the name exists there or is in
// `taken`.
std::filesystem::path UniqueFileName(const std::filesystem::path& folder, const std::string& stem,
                                     const std::string& ext, const std::set<std::string>& taken = {});
// Sets the modification time to a date given in days since 30 December 1899 (no-op for 0).
// False (errno says why) when the date could not be set.
bool FileDateSet(const std::filesystem::path& file, double days_since_1899);
// The archive name for a folder of texts: its last component + ".zip".
std::string ZipNameForFolder(const std::filesystem::path& folder);

// Packs `files` into `archive` under their bare names, with `comment`; the files are removed
// once the archive is written when `move`. An existing archive is replaced only when the
// question is answered yes (the default); the old one is kept as archive + ".bak". Returns the
// number of entries added (0 when the user declined).
size_t ZipBatchResults(RunContext& run, const std::filesystem::path& archive,
                       const std::vector<std::filesystem::path>& files, const std::string& comment, bool move);

}  // namespace orvel
