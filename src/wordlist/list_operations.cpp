/*
 * Carries out operations on a finished word list: pairing and merging entries with equal words,
 * marking tagged words, making a word unique, exporting compound words, parsing plain-text import
 * lines, and giving the lemma list as text. CheckForEqualStrings sorts the list and returns index
 * pairs. MergeEqualWords applies them one at a time and only marks entries deleted, so the indices
 * of later pairs keep pointing at the same entries until the deleted entries are removed.
 * ExportedCompounds builds a map of listed words, tries every split point of each word against it,
 * then hands the heading and results to the text or the spreadsheet writer.
 */
#include "wordlist/list_operations.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <ctime>
#include <functional>
#include <limits>
#include <set>
#include <unordered_map>

#include <fmt/format.h>
#include <xlsxwriter.h>

#include "ovm/lemma_match_stop.h"
#include "ovm/notes.h"
#include "platform/errors.h"
#include "platform/locale.h"
#include "platform/plain_text.h"
#include "platform/runtime.h"
#include "platform/safe_save.h"
#include "shell/progress.h"
#include "wordlist/list_file.h"

namespace orvel {

namespace {

// The sum is taken in 64 bits so an overflow is seen before narrowing: 2,000,000,000 + 200,000,000
// = 2,200,000,000 is over 2,147,483,647 and throws, naming the word.
int32_t CheckedSum(int64_t a, int64_t b, std::u16string_view word) {
  const int64_t v = a + b;
  if (v > std::numeric_limits<int32_t>::max()) {
    throw Error(fmt::format("the merged frequency of \"{}\" ({}) does not fit a list entry", ToUtf8(word), v));
  }
  return static_cast<int32_t>(v);
}

// Chooses the spreadsheet writer in ExportedCompounds; any other extension gets the text writer.
bool HasXlsExtension(const std::filesystem::path& p) {
  const std::string ext = LowerExtension(p);
  return ext == ".xls" || ext == ".xlsx";
}

// An exclusion list: lines that are not blank, not comments and at least `min_len` long, folded
// as the list compares words.
std::set<std::u16string> ReadExclusions(const std::filesystem::path& path, int32_t min_len, uint16_t codepage,
                                        const std::function<std::u16string(std::u16string_view)>& fold) {
  std::set<std::u16string> words;
  std::error_code ec;
  // An empty path or a missing file gives an empty set; the error_code form of exists keeps a
  // file-system failure from throwing here.
  if (path.empty() || !std::filesystem::exists(path, ec)) return words;
  for (const auto& line : ReadListFileLines(path, codepage)) {
    // Lines starting with ';' are comments; lines shorter than min_len could never match a split
    // half, since each half is at least that long.
    if (line.empty() || line.front() == u';' || line.size() < static_cast<size_t>(min_len)) continue;
    // Words are stored folded with the same function ExportedCompounds uses for its lookups, so
    // membership compares words as the list does.
    words.insert(fold(line));
  }
  return words;
}

// A word and every (beginning, end) split of it whose halves both pass the tests.
struct Compound {
  std::u16string word;
  std::vector<std::pair<std::u16string, std::u16string>> splits;
};

void WriteCompoundsText(const std::filesystem::path& out, const std::vector<std::string>& heading,
                        const std::vector<Compound>& found) {
  std::string text;
  for (const auto& h : heading) text += h + "\n";
  for (const auto& c : found) {
    text += ToUtf8(c.word);
    // Doubled braces are fmt's escape for literal braces, so a split is written as "{SUN,FLOWER}"
    // after a tab.
    for (const auto& [a, b] : c.splits) text += fmt::format("\t{{{},{}}}", ToUtf8(a), ToUtf8(b));
    text += "\n";
  }
  SaveFileAtomically(out, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// The heading fills column A, one line per row; each compound then takes one row with its running
// number, the word, and its split halves in pairs of columns from the third column on.
void WriteCompoundsSheet(const std::filesystem::path& out, const std::vector<std::string>& heading,
                         const std::vector<Compound>& found) {
  // The workbook is written beside the target and renamed over it only when complete.
  // A short temporary name of fixed length, so that every name the folder takes can be saved.
  const std::filesystem::path tmp = (out.has_parent_path() ? out.parent_path() : std::filesystem::path(".")) /
                                    (".orvel-" + std::to_string(::getpid()) + ".part.xlsx");
  lxw_workbook* book = workbook_new(tmp.string().c_str());
  if (book == nullptr) throw FileError(out.string(), "the spreadsheet cannot be created");
  lxw_worksheet* sheet = workbook_add_worksheet(book, nullptr);
  // Columns 3 to 7 (zero-based) are set to width 20.
  worksheet_set_column(sheet, 3, 7, 20, nullptr);
  lxw_row_t row = 0;
  for (const auto& h : heading) worksheet_write_string(sheet, row++, 0, h.c_str(), nullptr);
  for (size_t i = 0; i < found.size(); ++i, ++row) {
    worksheet_write_number(sheet, row, 0, static_cast<double>(i + 1), nullptr);
    worksheet_write_string(sheet, row, 1, ToUtf8(found[i].word).c_str(), nullptr);
    lxw_col_t col = 2;
    for (const auto& [a, b] : found[i].splits) {
      worksheet_write_string(sheet, row, col++, ToUtf8(a).c_str(), nullptr);
      worksheet_write_string(sheet, row, col++, ToUtf8(b).c_str(), nullptr);
    }
  }
  // The file is only written to disk when the workbook is closed, so errors are checked here; on
  // failure the partial temporary file is removed and the target is untouched.
  const lxw_error err = workbook_close(book);
  std::error_code ec;
  if (err != LXW_NO_ERROR) {
    std::filesystem::remove(tmp, ec);
    throw FileError(out.string(), std::string("the spreadsheet cannot be written: ") + lxw_strerror(err));
  }
  // The error_code form keeps a failed rename from throwing before the temporary file is cleaned
  // up.
  std::filesystem::rename(tmp, out, ec);
  if (ec) {
    std::filesystem::remove(tmp, ec);
    throw FileError(out.string(), "the spreadsheet cannot be put in place; the old file is unchanged");
  }
}

}  // namespace

std::vector<TEqualStringsPair> CheckForEqualStrings(TOVWordList& list) {
  // Sorting puts equal words next to each other, so comparing each entry with the one before finds
  // every equal pair.
  list.DoAlphabeticalAscendingSort();
  std::vector<TEqualStringsPair> pairs;
  for (size_t i = 1; i < list.Count(); ++i) {
    const TWordlistEntry& prev = list.Entry(i - 1);
    const TWordlistEntry& cur = list.Entry(i);
    if (cur.data().word != prev.data().word) continue;
    // Strictly less: on equal frequencies the earlier entry is dropped. Entries 4 (freq 3) and 5
    // (freq 7) give drop 4, keep 5; three equal words at 4, 5, 6 give the pairs (4,5) and (5,6).
    const bool drop_current = cur.data().freq < prev.data().freq;
    TEqualStringsPair p;
    p.drop = drop_current ? i : i - 1;
    p.keep = drop_current ? i - 1 : i;
    p.drop_word = list.DisplayWord(list.Entry(p.drop));
    p.keep_word = list.DisplayWord(list.Entry(p.keep));
    pairs.push_back(std::move(p));
  }
  return pairs;
}

void MergeEqualWords(TOVWordList& list, const TEqualStringsPair& pair) {
  // Indices from an earlier check may no longer fit the list; such pairs are ignored.
  if (pair.drop >= list.Count() || pair.keep >= list.Count() || pair.drop == pair.keep) return;
  TWordlistEntry& drop = list.Entry(pair.drop);
  TWordlistEntry& keep = list.Entry(pair.keep);
  // Already merged: counting it again would double it. A kept entry that has itself gone into
  // another would take the count with it when the deleted entries are removed.
  if (drop.deleted || keep.deleted) return;
  keep.SetFrequency(CheckedSum(keep.data().freq, drop.data().freq, keep.MainWordOnly()));
  // Dispersion values belonged to the old frequency and are blanked rather than kept wrong.
  list.BlankExtraValues(pair.keep);
  // Only marked; the entry stays in place so the indices of the other pairs stay valid until the
  // deleted entries are removed (Zap).
  drop.deleted = true;
  list.modified = true;
}

void DeleteAllTaggedWords(TOVWordList& list, bool deleting_marked_words) {
  for (size_t i = 0; i < list.Count(); ++i) {
    TWordlistEntry& e = list.Entry(i);
    const std::u16string w = e.WordPlusAffixes();
    // Both characters anywhere in the text, in any order: "a>b<c" counts as tagged.
    const bool tagged = w.find(u'<') != std::u16string::npos && w.find(u'>') != std::u16string::npos;
    // Every entry's mark is overwritten, so marks set before this call are lost.
    e.deleted = tagged ? deleting_marked_words : !deleting_marked_words;
  }
  list.modified = true;
}

void AddASpaceToWordNumber(TOVWordList& list, size_t n) {
  // An index past the end is ignored.
  if (n >= list.Count()) return;
  if (!list.IsUnicode()) list.SetUnicode();
  TWordlistEntry& e = list.Entry(n);
  // Only the main word is rewritten; prefix and suffix stay as they were.
  e.SetWord(std::u16string(e.MainWordOnly()) + u"\u200B");
  list.modified = true;
}

int64_t ExportedCompounds(const TOVWordList& list, const std::filesystem::path& out,
                          const std::filesystem::path& prefix_exclusions,
                          const std::filesystem::path& suffix_exclusions, int32_t min_freq, int32_t min_len,
                          RunContext* run) {
  if (list.Count() == 0) return 0;
  // At least 1, so the split loop below never produces an empty half.
  min_len = std::max<int32_t>(1, min_len);
  auto fold = [&](std::u16string_view s) {
    return list.CaseSensitive() ? std::u16string(s) : UpperCased(s, list.Lcid());
  };
  const std::set<std::u16string> prefixes = ReadExclusions(prefix_exclusions, min_len, list.CodePage(), fold);
  const std::set<std::u16string> suffixes = ReadExclusions(suffix_exclusions, min_len, list.CodePage(), fold);

  // Listed words (top entries: forms joined under a head are not listed on their own).
  std::unordered_map<std::u16string, int32_t> listed;
  listed.reserve(list.Count());
  for (size_t i = 0; i < list.Count(); ++i) {
    const TWordlistEntry& e = list.Entry(i);
    if (e.deleted) continue;
    auto [it, added] = listed.try_emplace(list.ObjectText(e, true), e.data().freq);
    if (!added) it->second = std::max(it->second, e.data().freq);
  }
  // A half passes when it is a listed word with at least min_freq and at least min_len letters.
  auto passes = [&](const std::u16string& w) {
    auto it = listed.find(w);
    return it != listed.end() && it->second >= min_freq && w.size() >= static_cast<size_t>(min_len);
  };

  const size_t len = static_cast<size_t>(min_len);
  std::vector<Compound> found;
  for (size_t i = 0; i < list.Count(); ++i) {
    // Progress and yielding every 4096 entries keep the run responsive without slowing the loop.
    if (i % 4096 == 0 && run != nullptr) {
      run->progress().ThisPercent(static_cast<int32_t>(i * 100 / list.Count()));
      run->Yield();
    }
    const TWordlistEntry& e = list.Entry(i);
    if (e.deleted || e.data().freq < min_freq) continue;
    const std::u16string w = list.ObjectText(e, true);
    // Both halves need at least len letters, so shorter words cannot split.
    if (w.size() < 2 * len) continue;
    Compound c{w, {}};
    // The end part shrinks as the split point moves right. "SUNFLOWER" with len 3 tries
    // "SUN"+"FLOWER" up to "SUNFLO"+"WER"; at the next point the end "ER" is too short and the
    // loop stops. An excluded suffix also stops the loop, so shorter ends of that word are never
    // tried.
    for (size_t at = len;; ++at) {
      const std::u16string end = w.substr(at);
      if (end.size() < len || suffixes.contains(fold(end))) break;
      const std::u16string begin = w.substr(0, at);
      if (!passes(end) || !passes(begin)) continue;
      if (prefixes.contains(fold(begin))) continue;
      // Splits with an apostrophe in either half are skipped.
      if (begin.find(u'\'') != std::u16string::npos || end.find(u'\'') != std::u16string::npos) continue;
      c.splits.emplace_back(begin, end);
    }
    if (!c.splits.empty()) found.push_back(std::move(c));
  }

  const std::string rule(60, '*');
  std::vector<std::string> heading{
      fmt::format("{}: {} ({})", "Orvel Wordlist", ListTypeName(list.ListType()), NowText()),
      "COMPOUNDS",
      rule,
      fmt::format("Minimum frequency: {}", min_freq),
      fmt::format("Minimum length: {} letters", min_len),
  };
  if (!prefixes.empty()) heading.push_back(fmt::format("Prefix list: {} entries", prefixes.size()));
  if (!suffixes.empty()) heading.push_back(fmt::format("Suffix list: {} entries", suffixes.size()));
  heading.push_back(rule);

  if (HasXlsExtension(out)) WriteCompoundsSheet(out, heading, found);
  else WriteCompoundsText(out, heading, found);
  return static_cast<int64_t>(found.size());
}

std::vector<TImportItem> ParseImportLines(const std::vector<std::u16string>& lines, const std::string& source,
                                          std::vector<std::string>& problems) {
  std::vector<TImportItem> items;
  for (size_t n = 0; n < lines.size(); ++n) {
    const std::u16string& line = lines[n];
    if (line.empty()) continue;
    const size_t tab = line.find(u'\t');
    TImportItem item;
    // With no tab, npos takes the whole line as the word.
    item.word = line.substr(0, tab);
    while (!item.word.empty() && item.word.back() == u' ') item.word.pop_back();
    if (item.word.empty()) {
      problems.push_back(fmt::format("{} line {}: no word before the tab; the line is skipped", source, n + 1));
      continue;
    }
    if (tab == std::u16string::npos) {
      item.frequency = 1;
    } else {
      // Spaces and tabs are trimmed from both ends of the frequency.
      std::string digits = ToUtf8(line.substr(tab + 1));
      while (!digits.empty() && (digits.back() == ' ' || digits.back() == '\t')) digits.pop_back();
      size_t b = digits.find_first_not_of(" \t");
      if (b != std::string::npos) digits.erase(0, b);
      int64_t f = -1;
      auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), f);
      // from_chars on int64 rejects a '+' sign and stops at "12x" short of the end; "-5" parses
      // but fails the sign test. Values above the 32-bit range pass here and are refused when
      // imported. Line numbers are one-based.
      if (digits.empty() || ec != std::errc() || ptr != digits.data() + digits.size() || f < 0) {
        problems.push_back(fmt::format("{} line {}: \"{}\" is not a frequency; the line is skipped", source, n + 1,
                                       digits));
        continue;
      }
      item.frequency = f;
    }
    items.push_back(std::move(item));
  }
  return items;
}

std::vector<std::string> LemmaListLines(const TOVWordList& list) {
  std::vector<std::string> lines;
  // Each lemma line is converted to UTF-8 for output.
  for (const auto& l : list.LemmaListFromThisList()) lines.push_back(ToUtf8(l));
  return lines;
}

}  // namespace orvel
