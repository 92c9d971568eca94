// orvel wordlist PATH... and orvel texts PATH...
#include <algorithm>
#include <fstream>
#include <iostream>
#include <memory>

#include <CLI/CLI.hpp>

#include "cli/cli_common.h"
#include "cli/cmd_lists.h"
#include "cli/commands.h"
#include "cli/markup_options.h"
#include "cli/texts_common.h"
#include "cli/cmd_index.h"
#include "index/index_handler.h"
#include "platform/errors.h"
#include "platform/locale.h"
#include "platform/runtime.h"
#include "shell/progress.h"
#include "text/chosen_files.h"
#include "text/format_detect.h"
#include "wordlist/holder.h"

namespace orvel::cli {

namespace {

namespace fs = std::filesystem;

struct TextsOptions {
  std::vector<std::string> paths;
  bool recursive = false;
  std::string format = "table";
};

// The plain options for the settings most runs change; each maps onto one stored setting.
struct WordlistOptions {
  TextsOptions texts;
  std::string view = "freq";
  int64_t top = 0;
  std::optional<bool> case_sensitive;
  std::optional<int> min_freq, min_len, max_len, min_texts;
  std::optional<bool> numbers;
  std::optional<std::string> allow;
  std::optional<bool> hyphens_join;
  std::optional<bool> cut_lowercase;
  std::string out;       // -o: list file, or the batch folder
  std::string index;     // --index BASE: make an index in the same reading
  int batch = 0;         // --batch 0..3
  bool zip_results = false;
};

// A pair of flags that set a setting on or off; when neither is given the setting is left alone.
void AddOnOff(CLI::App& cmd, const std::string& on, const std::string& off, std::optional<bool>& target,
              const std::string& what) {
  cmd.add_flag_callback(on, [&target] { target = true; }, what);
  cmd.add_flag_callback(off, [&target] { target = false; }, "the opposite of " + on);
}

void AddPathOptions(CLI::App& cmd, TextsOptions& o) {
  cmd.add_option("PATH", o.paths, "text files, folders, zip archives or @list.txt files")->required();
  cmd.add_flag("-r,--recursive", o.recursive, "read the sub-folders of each folder too");
  AddFormatOption(cmd, o.format);
}

// Builds the chosen set from the paths; every path that gives nothing is reported.
TSharedChosenFilesClass ChooseTexts(const TextsOptions& o) {
  TSharedChosenFilesClass chosen;
  for (const auto& p : o.paths) {
    if (chosen.AddPath(p, o.recursive) != 0) continue;
    // A missing path or a broken archive has been reported by AddPath already.
    std::error_code ec;
    if (!p.empty() && p[0] == '@') continue;
    if (!fs::exists(p, ec)) continue;
    if (fs::is_regular_file(p, ec) && fs::file_size(p, ec) == 0) ReportMessage(p + ": the file is empty; skipped");
    else ReportMessage(p + ": no texts found there");
  }
  return chosen;
}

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

// The first bytes of a text: enough for the format detector.
std::vector<uint8_t> FirstBytes(const TSharedChosenFilesClass& chosen, size_t i) {
  const auto& rec = chosen.File(i);
  if (rec.zip_entry > 0) {
    auto bytes = chosen.ReadTextBytes(i);
    if (bytes.size() > 65536) bytes.resize(65536);
    return bytes;
  }
  std::ifstream in(chosen.FullFilename(i), std::ios::binary);
  std::vector<uint8_t> bytes(65536);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<size_t>(std::max<std::streamsize>(0, in.gcount())));
  return bytes;
}

void RunTexts(CliContext& ctx, const TextsOptions& o) {
  (void)ctx;
  auto chosen = ChooseTexts(o);
  std::vector<GridColumn> cols{{"N", true}, {"Folder", false}, {"Text", false}, {"Bytes", true}, {"Format", false}};
  std::vector<GridRow> rows;
  for (size_t i = 0; i < chosen.FileCount(); ++i) {
    std::string format;
    try {
      format = FormatName(FileBufferType(FirstBytes(chosen, i)).format);
    } catch (const Error& e) {
      ReportMessage(e.what());
      format = "unreadable";
    }
    rows.push_back({static_cast<int64_t>(i + 1), chosen.FolderName(i), ToUtf8(chosen.File(i).name),
                    static_cast<int64_t>(chosen.File(i).size), format});
  }
  PrintGrid(std::cout, ParseOutputFormat(o.format), cols, rows);
  if (chosen.FileCount() == 0) throw Error("no texts were found in the paths given");
}

void ApplyWordlistOptions(SettingsStore& s, const WordlistOptions& o) {
  if (o.case_sensitive) s.Set("wordlist.case_sensitive", *o.case_sensitive ? "true" : "false");
  if (o.min_freq) s.Set("wordlist.min_frequency", std::to_string(*o.min_freq));
  if (o.min_len) s.Set("wordlist.min_word_length", std::to_string(*o.min_len));
  if (o.max_len) s.Set("wordlist.max_word_length", std::to_string(*o.max_len));
  if (o.min_texts) s.Set("wordlist.min_texts", std::to_string(*o.min_texts));
  if (o.numbers) s.Set("text.numbers_included", *o.numbers ? "true" : "false");
  if (o.allow) s.Set("text.allowables", *o.allow);
  if (o.hyphens_join) s.Set("text.hyphens_separate_words", *o.hyphens_join ? "false" : "true");
  if (o.cut_lowercase) s.Set("store.cut_lowercase_words", *o.cut_lowercase ? "true" : "false");
}

GridCell NumberCell(double v, bool whole) {
  if (v == kNoValue) return std::monostate{};
  if (whole) return static_cast<int64_t>(v);
  return v;
}

void PrintWordList(const TOVWordList& list, const std::string& view, int64_t top, OutputFormat format) {
  const bool by_frequency = view == "freq";
  std::vector<GridColumn> cols;
  std::vector<int> numbers;
  for (const auto& c : list.Columns()) {
    if (c.number == wl_col::kLemmas || c.number == wl_col::kSet) continue;
    const bool whole = c.number == wl_col::kRow || c.number == wl_col::kFreq || c.number == wl_col::kTexts;
    cols.push_back({c.name, c.numeric, whole ? 0 : 2});
    numbers.push_back(c.number);
  }
  const size_t n = top > 0 ? std::min<size_t>(list.Count(), static_cast<size_t>(top)) : list.Count();
  // Rows are made as they are printed: no grid of the whole list is kept. Rows may be made on two
  // threads at once: the list is only read, and each thread has its own word buffer.
  PrintGridRows(std::cout, format, cols, n, [&](size_t r, GridRowSink& sink) {
    thread_local std::string word;
    // In frequency order the entries lie anywhere in memory: fetch the rows ahead.
    constexpr size_t kAhead = 8;
    if (r + 3 * kAhead < n) list.PrefetchRow(r + 3 * kAhead, by_frequency, 0);
    if (r + 2 * kAhead < n) list.PrefetchRow(r + 2 * kAhead, by_frequency, 1);
    if (r + kAhead < n) list.PrefetchRow(r + kAhead, by_frequency, 2);
    for (size_t k = 0; k < numbers.size(); ++k) {
      const int c = numbers[k];
      if (c == wl_col::kRow) {
        sink.Whole(static_cast<int64_t>(r + 1));
      } else if (cols[k].is_number) {
        const double v = list.NumericalData(c, r, by_frequency);
        if (v == kNoValue) sink.Blank();
        else if (cols[k].decimals == 0) sink.Whole(static_cast<int64_t>(v));
        else sink.Real(v);
      } else if (c == wl_col::kWord) {
        word.clear();
        list.AppendWordUtf8(r, by_frequency, word);
        sink.Text(word);
      } else {
        sink.Text(list.Cell(r, c, by_frequency));
      }
    }
  });
}

void PrintStats(const TOVStatsList& stats, int64_t top, OutputFormat format) {
  std::vector<GridColumn> cols;
  std::vector<int> numbers;
  for (const auto& c : stats.Columns()) {
    cols.push_back({c.name, c.numeric, c.decimals ? 2 : 0});
    numbers.push_back(c.number);
  }
  const size_t n = top > 0 ? std::min<size_t>(stats.RowCount(), static_cast<size_t>(top)) : stats.RowCount();
  std::vector<GridRow> rows;
  for (size_t r = 0; r < n; ++r) {
    GridRow row;
    for (size_t k = 0; k < numbers.size(); ++k) {
      const TStatsCell cell = stats.Cell(r, numbers[k]);
      if (!cols[k].is_number) row.push_back(cell.text);
      else row.push_back(NumberCell(cell.value, cols[k].decimals == 0));
    }
    rows.push_back(std::move(row));
  }
  PrintGrid(std::cout, format, cols, rows);
}

void RunWordlist(CliContext& ctx, const WordlistOptions& o) {
  if (o.view != "freq" && o.view != "alpha" && o.view != "stats") {
    throw SettingError("--view must be freq, alpha or stats, not \"" + o.view + "\"");
  }
  const OutputFormat format = ParseOutputFormat(o.texts.format);
  SettingsStore& store = ctx.settings();
  ApplyWordlistOptions(store, o);

  auto chosen = ChooseTexts(o.texts);
  if (chosen.FileCount() == 0) throw Error("no texts were found in the paths given");

  auto owned = std::make_unique<T_WholeWordlistHolder>(store);
  T_WholeWordlistHolder& holder = *owned;
  holder.OnDudFile = [](const std::string&) {};  // each unreadable text is reported by its reader
  int32_t converted = 0;
  if (o.batch != 0) {
    if (o.out.empty()) throw SettingError("--batch needs -o FOLDER for the results");
    holder.batch.BatchRootFolder = o.out;
    holder.batch.zip_results = o.zip_results;
  } else if (o.zip_results) {
    throw SettingError("--zip-results goes with --batch 1, 2 or 3");
  }
  auto index = o.index.empty() ? nullptr : OpenIndexForBuilding(ctx, o.index, false);
  if (index) holder.SetIndexBuilder(index.get());
  const bool ok = holder.MakeWordlist(chosen, o.batch, converted);
  if (!ok) throw Error(holder.FailureMessage());
  if (index) SaveBuiltIndex(*index, holder);
  Progress().ClearAllAndShow();

  const auto& duds = holder.UnreadableTexts();
  if (!duds.empty()) {
    ReportMessage(fmt::format("{} of {} texts could not be read and were skipped", duds.size(), chosen.FileCount()));
  }
  if (holder.WordList().Count() == 0) {
    ReportMessage(duds.size() == chosen.FileCount() ? "the word list is empty: no text could be read"
                                                     : "the word list is empty: no words passed the settings");
  }
  if (o.batch != 0) {
    std::cerr << fmt::format("orvel: {} batch results saved in {}\n", holder.BatchSavedFiles().size(), o.out);
    return;
  }
  if (!o.out.empty()) {
    const auto saved = holder.SaveToFile(o.out);
    std::cerr << "orvel: saved " << saved.string() << "\n";
    return;
  }
  if (o.view == "stats") PrintStats(holder.Stats(), o.top, format);
  else PrintWordList(holder.WordList(), o.view, o.top, format);
  // The program ends right after printing: the list (hundreds of thousands of entries) is left
  // to the system to take back instead of being freed entry by entry.
  LeaveToTheSystemAtExit(std::move(owned));
}

}  // namespace

TSharedChosenFilesClass ChooseTextsFrom(const std::vector<std::string>& paths, bool recursive) {
  TextsOptions o;
  o.paths = paths;
  o.recursive = recursive;
  return ChooseTexts(o);
}

void PrintWordListGrid(const TOVWordList& list, const std::string& view, int64_t top, OutputFormat format) {
  PrintWordList(list, view, top, format);
}

void AddTextCommands(CLI::App& app, CliContext& ctx) {
  auto topts = std::make_shared<TextsOptions>();
  CLI::App* texts = app.add_subcommand("texts", "list the chosen texts with their folder, size and format");
  AddPathOptions(*texts, *topts);
  ctx.AddCommonOptions(*texts);
  texts->footer("Example:\n  orvel texts samples/ corpus.zip @more-texts.txt");
  texts->callback([&ctx, topts] { RunTexts(ctx, *topts); });

  auto w = std::make_shared<WordlistOptions>();
  CLI::App* wl = app.add_subcommand("wordlist", "make a word list of the chosen texts and print it");
  AddPathOptions(*wl, w->texts);
  ctx.AddCommonOptions(*wl);
  wl->add_option("--view", w->view, "freq (by frequency), alpha (alphabetical) or stats (per text)")
      ->capture_default_str();
  wl->add_option("--top", w->top, "print only the first N rows (0: all)")->capture_default_str();
  AddOnOff(*wl, "--case-sensitive", "--case-insensitive", w->case_sensitive, "keep the case of words (default: not)");
  wl->add_option("--min-freq", w->min_freq, "list only words occurring at least N times")->check(CLI::Range(1, 255));
  wl->add_option("--max-freq", [&s = ctx](const std::vector<std::string>& v) {
        s.settings().Set("wordlist.max_frequency", v.at(0));
        return true;
      }, "list only words occurring at most N times")->type_name("N");
  wl->add_option("--min-len", w->min_len, "shortest word counted, in characters")->check(CLI::Range(1, 255));
  wl->add_option("--max-len", w->max_len, "longest word kept whole (longer ones end in \"+\")")->check(CLI::Range(1, 255));
  wl->add_option("--min-texts", w->min_texts, "list only words found in at least N texts")->check(CLI::Range(1, 32767));
  AddOnOff(*wl, "--numbers", "--no-numbers", w->numbers, "count words holding digits (--no-numbers: count them as \"#\")");
  wl->add_option("--allow", w->allow, "symbols permitted inside words, e.g. \"'\" (at most 9)");
  AddOnOff(*wl, "--hyphens-join", "--hyphens-separate", w->hyphens_join, "whether a hyphen joins or separates words");
  wl->add_flag_callback("--cut-lowercase", [w] { w->cut_lowercase = true; },
                        "count only words that start with a capital letter");
  AddMarkupOptions(*wl, ctx);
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
      "  orvel wordlist russian.txt --language ru --min-freq 2 --view stats");
  wl->callback([&ctx, w] { RunWordlist(ctx, *w); });
}

}  // namespace orvel::cli
