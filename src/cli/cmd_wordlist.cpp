// orvel wordlist PATH... and orvel texts PATH...
#include <algorithm>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>

#include <CLI/CLI.hpp>

#include "cli/cli_common.h"
#include "cli/cmd_lists.h"
#include "cli/commands.h"
#include "cli/list_print.h"
#include "cli/markup_options.h"
#include "ovm/notes.h"
#include "cli/texts_common.h"
#include "cli/cmd_index.h"
#include "index/index_handler.h"
#include "platform/errors.h"
#include "platform/locale.h"
#include "platform/runtime.h"
#include "shell/progress.h"
#include "text/chosen_files.h"
#include "text/convert_on_disk.h"
#include "ovm/stats_rec.h"
#include "text/format_detect.h"
#include "text/non_text.h"
#include "wordlist/holder.h"
#include "wordlist/list_file_grid.h"
#include "wordlist/run_outcome.h"

namespace orvel::cli {

namespace {

namespace fs = std::filesystem;

// These are the text-choosing options shared by the texts and wordlist commands. ChooseTextsFrom
// fills only paths and recursive.
struct TextsOptions {
  std::vector<std::string> paths;
  bool recursive = false;
  std::vector<std::string> include, exclude;  // globs for files found in folders and archives
  // format is parsed later by ParseOutputFormat, which decides between the table and other grid
  // outputs.
  std::string format = "table";
};

// The plain options for the settings most runs change; each maps onto one stored setting.
struct WordlistOptions {
  TextsOptions texts;
  // --view takes freq, alpha or stats. RunWordlist rejects any other value before it reads a text.
  std::string view = "freq";
  // A value of 0 prints every row. With -o, 0 also means nothing is printed after the save.
  int64_t top = 0;
  // An empty optional leaves the stored setting alone, while true or false overwrites it. AddOnOff
  // fills these optionals from a pair of opposite flags.
  std::optional<bool> case_sensitive;
  std::optional<int> min_freq, max_freq, min_len, max_len, min_texts;
  std::optional<bool> exact_length;
  std::optional<bool> numbers;
  std::optional<std::string> allow;
  std::optional<bool> hyphens_join;
  std::optional<bool> cut_lowercase;
  // A plain bool, because --text-dispersion can only switch store.text_dispersion on.
  bool text_dispersion = false;
  std::string out;       // -o: list file, or the batch folder
  std::string index;     // --index BASE: make an index in the same reading
  int batch = 0;         // --batch 0..3
  bool zip_results = false;
};

// A pair of flags that set a setting on or off; when neither is given the setting is left alone.
void AddOnOff(CLI::App& cmd, const std::string& on, const std::string& off, std::optional<bool>& target,
              const std::string& what) {
  // target is captured by reference, so it must outlive the parse. Both callers pass fields of an
  // options object that is held in a shared_ptr.
  cmd.add_flag_callback(on, [&target] { target = true; }, what);
  cmd.add_flag_callback(off, [&target] { target = false; }, "the opposite of " + on);
}

void AddPathOptions(CLI::App& cmd, TextsOptions& o) {
  // At least one PATH is required. Each path can be a file, a folder, a zip archive or an
  // @list.txt file.
  cmd.add_option("PATH", o.paths, "text files, folders, zip archives or @list.txt files")->required();
  cmd.add_flag("-r,--recursive", o.recursive, "read the sub-folders of each folder too");
  cmd.add_option("--include", o.include,
                 "in folders and archives, read only files whose name matches GLOB (case ignored; a glob "
                 "with / matches the path below the folder); may be repeated")
      ->type_name("GLOB");
  cmd.add_option("--exclude", o.exclude, "in folders and archives, leave out files matching GLOB; may be repeated")
      ->type_name("GLOB");
  AddFormatOption(cmd, o.format);
}

// Returns true at the first entry that is a directory. Any error ends the scan, so an unreadable
// folder counts as having no sub-folder.
bool HasSubFolder(const fs::path& folder) {
  std::error_code ec;
  // The error_code forms of the iterator and increment are used, so a folder that cannot be read
  // stops the loop instead of throwing.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_directory(ec)) return true;
  }
  return false;
}

// Builds the chosen set from the paths; every path that gives nothing is reported.
TSharedChosenFilesClass ChooseTexts(const TextsOptions& o, RunContext& run) {
  // The globs are set before any AddPath call, so they apply to every folder and archive added.
  TSharedChosenFilesClass chosen;
  chosen.SetRun(&run);
  chosen.include_globs = o.include;
  chosen.exclude_globs = o.exclude;
  for (const auto& p : o.paths) {
    // The number of skipped paths is noted before the path is added, to tell afterwards whether
    // AddPath itself reported a problem with this path.
    const size_t skipped = chosen.SkippedPaths().size();
    // A path that added files needs nothing more. The rest of the loop only finds the reason a
    // path gave nothing.
    if (chosen.AddPath(p, o.recursive) != 0) continue;
    // A missing path, a pipe or a broken archive has been reported by AddPath already.
    if (chosen.SkippedPaths().size() != skipped) continue;
    std::error_code ec;
    // An @list file that gave nothing is not reported again here.
    if (!p.empty() && p[0] == '@') continue;
    const auto st = fs::status(p, ec);
    // A path that does not exist was reported by AddPath, as the comment above says.
    if (!fs::exists(st)) continue;
    // An empty regular file gets its own message, so it is not reported as "no texts found".
    if (fs::is_regular_file(st) && fs::file_size(p, ec) == 0) {
      chosen.Skip(p + ": the file is empty; skipped");
      continue;
    }
    // This checks whether the texts of this path were already chosen from an earlier path. For a
    // folder, a chosen file's parent must be that folder. For a file, a chosen file must be that
    // same file. For a zipped text the archive path is compared. For example, "a/ a/" makes the
    // second "a/" a repeat.
    bool chosen_already = false;
    for (size_t i = 0; i < chosen.FileCount() && !chosen_already; ++i) {
      const fs::path file = chosen.File(i).zip_entry > 0 ? fs::path(chosen.FolderName(i)) : fs::path(chosen.FullFilename(i));
      // A folder matches its files' parent either by an equal path or by fs::equivalent, so "a"
      // and "./a" name the same folder.
      chosen_already = fs::is_directory(st) ? file.parent_path() == fs::path(p) || fs::equivalent(file.parent_path(), p, ec)
                                            : fs::equivalent(file, p, ec);
    }
    // A repeated path is reported through the run. The remaining two cases go through Skip.
    if (chosen_already) run.Report(p + ": given more than once; its texts are read once");
    else if (fs::is_directory(st)) chosen.Skip(p + ": the folder holds no texts" + (o.recursive || !HasSubFolder(p) ? "" : " (--recursive reads its sub-folders)"));
    else chosen.Skip(p + ": no texts found there");
  }
  return chosen;
}

// The files a run reads: each text (for a zipped text, its archive), once.
std::vector<fs::path> InputFiles(const TSharedChosenFilesClass& chosen) {
  std::vector<fs::path> files;
  for (size_t i = 0; i < chosen.FileCount(); ++i) {
    // A zipped text stands for its archive.
    fs::path f = chosen.File(i).zip_entry > 0 ? fs::path(chosen.FolderName(i)) : fs::path(chosen.FullFilename(i));
    // Only a repeat of the previous path is dropped. Entries of one archive that follow each other
    // therefore give the archive once.
    if (files.empty() || files.back() != f) files.push_back(std::move(f));
  }
  return files;
}

// Gives the names shown in the Format column and in conversion messages. Any format not listed
// here is named "empty".
const char* FormatName(TOVFileFormat f) {
  switch (f) {
    case TOVFileFormat::plain8: return "ASCII";
    case TOVFileFormat::codepage8: return "8-bit";
    case TOVFileFormat::utf8: return "UTF-8";
    case TOVFileFormat::utf16le: return "UTF-16LE";
    case TOVFileFormat::utf16be: return "UTF-16BE";
    case TOVFileFormat::zipped: return "zipped";
    default: return "empty";
  }
}

// The first bytes of a text: those the reader detects its format from.
std::vector<uint8_t> FirstBytes(const TSharedChosenFilesClass& chosen, size_t i) {
  // Reads at most kFormatProbeBytes from the start of text i, which is the amount the format
  // detection looks at.
  return chosen.ReadTextBytes(i, kFormatProbeBytes);
}

// What `orvel texts --convert-utf16` asks besides the paths.
struct ConvertOptions {
  bool convert = false;
  std::string backup_dir;  // where the originals go (empty: beside each text)
  bool yes = false;        // confirms when the settings ask before converting
};

// Converts each plain 8-bit or UTF-8 text to UTF-16 on disk, keeping its original. Returns
// whether some text could not be converted.
bool ConvertChosenTexts(CliContext& ctx, TSharedChosenFilesClass& chosen, const ConvertOptions& c) {
  const uint8_t bits = ctx.settings().GetConvertTextFileOptions();
  // Bit 4 of the conversion options means the settings ask before converting. With that bit set
  // and no --yes, the whole run is refused before any text is touched.
  if ((bits & 4) && !c.yes) {
    throw SettingError("the settings ask before a text is converted (store.convert_text_file_options has 4): "
                       "give --yes to convert, or leave out --convert-utf16");
  }
  ConvertToUtf16Options options;
  options.codepages = ReaderCodePages(ctx.settings());
  options.backup_folder = c.backup_dir;
  // The run's cancel state is handed to the converter as its stop, so a second Ctrl-C can end the
  // text being converted.
  options.stop = &ctx.run().cancel();
  StopSignals signals;  // the first Ctrl-C ends after the current text; a second stops at once
  bool failed = false;
  int converted = 0;
  std::vector<std::string> done;  // said together once the progress line is gone
  for (size_t i = 0; i < chosen.FileCount(); ++i) {
    // A nonzero panic state stops the loop before text i. The warning counts the texts not looked
    // at, so with 10 texts stopped at i = 3 it says "7 of 10".
    if (ctx.run().PanicState() != 0) {
      ctx.Warn(fmt::format("stopped: {} of {} texts were not looked at", chosen.FileCount() - i, chosen.FileCount()));
      ctx.SetExitStatus(kExitStopped);
      break;
    }
    const std::string path = chosen.FullFilename(i);
    // A text inside a zip archive is counted as a failure. This sets exit status 3 even though
    // every other text may convert.
    if (chosen.File(i).zip_entry > 0) {
      ctx.Warn(path + ": a text inside a zip archive is not converted on disk");
      failed = true;
      continue;
    }
    // The progress uses i, the number of texts already handled, out of FileCount().
    ctx.run().progress().ProgressShortMessageOutOf(u"converting to UTF-16", static_cast<int64_t>(i),
                                                   static_cast<int64_t>(chosen.FileCount()));
    try {
      const ConvertToUtf16Result r = ConvertTextFileToUtf16(path, options);
      // A text the converter leaves alone, such as one already in UTF-16, is neither counted nor a
      // failure.
      if (!r.converted) continue;
      ++converted;
      // The chosen entry is updated in place, so the listing that follows shows the new size and
      // the UTF-16 format without reading the text again.
      chosen.File(i).size = r.bytes_after;
      chosen.File(i).format = static_cast<uint8_t>(TOVFileFormat::utf16le);
      done.push_back(fmt::format("orvel: {}: converted from {}{} to UTF-16; the original is kept as {}\n", path,
                           FormatName(r.format_before),
                           r.codepage != 0 && r.format_before == TOVFileFormat::codepage8
                               ? fmt::format(" ({})", CodePageName(r.codepage) ? CodePageName(r.codepage) : "?")
                               : std::string(),
                           r.original.string()));
    } catch (const Error& e) {
      // A conversion error is warned and marks the run as failed. The loop goes on with the next
      // text.
      ctx.Warn(e.what());
      failed = true;
    }
  }
  ctx.run().progress().ClearAllAndShow();
  // The collected lines are printed only after the progress line is cleared, so they are not mixed
  // with it.
  for (const std::string& line : done) std::cerr << line;
  // The count line is always printed, even when it is 0.
  std::cerr << fmt::format("orvel: {} {} converted to UTF-16\n", converted, converted == 1 ? "text" : "texts");
  return failed;
}

void RunTexts(CliContext& ctx, const TextsOptions& o, const ConvertOptions& c) {
  auto chosen = ChooseTexts(o, ctx.run());
  // No texts at all is a failure. Paths that gave nothing have each been reported by ChooseTexts.
  if (chosen.FileCount() == 0) throw Error("no texts were found in the paths given");
  // A conversion failure sets exit status 3, but the texts are still listed, showing the formats
  // they now have.
  if (c.convert && ConvertChosenTexts(ctx, chosen, c)) ctx.SetExitStatus(kExitSkipped);
  // New columns go after the first five, which scripts read by place.
  std::vector<GridColumn> cols{{"N", true},      {"Folder", false}, {"Text", false}, {"Bytes", true},
                               {"Format", false}, {"Size", false},  {"Date", false}};
  std::vector<GridRow> rows;
  int64_t total = 0;
  for (size_t i = 0; i < chosen.FileCount(); ++i) {
    std::string format;
    try {
      // The format comes from the text's first bytes. A text whose head is of a non-text kind
      // shows "not a text". A text that cannot be read shows "unreadable" and is reported, and its
      // row is still printed.
      const auto head = FirstBytes(chosen, i);
      const FileTypeAnswer verdict = FileBufferType(head);
      format = NonTextKind(head, verdict).empty() ? FormatName(verdict.format) : "not a text";
    } catch (const Error& e) {
      ctx.run().Report(e.what());
      format = "unreadable";
    }
    const TChosenFile_BaseRec& f = chosen.File(i);
    // total adds f.size, which conversion may have updated, so the sum is of the files as they are
    // now.
    total += f.size;
    rows.push_back({static_cast<int64_t>(i + 1), chosen.FolderName(i), ToUtf8(f.name), static_cast<int64_t>(f.size),
                    format, SizeAsString(f.size), JulianDateText(f.textual_date)});
  }
  // The Format column holds the detected format, and the Size column shows the byte count again in
  // SizeAsString form.
  PrintGrid(std::cout, ParseOutputFormat(o.format), cols, rows);
  // The summary line is printed only for table output, so tsv and other grid formats hold only the
  // rows.
  if (ParseOutputFormat(o.format) == OutputFormat::Table) {
    std::cout << fmt::format("{} {}, {} bytes ({})\n", chosen.FileCount(), chosen.FileCount() == 1 ? "text" : "texts",
                             WithThousands(total), SizeAsString(total));
  }
}

// The plain options in the order docs/settings.md gives; they come after the settings file and --set.
void ApplyWordlistOptions(SettingsStore& s, const WordlistOptions& o) {
  if (o.case_sensitive) s.Set("wordlist.case_sensitive", *o.case_sensitive ? "true" : "false");
  if (o.min_freq) s.Set("wordlist.min_frequency", std::to_string(*o.min_freq));
  if (o.max_freq) s.Set("wordlist.max_frequency", std::to_string(*o.max_freq));
  if (o.min_len) s.Set("wordlist.min_word_length", std::to_string(*o.min_len));
  if (o.max_len) s.Set("wordlist.max_word_length", std::to_string(*o.max_len));
  if (o.exact_length) s.Set("store.exact_word_length", *o.exact_length ? "true" : "false");
  if (o.min_texts) s.Set("wordlist.min_texts", std::to_string(*o.min_texts));
  if (o.numbers) s.Set("text.numbers_included", *o.numbers ? "true" : "false");
  if (o.allow) s.Set("text.allowables", *o.allow);
  // The option says "join" while the setting says "separate", so the value is inverted.
  // --hyphens-join stores hyphens_separate_words=false.
  if (o.hyphens_join) s.Set("text.hyphens_separate_words", *o.hyphens_join ? "false" : "true");
  if (o.cut_lowercase) s.Set("store.cut_lowercase_words", *o.cut_lowercase ? "true" : "false");
  if (o.text_dispersion) s.Set("store.text_dispersion", "true");
  // The bounds are checked after every option is applied, against the merged settings. A clash
  // between a plain option and the settings file is therefore caught too. For example, --min-len 5
  // with a stored maximum of 3 throws.
  const TWordlist_settings_rec w = s.GetWordlistSettings();
  if (w.min_word_length > w.max_word_length) {
    throw SettingError(fmt::format("the shortest word length ({}) is above the longest ({}): check --min-len, "
                                   "--max-len and the wordlist settings", w.min_word_length, w.max_word_length));
  }
  if (w.min_frequency > w.max_frequency) {
    throw SettingError(fmt::format("the lowest frequency ({}) is above the highest ({}): check --min-freq, "
                                   "--max-freq and the wordlist settings", w.min_frequency, w.max_frequency));
  }
}

void RunWordlist(CliContext& ctx, const WordlistOptions& o) {
  // The view is checked before any text is read, so a bad --view fails at once.
  if (o.view != "freq" && o.view != "alpha" && o.view != "stats") {
    throw SettingError("--view must be freq, alpha or stats, not \"" + o.view + "\"");
  }
  const OutputFormat format = ParseOutputFormat(o.texts.format);
  SettingsStore& store = ctx.settings();
  // In batch mode -o names the folder for the results. Without --batch it names the list file, and
  // only then does out get a path.
  if (o.batch != 0 && o.out.empty()) throw SettingError("--batch needs -o FOLDER for the results");
  if (o.batch == 0 && o.zip_results) throw SettingError("--zip-results goes with --batch 1, 2 or 3");
  const fs::path out = o.batch == 0 && !o.out.empty() ? OutputFileName("-o", o.out, ".lst") : fs::path();
  // RequireReadableListFiles is called before any text is chosen, so a problem it raises ends the
  // run before reading starts.
  RequireReadableListFiles(store);

  auto chosen = ChooseTexts(o.texts, ctx.run());
  if (chosen.FileCount() == 0) throw Error("no texts were found in the paths given");
  if (!out.empty()) {
    // The texts read and the list files named in the settings both count as inputs, so the saved
    // list can overwrite none of them.
    std::vector<fs::path> inputs = InputFiles(chosen);
    for (auto& f : ListFiles(store)) inputs.push_back(std::move(f));
    RefuseOutputOntoInput(out, inputs);
  }

  auto owned = std::make_unique<T_WholeWordlistHolder>(store, &ctx.run());
  T_WholeWordlistHolder& holder = *owned;
  // OnDudFile is a no-op because each unreadable text is already reported by its reader, so it is
  // not named twice.
  holder.OnDudFile = [](const std::string&) {};  // each unreadable text is reported by its reader
  if (o.batch != 0) {
    holder.batch.BatchRootFolder = o.out;
    holder.batch.zip_results = o.zip_results;
  }
  // Ctrl-C and SIGTERM stop the run and the save; printing is ended by them as usual.
  std::optional<StopSignals> stop_signals(std::in_place);
  // An index is opened for building only with --index, and it is fed by the same reading as the
  // word list.
  auto index = o.index.empty() ? nullptr : OpenIndexForBuilding(ctx, o.index, false);
  if (index) holder.SetIndexBuilder(index.get());
  const TRunOutcome outcome = RunOverTexts(holder, chosen, o.batch);
  // The built index is saved unless the run stopped at once, which includes a run ended by a first
  // Ctrl-C.
  if (index && !outcome.StoppedAtOnce()) SaveBuiltIndex(*index, holder);
  ctx.run().progress().ClearAllAndShow();
  if (outcome.StoppedAtOnce()) {
    // Stopped at once: nothing is saved or printed, and an older output stays as it was.
    ctx.SetExitStatus(kExitStopped);
    // The message depends on the mode: batch results saved before the stop remain on disk.
    std::cerr << (o.batch == 0 ? "orvel: stopped at once; nothing was saved\n"
                               : "orvel: stopped at once; the results saved before stay\n");
    return;
  }
  // ReportRunOutcome reports the outcome of the reading before the batch and save paths below.
  ReportRunOutcome(ctx, outcome);
  // A batch run ends after this count line, so it never prints a list.
  if (o.batch != 0) {
    std::cerr << fmt::format("orvel: {} batch results saved in {}\n", holder.BatchSavedFiles().size(), o.out);
    return;
  }
  // An empty list is reported, but it is still saved when -o is given.
  if (holder.WordList().Count() == 0) ctx.run().Report("the word list is empty: no words passed the settings");
  if (!out.empty()) {
    fs::path saved;
    try {
      saved = holder.SaveToFile(out);
    } catch (const Error&) {
      // Only a second Ctrl-C, which is a stop at once, turns a save error into a quiet stop. Every
      // other save error is rethrown.
      if (StopRequests() < 2) throw;
      // Stopped at once while saving: the save left the older file as it was.
      ctx.run().progress().ClearAllAndShow();
      ctx.SetExitStatus(kExitStopped);
      std::cerr << "orvel: stopped at once; nothing was saved\n";
      return;
    }
    // After a first Ctrl-C the texts done are saved, and the exit status is still 130.
    if (StopRequests() > 0) ctx.SetExitStatus(kExitStopped);
    ctx.run().progress().ClearAllAndShow();  // the progress line ends before the next line starts
    std::cerr << fmt::format("orvel: saved {} ({} words)\n", saved.string(), holder.WordList().Count());
    // The list is in the file; --top asks to see its first rows as well.
    if (o.top == 0) return;
  }
  // The stop guard is dropped before printing, so Ctrl-C ends printing as it would in any program.
  stop_signals.reset();
  // The display settings are applied to the holder before the list or stats are printed.
  ApplyDisplaySettings(holder, store);
  // o.top limits the rows in both views. 0 prints them all.
  if (o.view == "stats") PrintStats(std::cout, holder.Stats(), format, o.top);
  else PrintWordList(std::cout, holder.WordList(), o.view == "freq", format, o.top);
  // The program ends right after printing: the list (hundreds of thousands of entries) is left
  // to the system to take back instead of being freed entry by entry.
  LeaveToTheSystemAtExit(std::move(owned));
}

}  // namespace

// Chooses texts for callers outside this file, with no include or exclude globs and the default
// output format.
TSharedChosenFilesClass ChooseTextsFrom(const std::vector<std::string>& paths, bool recursive, RunContext& run) {
  TextsOptions o;
  o.paths = paths;
  o.recursive = recursive;
  return ChooseTexts(o, run);
}

void AddTextCommands(CLI::App& app, CliContext& ctx) {
  auto topts = std::make_shared<TextsOptions>();
  auto copts = std::make_shared<ConvertOptions>();
  CLI::App* texts = app.add_subcommand("texts", "list the chosen texts with their folder, size, date and format; "
                                                "convert them to UTF-16 on disk");
  AddPathOptions(*texts, *topts);
  ctx.AddCommonOptions(*texts);
  texts->add_flag("--convert-utf16", copts->convert,
                  "rewrite each 8-bit or UTF-8 text as UTF-16 (with a byte-order mark), keeping the original: "
                  "beside it as NAME.orvel-orig, or in --backup-dir; texts in zip archives and UTF-16 texts are "
                  "left alone");
  texts->add_option("--backup-dir", copts->backup_dir, "with --convert-utf16: keep the originals in this folder")
      ->type_name("DIR");
  texts->add_flag("-y,--yes", copts->yes,
                  "with --convert-utf16: convert even when the settings ask first (store.convert_text_file_options 4)");
  texts->footer(
      "Examples:\n"
      "  orvel texts samples/ corpus.zip @more-texts.txt\n"
      "  orvel texts old-texts/ --recursive --convert-utf16 --backup-dir originals/\n"
      "A converted text reads as it did before: the word list made from it is the same. Exit status 3 when\n"
      "some text could not be converted (each is named on stderr; it is left as it was).");
  texts->callback([&ctx, topts, copts] {
    // --backup-dir and --yes have no effect without --convert-utf16, so giving them alone is a
    // usage error.
    if (!copts->convert && (!copts->backup_dir.empty() || copts->yes)) {
      throw SettingError("--backup-dir and --yes go with --convert-utf16");
    }
    RunTexts(ctx, *topts, *copts);
  });

  auto w = std::make_shared<WordlistOptions>();
  CLI::App* wl = app.add_subcommand("wordlist", "make a word list of the chosen texts and print it");
  AddPathOptions(*wl, w->texts);
  ctx.AddCommonOptions(*wl);
  wl->add_option("--view", w->view, "freq (by frequency), alpha (alphabetical) or stats (per text)")
      ->capture_default_str();
  wl->add_option("--top", w->top, "print only the first N rows (0: all; with -o the list is saved and "
                 "nothing printed unless N is given)")
      ->capture_default_str()
      ->check(CLI::Range(int64_t{0}, INT64_MAX));
  AddOnOff(*wl, "--case-sensitive", "--case-insensitive", w->case_sensitive, "keep the case of words (default: not)");
  wl->add_option("--min-freq", w->min_freq, "list only words occurring at least N times")
      ->check(CLI::Range(1, INT32_MAX));
  wl->add_option("--max-freq", w->max_freq, "list only words occurring at most N times")
      ->check(CLI::Range(1, INT32_MAX));
  wl->add_option("--min-len", w->min_len, "shortest word counted, in characters")->check(CLI::Range(1, 255));
  wl->add_option("--max-len", w->max_len, "longest word kept whole (longer ones end in \"+\")")->check(CLI::Range(1, 255));
  AddOnOff(*wl, "--exact-length", "--cut-long-words", w->exact_length,
           "keep words longer than --max-len whole, of any length (default: cut them, ending in \"+\")");
  // --min-texts is bounded to 1..32767.
  wl->add_option("--min-texts", w->min_texts, "list only words found in at least N texts")->check(CLI::Range(1, 32767));
  AddOnOff(*wl, "--numbers", "--no-numbers", w->numbers, "count words holding digits (--no-numbers: count them as \"#\")");
  wl->add_option("--allow", w->allow, "symbols permitted inside words, e.g. \"'\" (at most 9)");
  AddOnOff(*wl, "--hyphens-join", "--hyphens-separate", w->hyphens_join, "whether a hyphen joins or separates words");
  // --cut-lowercase can only switch the setting on and has no opposite flag. Without it,
  // store.cut_lowercase_words stays as stored.
  wl->add_flag_callback("--cut-lowercase", [w] { w->cut_lowercase = true; },
                        "count only words that start with a capital letter");
  wl->add_flag("--text-dispersion", w->text_dispersion,
               "add range, DP, DPnorm and Juilland's D over the texts as columns (store.text_dispersion)");
  // ApplyWordlistOptions runs when the settings are applied, after the settings file and --set, so
  // the plain options win over both.
  ctx.OnApply(*wl, [w](SettingsStore& s) { ApplyWordlistOptions(s, *w); });
  AddMarkupOptions(*wl, ctx);
  AddSegmentOption(*wl, ctx);
  AddDisplayCaseOption(*wl, ctx);
  AddListCheckOptions(*wl, ctx);
  wl->add_option("-o,--output", w->out, "save the list to this file (.lst added when it has no extension); "
                 "with --batch, the folder for the results");
  wl->add_option("--batch", w->batch, "1: one list per text; 2: one list per text, zipped per folder; "
                 "3: one pooled list per folder")->check(CLI::Range(0, 3));
  wl->add_flag("--zip-results", w->zip_results, "pack the batch results into zip archives in the -o folder");
  wl->add_option("--index", w->index, "make an index of the texts (BASE.tokens, BASE.types, ...) in the same "
                 "reading")->type_name("BASE");
  wl->footer(
      "Examples:\n"
      "  orvel wordlist samples/ -o samples.lst\n"
      "  orvel wordlist corpus/ --recursive --batch 3 --zip-results -o results/\n"
      "  orvel wordlist samples/ --top 20\n"
      "  orvel wordlist corpus/ -o corpus.lst --index corpus   (the list and an index in one reading)\n"
      "  orvel wordlist corpus/ --recursive --view alpha --format tsv > words.tsv\n"
      "  orvel wordlist russian.txt --language ru --min-freq 2 --view stats\n"
      "Plain options win over --set and the settings file. Exit status: 0 done, 1 failed (also when no\n"
      "text could be read), 2 usage error, 3 done but some texts or paths given could not be read (named\n"
      "on stderr and in the notes), 130 stopped: the first Ctrl-C saves the texts done, a second stops at once.");
  // ctx is captured by reference, while w is shared with the OnApply lambda, which has filled the
  // settings from it before this runs.
  wl->callback([&ctx, w] { RunWordlist(ctx, *w); });
}

}  // namespace orvel::cli
