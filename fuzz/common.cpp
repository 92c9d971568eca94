/*
 * Helpers shared by the fuzz targets. Inputs are written as files under one per-process folder
 * made on first use. MakeWordList runs a whole word-list build, reads every view of it through
 * ShowHolder and ShowRows, then saves the list and reads it back. An Error from the build counts
 * as a pass. A saved list that fails to read back aborts through Fail, so the fuzzer records it as
 * a crash.
 */
#include "fuzz/common.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "ovm/export_stats.h"
#include "platform/runtime.h"
#include "platform/settings.h"
#include "text/chosen_files.h"
#include "wordlist/holder.h"
#include "wordlist/list_file_grid.h"

namespace orvel::fuzz {

namespace fs = std::filesystem;

void Setup() {
  static std::once_flag once;
  // call_once sets the variable only on the first call, even when several targets or threads call
  // Setup.
  std::call_once(once, [] {
    ::setenv("ORVEL_COUNTING_THREAD", "0", 1);
  });
}

const fs::path& Folder() {
  static const fs::path folder = [] {
    fs::path f = TempFolder() / "fuzz-input";
    fs::create_directories(f);
    return f;
  }();
  return folder;
}

fs::path WriteInput(const std::string& name, Input bytes) {
  const fs::path p = Folder() / name;
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  // The stream is checked after close, so a failed flush also stops the run instead of fuzzing a
  // partial file.
  if (!out) Fail("cannot write the input file " + p.string());
  return p;
}

void Fail(const std::string& what) {
  std::fprintf(stderr, "fuzz: %s\n", what.c_str());
  std::abort();
}

void ShowRows(const ExportSource& src, size_t limit) {
  const auto cols = src.Columns();
  // limit caps the work on large lists; with zero rows nothing is read.
  const size_t n = std::min(limit, src.RowCount());
  for (size_t r = 0; r < n; ++r) {
    (void)src.RowExportable(r);
    (void)src.RowKind(r);
    for (size_t k = 0; k < cols.size(); ++k) (void)src.Cell(r, k).TextWithAffixes();
  }
}

void ShowHolder(const T_WholeWordlistHolder& holder) {
  constexpr size_t kRows = 2000;
  ShowRows(WordListExportSource(holder.WordList(), true), kRows);
  ShowRows(WordListExportSource(holder.WordList(), false), kRows);
  ShowRows(StatsExportSource(holder.Stats()), kRows);
  ShowRows(NotesExportSource(holder.Notes()), kRows);
}

void SaveAndReread(T_WholeWordlistHolder& holder, SettingsStore& store) {
  // Only word lists are saved and reread; other list types return at once.
  if (holder.ListType() != list_type::kWordList) return;
  const fs::path saved = holder.SaveToFile(Folder() / "saved.lst");
  T_WholeWordlistHolder again(store);
  try {
    again.ReadWholeFromFile(saved);
  } catch (const Error& e) {
    Fail(std::string("a list we saved does not read back: ") + e.what());
  }
}

void MakeWordList(SettingsStore& store, TSharedChosenFilesClass& chosen) {
  if (chosen.FileCount() == 0) return;
  T_WholeWordlistHolder holder(store);
  // Dud-file reports go to an empty handler, so they are dropped.
  holder.OnDudFile = [](const std::string&) {};
  int32_t converted = 0;
  try {
    holder.MakeWordlist(chosen, 0, converted);
  } catch (const Error&) {
    return;  // a run that cannot go on says why; what matters here is that it neither crashes nor hangs
  }
  ShowHolder(holder);
  SaveAndReread(holder, store);
}

}  // namespace orvel::fuzz
