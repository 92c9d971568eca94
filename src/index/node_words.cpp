/*
 * Holds a stop list and chooses the node words of an index. A stop set keeps exact words in a hash
 * set and wildcard patterns in a list, all folded to upper case by locale unless case-sensitive.
 * SelectNodeWords walks every type of the index and drops types that are not loaded, not head
 * words, stopped, containing '#', outside the user's selection, below the minimum frequency or
 * above the maximum share of tokens. It reports progress and yields as it goes, and returns the
 * kept types in the index's sorted word order.
 */
#include "index/node_words.h"

#include <algorithm>

#include <fmt/format.h>

#include "index/index_handler.h"
#include "ovm/base_list.h"
#include "ovm/lemma_match_stop.h"
#include "platform/locale.h"
#include "platform/runtime.h"
#include "shell/progress.h"

namespace orvel {

TStopWordSet::TStopWordSet(const TLemMatchStopRelHolder& holder, uint32_t lcid)
    : case_sensitive_(SettingsByte(holder.stop_list_settings, 3) != 0), lcid_(lcid) {
  const size_t n = holder.GetWordCount(lms_kind::kStop);
  for (size_t i = 0; i < n; ++i) Add(holder.GetStoplistWord(i));
}

TStopWordSet::TStopWordSet(const std::vector<std::u16string>& words, bool case_sensitive, uint32_t lcid)
    : case_sensitive_(case_sensitive), lcid_(lcid) {
  for (const auto& w : words) Add(w);
}

// Case-insensitive sets compare upper-cased words, both when adding and when looking up, so "the"
// and "THE" match.
std::u16string TStopWordSet::Folded(std::u16string_view w) const {
  return case_sensitive_ ? std::u16string(w) : UpperCased(w, lcid_);
}

void TStopWordSet::Add(std::u16string_view w) {
  if (w.empty()) return;
  const TListPatternParts parts = SplitListPattern(w);
  // A plain word goes into the hash set; anything else is kept as a pattern with its folded body.
  if (parts.exact) {
    exact_.insert(Folded(w));
    return;
  }
  Pattern p{parts, Folded(parts.body)};
  p.parts.body = {};  // it viewed `w`, which does not outlive this call
  patterns_.push_back(std::move(p));
}

bool TStopWordSet::Holds(std::u16string_view word) const {
  // An empty set answers at once without folding the word.
  if (Empty()) return false;
  const std::u16string f = Folded(word);
  if (exact_.count(f) != 0) return true;
  // The patterns find what they find in a stop list applied to a word list (docs/lists.md).
  for (const auto& p : patterns_) {
    if (ListPatternFinds(p.parts, p.body, f)) return true;
  }
  return false;
}

TNodeWordSelection TNodeWordSelection::FromIndexSettings(const TWordlist_index_settings_rec& s) {
  TNodeWordSelection sel;
  sel.omit_hash = s.U8(s.kOmitHash) != 0;
  sel.min_freq = s.I32(s.kMinClusterFreq);
  const float p = s.F32(s.kMaxFreqPercent);
  // A stored maximum share of 0 means 1.5 %.
  sel.max_percent = p == 0 ? 1.5f : p;
  return sel;
}

// The share is a percentage of all tokens, e.g. freq 300 of 10,000 tokens is 3.0 %, above a
// maximum of 1.5; with no tokens nothing is above.
bool AboveMaxPercent(int64_t freq, int64_t total_tokens, float max_percent) {
  if (total_tokens <= 0) return false;
  const float share = static_cast<float>(static_cast<double>(freq) * 100.0 / static_cast<double>(total_tokens));
  return share > max_percent;
}

// Tries the word as given, then upper-cased in the index's locale; if neither is in the index, the
// word is returned unchanged.
std::u16string WordAsIndexed(TIndexHandler& index, std::u16string_view word) {
  if (index.WordNumberFromWord(word) >= 0) return std::u16string(word);
  std::u16string upper = UpperCased(word, index.TextSettings().lcid);
  return index.WordNumberFromWord(upper) >= 0 ? upper : std::u16string(word);
}

std::string LeftOutByShareText(const std::vector<TFrequentWord>& words, float max_percent, size_t at_most) {
  if (words.empty()) return {};
  std::string s = fmt::format("Not node words, above the maximum share of {:.2f} % of all tokens ({}):", max_percent,
                              words.size());
  for (size_t i = 0; i < words.size() && i < at_most; ++i) {
    s += fmt::format("{} {} ({:.2f} %)", i == 0 ? "" : ",", ToUtf8(words[i].word), words[i].percent);
  }
  // At most at_most words are named, then the rest are counted, e.g. 25 words with at_most 20 end
  // in " and 5 more".
  if (words.size() > at_most) s += fmt::format(" and {} more", words.size() - at_most);
  return s;
}

TNodeWords SelectNodeWords(TIndexHandler& index, const TNodeWordSelection& sel) {
  TNodeWords out;
  const auto& types = index.AllTypes();
  // An empty stop set counts as none, so no lookup is made per type.
  const bool stop = sel.stop_words != nullptr && !sel.stop_words->Empty();
  std::unordered_set<std::u16string> chosen;
  if (sel.process_selection != 0) chosen.insert(sel.items_to_process.begin(), sel.items_to_process.end());
  if (index.ByLemma()) {
    // A form named stands for its head word.
    for (const auto& w : sel.items_to_process) {
      const int64_t n = index.WordNumberFromWord(w);
      if (n >= 0) chosen.insert(types[index.HeadOf(static_cast<uint32_t>(n))].w);
    }
  }
  std::vector<bool> keep(types.size(), false);
  int32_t last_percent = -1;
  for (size_t n = 0; n < types.size(); ++n) {
    // Progress is sent only when the whole percentage changes, and Yield is called every 4096
    // types.
    const auto percent = static_cast<int32_t>(n * 100 / types.size());
    if (percent != last_percent) {
      last_percent = percent;
      index.Run().progress().ThisPercent(percent);
    }
    if ((n & 0xFFF) == 0) index.Run().Yield();
    if (index.Run().PanicState() > 0) {
      out.cancelled = true;
      break;
    }
    const auto type = static_cast<uint32_t>(n);
    if (!index.Loaded(type)) continue;
    const TIndexTypeRec& t = types[n];
    // By lemma a form is walked as part of its head word, never as a node word of its own.
    if (index.HeadOf(type) != type) continue;
    const int64_t freq = index.FreqOf(type);
    if (stop && sel.stop_words->Holds(t.w)) continue;
    if (sel.omit_hash && t.w.find(u'#') != std::u16string::npos) {
      // Keeps the number of the last '#' type skipped.
      out.hash_number = type;
      continue;
    }
    if (sel.process_selection != 0 && chosen.count(t.w) == 0) continue;
    if (freq < sel.min_freq) continue;
    // A word the user named is walked however frequent it is.
    if (sel.process_selection == 0 && AboveMaxPercent(freq, index.TotalTokensInIndex(), sel.max_percent)) {
      out.left_out_by_share.push_back(
          {type, t.w, freq, static_cast<double>(freq) * 100.0 / static_cast<double>(index.TotalTokensInIndex())});
      continue;
    }
    keep[n] = true;
  }
  if (out.cancelled) return out;
  // Most frequent first; the stable sort keeps type order among equal frequencies.
  std::stable_sort(out.left_out_by_share.begin(), out.left_out_by_share.end(),
                   [](const TFrequentWord& a, const TFrequentWord& b) { return a.freq > b.freq; });
  // Output follows the index's sorted order of words rather than type numbers; the size check
  // skips any number beyond the types walked.
  for (uint32_t type : index.SortedWords())
    if (type < keep.size() && keep[type]) out.types.push_back(type);
  return out;
}

}  // namespace orvel
