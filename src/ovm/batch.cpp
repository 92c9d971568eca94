/*
 * Places, names, dates and packs the result files of a batch run. BatchResultFolder gives each
 * result its folder as it is saved. BatchArchives later groups the saved paths into one archive or
 * one per folder, and ZipBatchResults writes each group through ZipWriter and can remove the
 * packed files afterwards. UniqueFileName and FileDateSet serve single saves, the second through
 * the POSIX utime call.
 */
#include "ovm/batch.h"

#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "platform/errors.h"
#include "platform/runtime.h"
#include "platform/zip_archive.h"

namespace orvel {

namespace fs = std::filesystem;

fs::path BatchResultFolder(const fs::path& root, size_t n, size_t out_of, size_t per_folder) {
  // A per_folder of 0 is raised to 1, so the division below never divides by zero.
  per_folder = std::max<size_t>(1, per_folder);
  if (out_of < per_folder) return root;
  // With 512 per folder and 1,200 results, result 1,100 goes to root/2/ followed by
  // kBatchSubfolderName, because 1,100 / 512 = 2.
  return root / std::to_string(n / per_folder) / std::string(kBatchSubfolderName);
}

std::vector<TBatchArchive> BatchArchives(const fs::path& archive, const std::vector<fs::path>& files,
                                         size_t per_archive) {
  // At or below the limit, everything goes into one archive whatever folders the files are in.
  if (files.size() <= per_archive) return {{archive, files}};
  // Results of one folder were saved one after another: each run of one folder is one archive.
  std::vector<TBatchArchive> out;
  fs::path folder;
  for (const auto& f : files) {
    // A new archive starts whenever the parent folder changes, so the files must arrive grouped by
    // folder; a folder that comes back after another one starts a further archive.
    if (out.empty() || f.parent_path() != folder) {
      folder = f.parent_path();
      // The folder's number: the name above the fixed subfolder name, else the archive's count.
      std::string number = std::to_string(out.size());
      // For root/3/<subfolder> the number is 3; results saved directly in a folder without the
      // subfolder name take the running count.
      if (folder.filename() == kBatchSubfolderName) number = folder.parent_path().filename().string();
      fs::path name = archive;
      // out.zip with number 3 becomes out_3.zip in the same folder.
      name.replace_filename(archive.stem().string() + "_" + number + archive.extension().string());
      out.push_back({name, {}});
    }
    out.back().files.push_back(f);
  }
  return out;
}

fs::path UniqueFileName(const fs::path& folder, const std::string& stem, const std::string& ext,
                        const std::set<std::string>& taken) {
  std::string name = stem + ext;
  // k starts at 2, so the first alternative is stem_2; both `taken` and the disk are checked, so
  // names reserved but not yet written are avoided too.
  for (int k = 2; taken.count(name) || fs::exists(folder / name); ++k) name = fmt::format("{}_{}{}", stem, k, ext);
  return folder / name;
}

bool FileDateSet(const fs::path& file, double days_since_1899) {
  // A date of zero or below means none was kept, and it counts as success.
  if (days_since_1899 <= 0) return true;
  // 25569 days from 30 December 1899 to 1 January 1970.
  const double secs = (days_since_1899 - 25569.0) * 86400.0;
  struct utimbuf t;
  t.actime = static_cast<time_t>(std::llround(secs));
  t.modtime = t.actime;
  return ::utime(file.c_str(), &t) == 0;
}

std::string ZipNameForFolder(const fs::path& folder) {
  fs::path f = folder;
  // A path ending in a separator has an empty filename, so its parent is used: "texts/" gives
  // "texts.zip".
  if (!f.has_filename()) f = f.parent_path();
  std::string name = f.filename().string();
  // Names that say nothing about a folder fall back to "batch", giving batch.zip.
  if (name.empty() || name == "." || name == "/") name = "batch";
  return name + ".zip";
}

size_t ZipBatchResults(RunContext& run, const fs::path& archive, const std::vector<fs::path>& files, const std::string& comment,
                       bool move) {
  if (fs::exists(archive)) {
    const auto answer = run.Ask(archive.string() + " exists: replace it with a new version?", Answer::Yes);
    // Any answer but yes leaves the old archive as it is and adds nothing.
    if (answer != Answer::Yes) return 0;
    std::error_code ec;
    // The old archive is renamed rather than deleted; if the rename fails, the function throws
    // before anything is written.
    fs::rename(archive, archive.string() + ".bak", ec);
    if (ec) throw FileError(archive.string(), "could not keep a backup of the old archive: " + ec.message());
  }
  ZipWriter zip(archive);
  std::set<std::string> names;
  size_t added = 0;
  for (const auto& f : files) {
    std::string entry = f.filename().string();
    // Results from different subfolders may share a name; the archive holds each once.
    for (int k = 2; names.count(entry); ++k) entry = fmt::format("{}_{}{}", f.stem().string(), k, f.extension().string());
    names.insert(entry);
    zip.AddFile(f, entry);
    ++added;
  }
  zip.SetComment(comment);
  zip.Close();
  // Files are removed only after Close returns, so an exception while packing leaves them in
  // place.
  if (move) {
    for (const auto& f : files) {
      std::error_code ec;
      // Removal errors go into ec and are not reported, so a file that cannot be removed does not
      // stop the loop.
      fs::remove(f, ec);
    }
  }
  return added;
}

}  // namespace orvel
