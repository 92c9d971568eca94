// Making a detailed consistency list: every word of every list collected into one table of
// values (a hash table, sorted by code units once at the end), then the rows, the relations
// between each pair of lists, headings, notes and the suggested file name.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "compare/detailed_consistency.h"
#include "ovm/notes.h"
#include "platform/errors.h"
#include "platform/locale.h"
#include "platform/runtime.h"
#include "platform/zip_archive.h"
#include "shell/progress.h"
#include "text/chosen_files.h"

namespace orvel {

namespace fs = std::filesystem;

namespace {

// One list to take in: a file, or a member of a zip archive.
struct Input {
  fs::path file;
  std::string member;      // empty: the file itself
  size_t member_index = 0;
  std::string Name() const { return member.empty() ? file.string() : ZipFileFullFileName(file.string(), member); }
  std::string BareName() const { return member.empty() ? file.filename().string() : fs::path(member).filename().string(); }
};

std::vector<uint32_t> FavouriteLanguages(const SettingsStore& store) {
  std::vector<uint32_t> out;
  const std::string& text = store.values().favourite_languages;
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find_first_of(",;", at);
    if (end == std::string::npos) end = text.size();
    std::string item = text.substr(at, end - at);
    item.erase(0, item.find_first_not_of(" \t"));
    item.erase(item.find_last_not_of(" \t") + 1);
    if (!item.empty()) out.push_back(LanguageFor(item).lcid);
    at = end + 1;
  }
  return out;
}

constexpr uint32_t PrimaryLanguage(uint32_t lcid) { return lcid & 0x3FF; }

int32_t CheckedInt32(int64_t v, const std::string& what) {
  if (v > INT32_MAX || v < INT32_MIN) throw Error(fmt::format("{} ({}) is too big for a consistency list", what, v));
  return static_cast<int32_t>(v);
}

std::string DateStamp() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%d%m%H%M", &tm);
  return buf;
}

// Every word met so far: its row in a flat table of values, `stride` values a word.
struct WordTable {
  explicit WordTable(size_t stride) : stride(stride) {}
  size_t stride;
  std::unordered_map<std::u16string, uint32_t> index;
  std::vector<std::u16string> words;
  std::vector<uint32_t> lemma_counts;
  std::vector<int32_t> values;

  void Set(std::u16string&& word, size_t k, int32_t value, uint32_t lemma_sum) {
    auto [it, added] = index.try_emplace(std::move(word), static_cast<uint32_t>(words.size()));
    if (added) {
      words.push_back(it->first);
      lemma_counts.push_back(0);
      values.resize(values.size() + stride, 0);
    }
    const size_t node = it->second;
    values[node * stride + k] = value;  // a later entry of the same list replaces the earlier value
    const uint64_t lemmas = uint64_t{lemma_counts[node]} + lemma_sum;
    lemma_counts[node] = static_cast<uint32_t>(std::min<uint64_t>(lemmas, UINT32_MAX));
  }
};

// What the lists taken in add up to, before the rows are made.
struct GatheredLists {
  explicit GatheredLists(size_t n_inputs) : table(std::max<size_t>(1, n_inputs)) {}
  WordTable table;
  std::vector<std::u16string> names;  // file names without folder, per list taken in
  std::vector<int32_t> entry_counts;  // entries of each list taken in
  std::set<std::u16string> texts_seen;
  int64_t type_sum = 0;
  bool first = true;
};

// The inputs: each file, or each non-empty member of an archive in name order. What cannot be
// opened is skipped with its cause, so one bad file does not stop the comparison.
std::vector<Input> ListInputs(const std::vector<fs::path>& files, TConsistencyResult& result) {
  std::vector<Input> inputs;
  for (const fs::path& f : files) {
    std::error_code ec;
    if (!fs::is_regular_file(f, ec)) {
      result.skipped.push_back({f.string(), "no such file"});
      continue;
    }
    if (!IsZipArchivePath(f)) {
      inputs.push_back({f, {}, 0});
      continue;
    }
    try {
      ZipReader zip(f);
      std::vector<Input> members;
      for (size_t i = 0; i < zip.EntryCount(); ++i) {
        if (zip.EntryIsDirectory(i) || zip.EntrySize(i) == 0) continue;
        members.push_back({f, zip.EntryName(i), i});
      }
      std::sort(members.begin(), members.end(), [](const Input& a, const Input& b) { return a.member < b.member; });
      inputs.insert(inputs.end(), members.begin(), members.end());
    } catch (const std::exception& e) {
      result.skipped.push_back({f.string(), e.what()});
    }
  }
  if (inputs.size() > kMaxConsistencyLists) {
    throw Error(fmt::format("{} lists are too many to compare (at most {})", inputs.size(), kMaxConsistencyLists));
  }
  return inputs;
}

// Reads one input into `loaded`; false, with the input skipped, when it is unreadable or not a
// word list.
bool ReadWordList(const Input& in, T_WholeWordlistHolder& loaded, TConsistencyResult& result) {
  try {
    if (in.member.empty()) {
      loaded.ReadWholeFromFile(in.file);
    } else {
      ZipReader zip(in.file);
      const std::vector<uint8_t> bytes = zip.Extract(in.member_index);
      ByteReader r(bytes, in.Name() + " (file header)");
      loaded.ReadWholeFromStream(r);
    }
  } catch (const std::exception& e) {
    result.skipped.push_back({in.Name(), e.what()});
    return false;
  }
  if (loaded.ListType() != list_type::kWordList) {
    result.skipped.push_back({in.Name(), "not a word list"});
    return false;
  }
  return true;
}

// The texts check: it fails for good once a text is in two lists.
void CheckTextsApart(const T_WholeWordlistHolder& loaded, std::set<std::u16string>& texts_seen,
                     TConsistencyResult& result) {
  if (!result.texts_checked) return;
  for (size_t t = 0; t < loaded.Stats().Count(); ++t) {
    if (!texts_seen.insert(loaded.Stats().FullName(t)).second) {
      result.texts_checked = false;
      return;
    }
  }
}

// The language: the first list sets it (its words are compared in it); a later list in
// another language is used when it is a favourite language, else it is unusable (false).
bool TakeListLanguage(T_WholeWordlistHolder& holder, uint32_t lcid, bool first,
                      const std::vector<uint32_t>& favourites) {
  if (first) {
    if (lcid != holder.TextSettings().lcid) holder.SetTextLanguage(lcid);
  } else if (lcid != holder.TextSettings().lcid &&
             std::find(favourites.begin(), favourites.end(), lcid) != favourites.end()) {
    holder.SetTextLanguage(lcid);
  }
  return first || PrimaryLanguage(lcid) == PrimaryLanguage(holder.TextSettings().lcid);
}

// Puts the value of each word of one list into column `k` of the table; a stop request ends
// the list early.
void AddListWords(T_WholeWordlistHolder& holder, const TDetailedConsistencyList& list,
                  const T_WholeWordlistHolder& loaded, const Input& in, size_t k, bool case_sensitive,
                  WordTable& table) {
  const TOVWordList& wl = loaded.WordList();
  const uint32_t holder_lcid = holder.TextSettings().lcid;
  for (size_t j = 0; j < wl.Count(); ++j) {
    if ((j & 1023) == 1023) {
      holder.Run().progress().ThisPercent(static_cast<int32_t>(j * 100 / wl.Count()));
      holder.Run().Yield();
      if (holder.Run().PanicState() >= 2) break;
    }
    const TWordlistEntry& e = wl.Entry(j);
    const auto& d = e.data();
    if (d.freq < list.settings.min_individual) continue;
    int64_t lemma_sum = 0;
    for (const auto& f : e.Joined()) {
      lemma_sum += list.settings.value_kind == 1 ? f->MainNTexts() : f->MainWordFrequency();
    }
    const int64_t value = list.settings.value_kind == 1 ? d.n_texts : int64_t{d.freq} + lemma_sum;
    std::u16string word = wl.DisplayWord(e);
    if (!case_sensitive) word = UpperCased(word, holder_lcid);
    table.Set(std::move(word), k, CheckedInt32(value, "a value in " + in.Name()),
              static_cast<uint32_t>(std::clamp<int64_t>(lemma_sum, 0, UINT32_MAX)));
  }
}

// Reads each input in turn and takes its words into the table and its statistics and notes into
// the holder, until the inputs end or a stop is asked for.
void GatherLists(T_WholeWordlistHolder& holder, SettingsStore& store, const std::vector<Input>& inputs,
                 bool case_sensitive, TDetailedConsistencyList& list, GatheredLists& g, TConsistencyResult& result) {
  const size_t n_inputs = inputs.size();
  const std::vector<uint32_t> favourites = FavouriteLanguages(store);
  for (size_t i = 0; i < n_inputs && holder.Run().PanicState() == 0; ++i) {
    const Input& in = inputs[i];
    T_WholeWordlistHolder loaded(store, &holder.Run());
    if (!ReadWordList(in, loaded, result)) continue;
    CheckTextsApart(loaded, g.texts_seen, result);
    if (!TakeListLanguage(holder, loaded.TextSettings().lcid, g.first, favourites)) {
      result.unusable.push_back(in.Name());
      continue;
    }
    g.first = false;

    const size_t k = g.names.size();
    holder.Run().progress().ProgressShortMessage(in.Name());
    holder.Run().progress().OverallPercent(static_cast<int32_t>((i + 1) * 100 / n_inputs));
    const TOVWordList& wl = loaded.WordList();
    g.type_sum += static_cast<int64_t>(wl.Count());
    g.names.push_back(FromUtf8(in.BareName()));
    g.entry_counts.push_back(CheckedInt32(static_cast<int64_t>(wl.Count()), "the number of entries of " + in.Name()));
    AddListWords(holder, list, loaded, in, k, case_sensitive, g.table);
    list.headings.push_back(fs::path(g.names.back()).stem().u16string());
    list.list_running_words.push_back(
        CheckedInt32(loaded.Stats().Overall().tokens_in_text, "the running words of " + in.Name()));

    // The statistics and notes of every list are gathered in the holder.
    loaded.WordList().Clear();
    loaded.WordList().SetLanguage(holder.WordList().Lcid(), holder.WordList().CaseSensitive());
    try {
      holder.MergeWith(loaded, in.Name());
    } catch (const Error& e) {
      throw Error(in.Name() + ": " + e.what());
    }
  }
}

// Rows in code-unit order of the words, those that pass the minimums; every word that reached
// the table counts for the pairs. Returns the word types each pair of lists shares.
std::vector<int64_t> MakeRows(WordTable& table, size_t n, TDetailedConsistencyList& list) {
  const size_t stride = table.stride;
  std::vector<uint32_t> order(table.words.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return table.words[a] < table.words[b]; });
  const size_t n_pairs = n * (n - (n > 0 ? 1 : 0)) / 2;
  std::vector<int64_t> matches(n_pairs, 0);
  std::vector<size_t> present;
  list.Reserve(order.size());
  for (size_t r = 0; r < order.size(); ++r) {
    const uint32_t node = order[r];
    const int32_t* v = &table.values[size_t{node} * stride];
    present.clear();
    int64_t total = 0;
    int32_t largest = 0, smallest = INT32_MAX;
    int most = -1;
    for (size_t j = 0; j < n; ++j) {
      if (v[j] > 0) present.push_back(j);
      total += v[j];
      if (v[j] > largest) {
        largest = v[j];
        most = static_cast<int>(j);
      }
      smallest = std::min(smallest, v[j]);
    }
    for (size_t a = 0; a < present.size(); ++a) {
      const size_t base = TDetailedConsistencyRelationsList::PairIndex(present[a], present[a] + 1, n);
      for (size_t b = a + 1; b < present.size(); ++b) ++matches[base + (present[b] - present[a] - 1)];
    }
    if (present.size() < static_cast<size_t>(std::max(0, list.settings.min_lists)) ||
        total < list.settings.min_overall || most < 0) {
      continue;
    }
    if (total > UINT32_MAX) throw Error(fmt::format("the total of \"{}\" ({}) is too big", ToUtf8(table.words[node]), total));
    TDetailedConsistency_rec_Jan2020 d;
    d.most_frequent_column = static_cast<int16_t>(most);
    d.lemma_count = table.lemma_counts[node];
    d.n_wlist_files = static_cast<uint32_t>(present.size());
    d.row_total = static_cast<uint32_t>(total);
    d.freqs.assign(v, v + n);
    d.word = std::move(table.words[node]);
    list.WidenValues(smallest);
    list.WidenValues(largest);
    list.Add(std::make_unique<TDetailedConsistencyEntry>(std::move(d)));
  }
  return matches;
}

// Relations of each pair of lists: the word types they share and their Dice coefficient.
void MakeRelations(const GatheredLists& g, const std::vector<int64_t>& matches, TDetailedConsistencyList& list) {
  const size_t n = g.names.size();
  list.relations.square_n = static_cast<int32_t>(n);
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = i + 1; j < n; ++j) {
      TInterFileRelation rel;
      rel.word_type_matches = CheckedInt32(matches[TDetailedConsistencyRelationsList::PairIndex(i, j, n)], "matches");
      rel.file1_Total = g.entry_counts[i];
      rel.file1_name = g.names[i];
      rel.file2_total = g.entry_counts[j];
      rel.file2_name = g.names[j];
      rel.relation = static_cast<float>(Dice_Coefficient(rel.word_type_matches, rel.file1_Total, rel.file2_total));
      list.relations.Add(std::make_unique<TDetailedConsistencyRelationsEntry>(std::move(rel)));
    }
  }
}

// Notes: the procedure and what it was based on, then the notes gathered from the lists.
void WriteNotes(T_WholeWordlistHolder& holder, const TDetailedConsistencyList& list,
                const std::vector<fs::path>& files, const TConsistencyResult& result, size_t n,
                std::chrono::steady_clock::time_point started) {
  std::vector<std::string> gathered = std::move(holder.MutableNotes());
  std::vector<std::string> notes;
  StandardNotesInfo info;
  info.list_type_name = ListTypeName(list_type::kConsistency);
  info.procedure = fmt::format("detailed consistency of {} lists", n);
  std::string based_on = "Based on:";
  for (const auto& f : files) based_on += " " + f.filename().string();
  info.message = based_on;
  info.total_files = static_cast<int64_t>(holder.Stats().Count());
  info.reads_source_texts = false;
  const TTextsett_rec32 text = holder.TextSettings();
  info.text = &text;
  StartStandardNotes(notes, info);
  for (const auto& line : list.DetailsOfCurrentSettings()) notes.push_back("\t" + line);
  for (const auto& u : result.unusable) notes.push_back("Not used (another language): " + u);
  for (const auto& s : result.skipped) notes.push_back("Not used: " + s.name + ": " + s.why);
  AddATimingNote(notes, info.list_type_name,
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  notes.insert(notes.end(), gathered.begin(), gathered.end());
  holder.MutableNotes() = std::move(notes);
}

// Beside the first input, named after the count of inputs and the time it was made.
fs::path SuggestedName(const std::vector<fs::path>& files) {
  const fs::path folder = files.empty() ? fs::path() : files.front().parent_path();
  return folder / fmt::format("{}_({}_{})_{}{}", "consistency", files.size(), "files", DateStamp(),
                              DefaultExtension(list_type::kConsistency));
}

}  // namespace

TConsistencyResult MakeDetailedConsistencyList(T_WholeWordlistHolder& holder, SettingsStore& store,
                                               const std::vector<fs::path>& files) {
  TConsistencyResult result;
  const auto started = std::chrono::steady_clock::now();
  holder.SetMainList(nullptr);
  holder.UpdateSettingsFromTextbuf(T_WholeWordlistHolder::kSettingsChangedTag);
  holder.WordList().Clear();
  holder.Stats().Clear();
  holder.MutableNotes().clear();
  const bool case_sensitive = holder.WordlistSettings().case_sensitive;
  holder.Run().progress().ClearBarsOnly();

  auto main = std::make_unique<TConsistencyHolderList>();
  TDetailedConsistencyList& list = *main->list;
  list.settings = store.GetDetailedConsistencySettings();
  list.SetTextFormat(kUtf16TextFormat);

  const std::vector<Input> inputs = ListInputs(files, result);
  GatheredLists g(inputs.size());
  GatherLists(holder, store, inputs, case_sensitive, list, g, result);
  const size_t n = g.names.size();
  const std::vector<int64_t> matches = MakeRows(g.table, n, list);
  g.table = WordTable(1);  // the table's memory goes before the rest is made
  MakeRelations(g, matches, list);

  list.settings.n_lists = static_cast<int32_t>(n);
  list.lcid = holder.TextSettings().lcid;
  list.column_totals.assign(n, 0);
  list.has_column_totals = false;
  list.FinalUpdate(n);
  list.n_texts_checked = result.texts_checked;
  WriteNotes(holder, list, files, result, n, started);
  holder.SetTypeTotal(g.type_sum);

  // Default sort, then the lemma and stop lists the settings name.
  list.SortByColumn(dc_col::kWord, true);
  if (CheckListsFromSettings(list, &holder.Stats(), store, lemma_stage::kMakingAList, holder.Run())) {
    if (list.LemmaVariantsFound() > 0) list.lemmatised = true;
    list.SortByColumn(dc_col::kWord, true);
  }

  result.suggested_name = SuggestedName(files);
  result.made = n > 0;
  holder.SetMainList(std::move(main));
  holder.Run().progress().ProgressShortMessage("");
  return result;
}

}  // namespace orvel
