// Key words of many study lists against one reference: the study lists a run is given, each read
// and compared in turn, the results saved into a folder or packed into a zip archive.
#include "keywords/keywords_batch.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "ovm/batch.h"
#include "platform/binary_stream.h"
#include "platform/errors.h"
#include "platform/locale.h"
#include "platform/runtime.h"
#include "platform/zip_archive.h"
#include "shell/progress.h"
#include "text/chosen_files.h"

namespace orvel {

namespace fs = std::filesystem;

// The name used in messages: the file's path for a plain file, or for an archive member the name
// ZipFileFullFileName builds from the archive path and the member name.
std::string TStudyListSource::Name() const {
  return member.empty() ? file.string() : ZipFileFullFileName(file.string(), member);
}

// Only the last path component, of the file or of the member's path inside the archive; it is the
// study list's name in the comparison and the stem of its result file.
std::string TStudyListSource::BareName() const {
  return member.empty() ? file.filename().string() : fs::path(member).filename().string();
}

bool IsBatchArchiveName(const fs::path& out) { return IsZipArchivePath(out); }

namespace {

// Each non-directory entry of the archive becomes one source that keeps its entry index for
// Extract; the members are sorted by name and then appended after the sources already in `out`.
void AddArchiveMembers(const fs::path& archive, std::vector<TStudyListSource>& out) {
  ZipReader zip(archive);
  std::vector<TStudyListSource> members;
  for (size_t i = 0; i < zip.EntryCount(); ++i) {
    if (zip.EntryIsDirectory(i)) continue;
    members.push_back({archive, zip.EntryName(i), i});
  }
  std::sort(members.begin(), members.end(),
            [](const TStudyListSource& a, const TStudyListSource& b) { return a.member < b.member; });
  out.insert(out.end(), members.begin(), members.end());
}

// Only regular files are taken, sorted by full path before they are appended, so with `recursive`
// files of subfolders interleave by path. Errors from the directory iterators are thrown and
// caught by StudyListSources.
void AddFolderFiles(const fs::path& folder, bool recursive, std::vector<TStudyListSource>& out) {
  std::vector<fs::path> files;
  auto take = [&](const fs::directory_entry& e) {
    std::error_code ec;
    if (e.is_regular_file(ec)) files.push_back(e.path());
  };
  if (recursive) {
    for (const auto& e : fs::recursive_directory_iterator(folder)) take(e);
  } else {
    for (const auto& e : fs::directory_iterator(folder)) take(e);
  }
  std::sort(files.begin(), files.end());
  for (auto& f : files) out.push_back({std::move(f), {}, 0});
}

}  // namespace

// Sources come in the order of `paths`: a folder gives its files, a zip archive its members, and
// any other existing path itself. A missing path, or one whose listing throws, adds a line to
// `problems` and the others still go on, so the result may be empty.
std::vector<TStudyListSource> StudyListSources(const std::vector<fs::path>& paths, bool recursive,
                                               std::vector<std::string>& problems) {
  std::vector<TStudyListSource> out;
  for (const fs::path& p : paths) {
    std::error_code ec;
    try {
      // With an error code, is_directory returns false on failure, so an unreadable path falls
      // through to the exists test.
      if (fs::is_directory(p, ec)) {
        AddFolderFiles(p, recursive, out);
      } else if (!fs::exists(p, ec)) {
        problems.push_back(p.string() + ": not found");
      } else if (IsZipArchivePath(p)) {
        AddArchiveMembers(p, out);
      } else {
        out.push_back({p, {}, 0});
      }
    } catch (const std::exception& e) {
      problems.push_back(fmt::format("{}: {}", p.string(), e.what()));
    }
  }
  return out;
}

// Throws FileError when what was read is not a word list or holds no words, since key words need
// words on both sides.
void ReadStudyList(const TStudyListSource& source, T_WholeWordlistHolder& into) {
  if (source.member.empty()) {
    LoadListForKeywords(source.file, into);
  } else {
    // An archive member is extracted whole into memory and read from there, stoppable through the
    // run's cancel token.
    const std::vector<uint8_t> bytes = ZipReader(source.file).Extract(source.member_index);
    ByteReader r(bytes, source.Name() + " (file header)");
    r.SetStop(&into.Run().cancel());
    into.ReadWholeFromStream(r);
  }
  if (into.ListType() != list_type::kWordList) {
    throw FileError(source.Name(), fmt::format("is a {}, not a word list", ListTypeName(into.ListType())));
  }
  if (into.WordList().Count() == 0) throw FileError(source.Name(), "holds no words: key words need words on both sides");
}

TKeyWordsBatchOutcome KeyWordsOfEachStudyList(SettingsStore& store, RunContext& run,
                                              const std::vector<TStudyListSource>& studies,
                                              const T_WholeWordlistHolder& reference,
                                              const std::u16string& reference_name, const fs::path& reference_path,
                                              const TKWSettingsRec& settings, const fs::path& out) {
  TKeyWordsBatchOutcome outcome;
  outcome.studies = studies.size();
  // A zip output path means results are written to a temporary folder and packed afterwards; any
  // other path is the results folder itself.
  const bool packing = IsBatchArchiveName(out);
  // Packed results wait in a private folder until the archive is written.
  const fs::path root = packing ? TempFolder() / "keywords-batch" : out;
  std::error_code ec;
  // The temporary folder is emptied first so that files from an earlier run cannot end up in the
  // archive.
  if (packing) fs::remove_all(root, ec);
  fs::create_directories(root, ec);
  if (ec) throw FileError(root.string(), "cannot create the folder for the key-words lists: " + ec.message());

  std::set<fs::path> taken;  // results of this run, so two study lists of one name both stay
  for (size_t i = 0; i < studies.size(); ++i) {
    // Checked before each study list; a stop ends the loop and keeps what has been saved so far.
    outcome.stop_level = run.PanicState();
    if (outcome.Stopped()) break;
    const TStudyListSource& s = studies[i];
    run.progress().ProgressShortMessage(fmt::format("key words: {}", s.Name()));
    run.progress().OverallPercent(static_cast<int32_t>(i * 100 / studies.size()));
    try {
      // Only plain files are checked against the reference path; an archive member is never taken
      // for the reference itself.
      if (s.member.empty() && SameFile(s.file, reference_path)) {
        throw Error(SelfComparisonMessage(s.file, reference_path));
      }
      T_WholeWordlistHolder study(store, &run);
      ReadStudyList(s, study);
      const std::vector<std::string> warnings =
          CompareWordlists(study, FromUtf8(s.BareName()), reference, reference_name, settings, store);
      for (const auto& w : warnings) outcome.warnings.push_back(s.Name() + ": " + w);
      const fs::path folder = BatchResultFolder(root, i, studies.size());
      fs::create_directories(folder, ec);
      if (ec) throw FileError(folder.string(), "cannot create the folder: " + ec.message());
      // Names already saved into this folder during the run go to UniqueFileName, so two study
      // lists with the same bare name get distinct files instead of one overwriting the other.
      std::set<std::string> names;
      for (const auto& t : taken) {
        if (t.parent_path() == folder) names.insert(t.filename().string());
      }
      const fs::path target =
          UniqueFileName(folder, fs::path(s.BareName()).stem().string(), DefaultExtension(list_type::kWordList), names);
      const fs::path saved = study.SaveToFile(target);
      taken.insert(saved);
      outcome.saved.push_back(saved);
    } catch (const Error& e) {
      // An error that comes from an immediate stop ends the run instead of counting as a failure
      // of this study list.
      if (run.PanicState() >= CancelToken::kAtOnce) {
        outcome.stop_level = run.PanicState();
        break;
      }
      // A FileError names the study list already; other errors get its name here.
      const std::string what = e.what();
      outcome.failed.push_back(what.rfind(s.Name(), 0) == 0 ? what : s.Name() + ": " + what);
    }
  }
  run.progress().OverallPercent(100);
  run.progress().ProgressShortMessage("");
  // Nothing is packed after an immediate stop or when no list was saved, and the outcome then
  // names no archive.
  if (outcome.stop_level >= CancelToken::kAtOnce || outcome.saved.empty()) return outcome;
  if (packing) {
    run.progress().ProgressShortMessage(fmt::format("zipping {} files into {}", outcome.saved.size(), out.string()));
    if (!out.parent_path().empty()) fs::create_directories(out.parent_path(), ec);
    const size_t added = ZipBatchResults(run, out, outcome.saved, std::string(kBatchZipComment) + ".lst", true);
    run.progress().ProgressShortMessage("");
    // When the archive received none of the files, this throws before the temporary folder is
    // removed, so the results are left there.
    if (added == 0) throw Error(out.string() + ": the archive was kept as it was; nothing was saved");
    outcome.archive = out;
    fs::remove_all(root, ec);
  }
  return outcome;
}

}  // namespace orvel
