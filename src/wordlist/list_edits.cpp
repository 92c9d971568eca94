/*
 * Turns typed sort keys into sort stages for the word list and for its texts, and edits an open
 * word list through TListEditor: merging equal words, deleting entries, making words unique,
 * sorting, and renaming or dating the texts. Every edit that removes entries runs through
 * RemoveMarked, which clears the deleted marks, lets the edit set new ones, zaps the list and
 * restores the user's earlier marks. Edits that change words end with AfterWordEdit, so the
 * holder's tokens and entry count follow the list. Each edit adds a note to the holder and raises
 * a counter that Summary reports.
 */
#include "wordlist/list_edits.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <set>
#include <unordered_set>

#include <fmt/format.h>

#include "ovm/notes.h"
#include "platform/errors.h"
#include "platform/locale.h"
#include "wordlist/holder.h"
#include "wordlist/list_operations.h"

namespace orvel {

namespace {

// A key name a user may type, the word-list sort kind it selects and the column its stage records.
struct WordSortKeyName {
  const char* name;
  TWordSortKind kind;
  int column;
};
// Compared with the squeezed key, so every name is lower case with no blanks or dots; "word" and
// "alpha" give the same stage.
constexpr WordSortKeyName kWordSortKeys[] = {
    {"word", TWordSortKind::Word, wl_col::kWord},
    {"alpha", TWordSortKind::Word, wl_col::kWord},
    {"reversed", TWordSortKind::Reversed, wl_col::kWord},
    {"length", TWordSortKind::Length, wl_col::kWord},
    {"capitals", TWordSortKind::CapitalFirst, wl_col::kWord},
    {"prefix", TWordSortKind::Prefix, wl_col::kWord},
    {"suffix", TWordSortKind::Suffix, wl_col::kWord},
    {"freq", TWordSortKind::Frequency, wl_col::kFreq},
    {"texts", TWordSortKind::NTexts, wl_col::kTexts},
    {"dispersion", TWordSortKind::Dispersion, wl_col::kDispersion},
    {"lemmas", TWordSortKind::JoinedForms, wl_col::kLemmas},
    {"set", TWordSortKind::Category, wl_col::kSet},
    {"words", TWordSortKind::WordsInEntry, wl_col::kWord},
};

// A key list "A,B,C" split at its commas, each key with its sense sign taken off: +1 ascending,
// -1 descending, 0 none given.
std::vector<std::pair<std::string, int>> SplitKeys(std::string_view keys, const char* what) {
  std::vector<std::pair<std::string, int>> out;
  size_t start = 0;
  // The `<=` makes the loop run once after the last comma, so "freq," ends on an empty key and
  // throws, and so does an empty `keys`. For "freq, -word" the result is ("freq", 0) then ("word",
  // -1).
  while (start <= keys.size()) {
    const size_t end = std::min(keys.find(',', start), keys.size());
    std::string key(keys.substr(start, end - start));
    // A key of blanks only gets npos here and is cleared whole; the next line then leaves it
    // empty.
    key.erase(0, key.find_first_not_of(' '));
    key.erase(key.find_last_not_of(' ') + 1);
    int sense = 0;
    if (!key.empty() && (key[0] == '+' || key[0] == '-')) {
      sense = key[0] == '+' ? 1 : -1;
      key.erase(0, 1);
    }
    if (key.empty()) throw SettingError(fmt::format("{}: \"{}\" holds an empty key", what, keys));
    out.emplace_back(std::move(key), sense);
    start = end + 1;
  }
  // Checked after the whole text is split, so an empty key anywhere is reported before too many
  // keys.
  if (out.size() > 3) throw SettingError(fmt::format("{}: at most three keys, not {}", what, out.size()));
  return out;
}

// A name as headings are compared: case, blanks and dots aside ("Type/token ratio" = "type/tokenratio").
std::string Squeezed(std::string_view name) {
  std::string out;
  // Both blanks and dots are dropped and each letter is lowered, so "Type/token ratio" and
  // "type/tokenratio" squeeze to the same string.
  for (const char c : name) {
    if (c != ' ' && c != '.') out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return out;
}

// Whether a pattern's body holds a "*" the list rules give no meaning (only a leading or trailing
// one has one).
bool HasInnerStar(const TListPatternParts& parts) { return parts.body.find(u'*') != std::u16string_view::npos; }

}  // namespace

std::string WordSortKeyNames() {
  std::string names;
  // For example "word, alpha, reversed, …" in table order, which is the order shown in errors.
  for (const auto& k : kWordSortKeys) names += (names.empty() ? "" : ", ") + std::string(k.name);
  return names;
}

std::array<TSortStage, 3> WordSortStagesFromText(std::string_view keys) {
  std::array<TSortStage, 3> stages{};
  const auto split = SplitKeys(keys, "the word list's sort");
  // Stages past the number of keys given stay value-initialised.
  for (size_t i = 0; i < split.size(); ++i) {
    const auto& [name, sense] = split[i];
    const std::string want = Squeezed(name);
    auto it = std::find_if(std::begin(kWordSortKeys), std::end(kWordSortKeys),
                           [&](const WordSortKeyName& k) { return want == k.name; });
    if (it == std::end(kWordSortKeys)) {
      throw SettingError(fmt::format("the word list cannot be sorted on \"{}\" (the keys are {})", name,
                                     WordSortKeyNames()));
    }
    // Counts read best from the largest down, words from A.
    const bool counts = it->kind == TWordSortKind::Frequency || it->kind == TWordSortKind::NTexts;
    // With no sign, frequency and number of texts sort descending and every other kind ascending;
    // "+freq" forces ascending.
    stages[i] = TSortStage{static_cast<int>(it->kind), it->column, sense == 0 ? !counts : sense > 0};
  }
  return stages;
}

std::vector<TStatsSortKey> StatsSortKeysFromText(std::string_view keys) {
  std::vector<TStatsSortKey> out;
  const auto columns = TOVStatsList::Columns(StatsLayout::Statistics);
  for (const auto& [name, sense] : SplitKeys(keys, "the texts' sort")) {
    TStatsSortKey key;
    // With no sign, texts sort ascending on every column; unlike the word list there is no default
    // per column.
    key.ascending = sense >= 0;
    const std::string want = Squeezed(name);
    int number = -1;
    // Parsed from the trimmed but unsqueezed name, and accepted below only when every character is
    // used, so "3a" falls through to the heading search.
    const auto [ptr, ec] = std::from_chars(name.data(), name.data() + name.size(), number);
    // "name", "file" and "date" are tried before numbers and headings, so they win over a heading
    // that squeezes the same.
    if (want == "name" || want == "file") {
      key.column = stats_col::kName;
    } else if (want == "date") {
      key.column = stats_col::kDateKey;
    } else if (ec == std::errc() && ptr == name.data() + name.size()) {
      // Column 0 is refused; numbers run from 1 to stats_col::kCount − 1.
      if (number < 1 || number >= stats_col::kCount) {
        throw SettingError(fmt::format("the texts have no column {} (the columns are 1 to {})", number,
                                       stats_col::kCount - 1));
      }
      key.column = number;
    } else {
      // Headings are squeezed as the key was, so case, blanks and dots do not matter.
      auto it = std::find_if(columns.begin(), columns.end(),
                             [&](const TStatsColumn& c) { return Squeezed(c.name) == want; });
      if (it == columns.end()) {
        throw SettingError(fmt::format("the texts cannot be sorted on \"{}\": give name, date, a column number or a "
                                       "column's heading (orvel show --view stats shows them)",
                                       name));
      }
      key.column = it->number;
    }
    out.push_back(key);
  }
  return out;
}

TListEditor::TListEditor(T_WholeWordlistHolder& holder) : holder_(holder) {
  // A holder of another list type is refused, and so is a word-list holder whose MainList is set.
  if (holder.ListType() != list_type::kWordList || holder.MainList() != nullptr) {
    throw Error(fmt::format("{}: is a {}, and only word lists are edited", ListName(),
                            ListTypeName(holder.ListType())));
  }
}

std::string TListEditor::ListName() const {
  // An unsaved list, with no file name, is called "the word list" in messages.
  return holder_.OpenedFilename().empty() ? std::string("the word list") : holder_.OpenedFilename().string();
}

void TListEditor::Note(const std::string& what) {
  // Every note starts "Edited (…)" with the text of NowText(), so a list's notes keep each edit in
  // the order it was made.
  holder_.MutableNotes().push_back(fmt::format("Edited ({}): {}", NowText(), what));
}

void TListEditor::AfterWordEdit() {
  // Tokens are recomputed before the overall entries are set to the list's new count.
  holder_.RecomputeTokens();
  holder_.Stats().SetOverallEntries(static_cast<int64_t>(holder_.WordList().Count()));
}

std::u16string TListEditor::Folded(std::u16string_view word) const {
  const TOVWordList& list = holder_.WordList();
  // A case-insensitive list compares words upper-cased under the list's own Lcid.
  return list.CaseSensitive() ? std::u16string(word) : UpperCased(word, list.Lcid());
}

std::vector<size_t> TListEditor::EntriesOf(std::u16string_view word) const {
  const TOVWordList& list = holder_.WordList();
  const std::u16string want = Folded(word);
  std::vector<size_t> found;
  for (size_t i = 0; i < list.Count(); ++i) {
    // Scans every entry, folding each, and returns every index found, so a word held by several
    // entries gives several indices.
    if (Folded(list.ItemText(i, true)) == want) found.push_back(i);
  }
  return found;
}

int64_t TListEditor::RemoveMarked(const std::function<void()>& mark) {
  TOVWordList& list = holder_.WordList();
  // Marks carried from before (a list saved with entries marked) belong to the user: they are
  // neither acted on here nor lost.
  std::unordered_set<const TOVBaseListObject*> marked_before;
  // Clearing every mark first means Zap removes only what `mark` sets, while the set keeps which
  // entries the user had marked.
  for (size_t i = 0; i < list.Count(); ++i) {
    TWordlistEntry& e = list.Entry(i);
    if (e.deleted) marked_before.insert(&e);
    e.deleted = false;
  }
  mark();
  // Zap returns how many entries it removed; the earlier marks are matched back by entry address
  // because indices shift once entries go.
  const auto removed = static_cast<int64_t>(list.Zap());
  for (size_t i = 0; i < list.Count(); ++i) {
    if (marked_before.contains(&list.Entry(i))) list.Entry(i).deleted = true;
  }
  // Each removal counts as deleted; MergeEqualWords takes its own back out.
  deleted_ += removed;
  AfterWordEdit();
  return removed;
}

int64_t TListEditor::MergeEqualWords() {
  TOVWordList& list = holder_.WordList();
  int64_t merged = 0;
  // A pass pairs each entry with the one before it only, and leaves a pair alone once either of
  // its entries has gone into another: passes go on until no two entries are equal.
  for (;;) {
    // The loop ends only when CheckForEqualStrings finds no pair, so chains of three or more equal
    // words need several passes.
    const std::vector<TEqualStringsPair> pairs = CheckForEqualStrings(list);
    if (pairs.empty()) break;
    int64_t pass = 0;
    RemoveMarked([&] {
      for (const TEqualStringsPair& p : pairs) {
        // A pair whose entry has already gone this pass is left for the next pass, when the pairs
        // are found anew.
        if (list.Entry(p.drop).deleted || list.Entry(p.keep).deleted) continue;
        // The forms joined under the entry that goes stay counted, under the one that stays.
        if (list.Entry(p.drop).JoinedCount() > 0) list.JoinFrom(p.keep, p.drop);
        orvel::MergeEqualWords(list, p);
        ++pass;
      }
    });
    // RemoveMarked added these removals to deleted_; taking them back counts them only as merged.
    deleted_ -= pass;  // merged, not deleted
    merged += pass;
  }
  merged_ += merged;
  // The note is written even when nothing was merged.
  Note(fmt::format("{} {} with equal words merged", merged, merged == 1 ? "entry" : "entries"));
  return merged;
}

int64_t TListEditor::DeleteTagged(bool deleting_tagged) {
  const int64_t n = RemoveMarked([&] { orvel::DeleteAllTaggedWords(holder_.WordList(), deleting_tagged); });
  Note(fmt::format("{} {} deleted ({})", n, n == 1 ? "entry" : "entries",
                   deleting_tagged ? "words with tags" : "words without tags"));
  return n;
}

int64_t TListEditor::DeleteMatching(std::span<const std::u16string> patterns, bool keep) {
  TOVWordList& list = holder_.WordList();
  // Every pattern is checked before anything is marked, so one bad pattern or absent exact word
  // leaves the list unchanged.
  for (const std::u16string& p : patterns) {
    const TListPatternParts parts = SplitListPattern(p);
    // Refuses an empty pattern, one with no body and no number start (a lone "*"), and one with a
    // star inside its body.
    if (p.empty() || (parts.body.empty() && !parts.number_start) || HasInnerStar(parts)) {
      throw SettingError(fmt::format("\"{}\" is not a pattern of the list's rules (word, word*, *word, *part*, # "
                                     "or #*): a \"*\" stands only at either end, and a pattern finds at least one "
                                     "letter or a number",
                                     ToUtf8(p)));
    }
    if (parts.exact && EntriesOf(p).empty()) {
      throw Error(fmt::format("{}: no entry \"{}\"; nothing was changed", ListName(), ToUtf8(p)));
    }
  }
  const int64_t n = RemoveMarked([&] {
    // One flag per entry, set by any pattern that finds it, so the patterns act as a union.
    std::vector<bool> found(list.Count(), false);
    for (const std::u16string& p : patterns) {
      list.FindPattern(p, list.CaseSensitive(), true, [&](size_t i) { found[i] = true; });
    }
    // Without `keep` the found entries are marked; with `keep` all others are, leaving only what
    // was found.
    for (size_t i = 0; i < list.Count(); ++i) list.Entry(i).deleted = found[i] != keep;
  });
  std::string shown;
  for (const auto& p : patterns) shown += (shown.empty() ? "\"" : ", \"") + ToUtf8(p) + "\"";
  Note(fmt::format("{} {} deleted ({} {})", n, n == 1 ? "entry" : "entries",
                   keep ? "keeping only what was found by" : "found by", shown));
  return n;
}

int64_t TListEditor::DeleteWords(std::span<const std::u16string> words, bool keep) {
  TOVWordList& list = holder_.WordList();
  // Folded words go in a set, so duplicates given collapse, though the note counts `words` as
  // given.
  std::set<std::u16string> wanted;
  for (const std::u16string& w : words) {
    if (EntriesOf(w).empty()) throw Error(fmt::format("{}: no entry \"{}\"; nothing was changed", ListName(), ToUtf8(w)));
    wanted.insert(Folded(w));
  }
  const int64_t n = RemoveMarked([&] {
    for (size_t i = 0; i < list.Count(); ++i) {
      // The same rule as DeleteMatching: marked when in the set, or when not in it under `keep`.
      list.Entry(i).deleted = wanted.contains(Folded(list.ItemText(i, true))) != keep;
    }
  });
  Note(fmt::format("{} {} deleted ({} {} {} chosen)", n, n == 1 ? "entry" : "entries",
                   keep ? "keeping only the" : "the", words.size(), words.size() == 1 ? "word" : "words"));
  return n;
}

int64_t TListEditor::MakeUnique(std::span<const std::u16string> words) {
  TOVWordList& list = holder_.WordList();
  std::vector<std::vector<size_t>> entries;
  for (const std::u16string& w : words) {
    // Every word is looked up before any change, so an absent word throws with the list untouched.
    entries.push_back(EntriesOf(w));
    if (entries.back().empty()) {
      throw Error(fmt::format("{}: no entry \"{}\" to make unique; nothing was changed", ListName(), ToUtf8(w)));
    }
  }
  int64_t changed = 0;
  std::string shown;
  for (size_t k = 0; k < words.size(); ++k) {
    for (size_t j = 0; j < entries[k].size(); ++j) {
      // The j-th entry of a word gets j + 1 additions, so entries 0, 1 and 2 of one word end with
      // one, two and three, and none are equal any more.
      for (size_t marks = 0; marks <= j; ++marks) AddASpaceToWordNumber(list, entries[k][j]);
      // Counts entries changed, not words given.
      ++changed;
    }
    shown += (shown.empty() ? "\"" : ", \"") + ToUtf8(words[k]) + "\"";
  }
  made_unique_ += changed;
  AfterWordEdit();
  Note(fmt::format("{} made unique (a zero-width space added)", shown));
  return changed;
}

void TListEditor::Sort(std::string_view keys) {
  TOVWordList& list = holder_.WordList();
  // The keys are parsed before SetSortStages, so a bad key throws with the stages and order
  // untouched.
  list.SetSortStages(WordSortStagesFromText(keys));
  list.DoASort();
  list.modified = true;
  sorted_ = true;
  AfterWordEdit();
  Note(fmt::format("entries sorted by {}", keys));
}

int64_t TListEditor::RenameTexts(std::u16string_view from, std::u16string_view to, bool in_folders) {
  const int64_t n = holder_.Stats().DoAFilenameSearchAndReplace(from, to, in_folders);
  renamed_ += n;
  Note(fmt::format("\"{}\" replaced by \"{}\" in {} {}", ToUtf8(from), ToUtf8(to), n,
                   in_folders ? (n == 1 ? "folder name" : "folder names") : (n == 1 ? "text name" : "text names")));
  return n;
}

std::vector<std::string> TListEditor::RereadDates() {
  TOVStatsList& stats = holder_.Stats();
  std::vector<std::string> missing;
  for (const auto& name : stats.ReReadFileDates()) missing.push_back(ToUtf8(name));
  // Texts dated are all texts less those whose files were missing; a missing text keeps its old
  // date.
  const int64_t n = static_cast<int64_t>(stats.Count()) - static_cast<int64_t>(missing.size());
  dated_ += n;
  Note(fmt::format("dates of {} {} read from their files{}", n, n == 1 ? "text" : "texts",
                   missing.empty() ? "" : fmt::format(" ({} missing, dates kept)", missing.size())));
  // Each missing name gets a note line of its own, indented with a tab under the edit's note.
  for (const auto& m : missing) holder_.MutableNotes().push_back("\tmissing: " + m);
  return missing;
}

TDatesApplied TListEditor::DatesFrom(const std::filesystem::path& file) {
  // Names in the file are read with the ANSI codepage of the holder's text settings.
  const TDatesApplied applied =
      holder_.Stats().DateAllFromFileList(file, holder_.TextSettings().ansi_codepage);
  dated_ += applied.dated;
  Note(fmt::format("dates of {} {} taken from {}{}", applied.dated, applied.dated == 1 ? "text" : "texts",
                   file.string(),
                   applied.unknown.empty() ? "" : fmt::format(" ({} names not in the list)", applied.unknown.size())));
  return applied;
}

void TListEditor::SortTexts(std::string_view keys) {
  // Parsing throws before the texts are sorted, so a bad key leaves their order unchanged.
  holder_.Stats().SortByKeys(StatsSortKeysFromText(keys));
  texts_sorted_ = true;
  Note(fmt::format("texts sorted by {}", keys));
}

std::string TListEditor::Summary() const {
  std::vector<std::string> parts;
  auto count = [&](int64_t n, const char* one, const char* many, const char* done) {
    if (n > 0) parts.push_back(fmt::format("{} {} {}", n, n == 1 ? one : many, done));
  };
  count(deleted_, "entry", "entries", "deleted");
  // Merged takes the noun only when it comes first: 3 deletions and 2 merges read "3 entries
  // deleted, 2 merged", 2 merges alone "2 entries merged".
  if (merged_ > 0 && parts.empty()) count(merged_, "entry", "entries", "merged");
  else if (merged_ > 0) parts.push_back(fmt::format("{} merged", merged_));
  count(made_unique_, "entry", "entries", "made unique");
  if (sorted_) parts.emplace_back("entries sorted");
  count(renamed_, "name", "names", "changed");
  count(dated_, "text", "texts", "dated");
  if (texts_sorted_) parts.emplace_back("texts sorted");
  // Returned when no counter is above zero and neither sort was done.
  if (parts.empty()) return "nothing changed";
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : ", ") + p;
  return out;
}

}  // namespace orvel
