/*
 * Applies lemma, stop and match lists to a list whose entries a derived class supplies through
 * virtual operations. Each check sorts the list alphabetically, then builds a TextIndex of entry
 * texts: upper-cased unless case-sensitive, and word part only when the holder's affix flag asks
 * for it. List patterns are run against that index through FindPatternIn. Lemma checking first
 * resolves chains of heads with FinalHeads, which throws on a cycle before the list is touched,
 * then joins forms under found heads or under new blank entries. Match checks snapshot the
 * deleted, matched and category marks so RecordUndo keeps only the entries that changed; Undo
 * restores them by entry address. CheckListsFromSettings runs the checks in the order lemma, stop,
 * match.
 */
#include "ovm/lemma_match_stop_list.h"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "ovm/stats_list.h"
#include "platform/errors.h"
#include "platform/locale.h"
#include "platform/runtime.h"
#include "shell/progress.h"

namespace orvel {

// Folded texts of the top entries and, for exact look-ups, the rows of each text.
struct TOVBaseLemmaMatchCapableList::TextIndex {
  // Records how the texts were folded, so patterns are folded the same way before comparison.
  bool case_sensitive = false;
  // Parallel to the rows: texts[i] is the folded text of Item(i) as it was when the index was
  // built.
  std::vector<std::u16string> texts;
  // Each folded text maps to all rows holding it, in ascending order, so entries that differ only
  // in case share one key when folding is on.
  std::unordered_map<std::u16string, std::vector<size_t>> rows;
};

// Only passes of at least 1024 steps report, once every 1024 steps; e.g. i = 2048 of n = 10000
// shows 20 percent, and the run is yielded to each time.
void TOVBaseLemmaMatchCapableList::ProgressEvery(size_t i, size_t n) const {
  if (run_ != nullptr && n >= 1024 && i % 1024 == 0) {
    run_->progress().ThisPercent(static_cast<int32_t>(i * 100 / n));
    run_->Yield();
  }
}

// Tags 1 to 4 map to the actions; 0 and every other tag give Mark.
TMatchAction TagToMatchAction(int tag) {
  switch (tag) {
    case 1: return TMatchAction::Delete;
    case 2: return TMatchAction::Keep;
    case 3: return TMatchAction::CopyToSet;
    case 4: return TMatchAction::UnmarkAll;
    default: return TMatchAction::Mark;
  }
}

// Names are compared exactly, so "Mark" or "DELETE" give nothing.
std::optional<TMatchAction> MatchActionFromName(std::string_view name) {
  if (name == "mark") return TMatchAction::Mark;
  if (name == "delete") return TMatchAction::Delete;
  if (name == "keep") return TMatchAction::Keep;
  if (name == "copy") return TMatchAction::CopyToSet;
  if (name == "unmark") return TMatchAction::UnmarkAll;
  return std::nullopt;
}

// The input is cut to kTypedUnits units first. Example: "cat, dog;;  bird " yields "cat", "dog"
// and "bird", and the empty piece between ";;" is dropped. Only spaces are trimmed.
std::vector<TSearchItem> SearchItemsFromTyped(std::u16string_view typed, bool case_sensitive) {
  std::vector<TSearchItem> items;
  typed = typed.substr(0, std::min(typed.size(), TMatchListSettings::kTypedUnits));
  while (!typed.empty()) {
    const size_t cut = typed.find_first_of(u",;");
    std::u16string_view w = typed.substr(0, cut);
    while (!w.empty() && w.front() == u' ') w.remove_prefix(1);
    while (!w.empty() && w.back() == u' ') w.remove_suffix(1);
    if (!w.empty()) items.push_back({std::u16string(w), case_sensitive ? TSearchItem::kCaseSensitive : uint8_t{0}});
    if (cut == std::u16string_view::npos) break;
    typed.remove_prefix(cut + 1);
  }
  return items;
}

// --- defaults of the derived operations ---

std::u16string TOVBaseLemmaMatchCapableList::ColumnText(size_t row, int column) const {
  // Column 8 is the set column, which holds the category. Any other column gives the full text
  // with affixes.
  if (column == 8) return Item(row).category;
  return ItemText(row, false);
}

// The set column receives the word part only, without affixes.
void TOVBaseLemmaMatchCapableList::MainWordCopiedToSetColumn(size_t i) { Item(i).category = ItemText(i, true); }

// --- helpers ---

std::u16string TOVBaseLemmaMatchCapableList::Folded(std::u16string_view s, bool case_sensitive) const {
  // Both index texts and pattern bodies pass through here, so a match depends on the two being
  // folded alike, using the list's own language.
  return case_sensitive ? std::u16string(s) : UpperCased(s, ListLcid());
}

// Row numbers in the index are those at the time of the call, so each check builds the index only
// after its sort.
TOVBaseLemmaMatchCapableList::TextIndex TOVBaseLemmaMatchCapableList::BuildIndex(bool case_sensitive,
                                                                                 bool word_part_only) const {
  TextIndex index;
  index.case_sensitive = case_sensitive;
  const size_t n = ItemCount();
  index.texts.reserve(n);
  index.rows.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    index.texts.push_back(Folded(ItemText(i, word_part_only), case_sensitive));
    // Rows are appended in ascending order of i, so each vector in rows stays sorted.
    index.rows[index.texts.back()].push_back(i);
  }
  return index;
}

// Exact patterns use a hash look-up on the folded body; other patterns scan every text with
// ListPatternFinds.
void TOVBaseLemmaMatchCapableList::FindPatternIn(const TextIndex& index, std::u16string_view pattern,
                                                 const std::function<void(size_t)>& act, bool skip_deleted) {
  const TListPatternParts parts = SplitListPattern(pattern);
  // The body is folded with the index's own case setting, not the caller's.
  const std::u16string body = Folded(parts.body, index.case_sensitive);
  if (parts.exact) {
    // Every entry equal under the comparison gets the action (a case-blind stop word removes
    // "the" and "The" alike from a list that keeps case).
    auto it = index.rows.find(body);
    if (it == index.rows.end()) return;
    for (size_t i : it->second) {
      if (skip_deleted && Item(i).deleted) continue;
      act(i);
    }
    return;
  }
  if (body.empty() && !parts.number_start) return;  // "*" alone would take everything: it takes nothing
  for (size_t i = 0; i < index.texts.size(); ++i) {
    if (skip_deleted && Item(i).deleted) continue;
    if (ListPatternFinds(parts, body, index.texts[i])) act(i);
  }
}

// A fresh index is built on every call, which costs a pass over the whole list.
void TOVBaseLemmaMatchCapableList::FindPattern(std::u16string_view pattern, bool case_sensitive, bool word_part_only,
                                               const std::function<void(size_t)>& act, bool skip_deleted) {
  FindPatternIn(BuildIndex(case_sensitive, word_part_only), pattern, act, skip_deleted);
}

// Records each row's entry address with its marks, in row order; RecordUndo compares row by row
// against this.
std::vector<TOVBaseLemmaMatchCapableList::Marks> TOVBaseLemmaMatchCapableList::SnapshotMarks() const {
  std::vector<Marks> marks;
  marks.reserve(ItemCount());
  for (size_t i = 0; i < ItemCount(); ++i) {
    const TOVBaseListObject& e = Item(i);
    marks.push_back({&e, e.deleted, e.matched, e.category});
  }
  return marks;
}

void TOVBaseLemmaMatchCapableList::RecordUndo(int kind, const std::vector<Marks>& before) {
  UndoRecord rec{kind, {}};
  // A row is compared only while it still holds the same entry. Rows beyond either length, or
  // holding a different entry, are passed over.
  for (size_t i = 0; i < before.size() && i < ItemCount(); ++i) {
    const TOVBaseListObject& e = Item(i);
    const Marks& m = before[i];
    if (m.entry != &e) continue;
    if (e.deleted != m.deleted || e.matched != m.matched || e.category != m.category) rec.before.push_back(m);
  }
  // A run that altered no mark adds no record, so Undo never spends a step on a no-op.
  if (!rec.before.empty()) undo_.push_back(std::move(rec));
}

bool TOVBaseLemmaMatchCapableList::Undo() {
  if (undo_.empty()) return false;
  UndoRecord rec = std::move(undo_.back());
  undo_.pop_back();
  // Rows may have moved since the record was made, so entries are found again by address; entries
  // no longer in the list are skipped.
  std::unordered_map<const TOVBaseListObject*, size_t> where;
  for (size_t i = 0; i < ItemCount(); ++i) where[&Item(i)] = i;
  for (const Marks& m : rec.before) {
    auto it = where.find(m.entry);
    if (it == where.end()) continue;
    TOVBaseListObject& e = Item(it->second);
    e.deleted = m.deleted;
    e.matched = m.matched;
    e.category = m.category;
  }
  return true;
}

void TOVBaseLemmaMatchCapableList::AdjustStopListWordLengths(const TOVBaseListObject& entry) {
  // Length is measured on the word part; e.g. "the" with frequency 7 adds 7 to lengths[3].
  const size_t len = ObjectText(entry, true).size();
  if (len <= static_cast<size_t>(kMaxCountedWordLength)) stop_results_.lengths[len] += entry.MainWordFrequency();
}

// --- lemmas ---

std::vector<std::u16string> TOVBaseLemmaMatchCapableList::FinalHeads(const TLemMatchStopRelHolder& holder,
                                                                     bool case_sensitive) const {
  // The head a form is listed under (the first line naming the form wins, as in joining).
  struct Link {
    std::u16string head;  // folded
    size_t pair;
  };
  // Maps each folded form to the first pair that lists it; try_emplace keeps that first pair over
  // any later one.
  std::unordered_map<std::u16string, Link> head_of;
  const size_t n = holder.GetLemmaVariantCount();
  std::vector<std::u16string> folded_heads(n);
  for (size_t k = 0; k < n; ++k) {
    const TLemmaPair& p = holder.GetLemmalistVariantWithHeadword(k);
    folded_heads[k] = Folded(p.head, case_sensitive);
    std::u16string form = Folded(p.variant, case_sensitive);
    // A pair whose variant folds to its own head makes no link, which would otherwise be a
    // one-step cycle.
    if (form != folded_heads[k]) head_of.try_emplace(std::move(form), Link{folded_heads[k], k});
  }
  // Caches every head met on a walk, so later pairs with the same head skip the walk.
  std::unordered_map<std::u16string, size_t> resolved;  // folded head -> pair giving the last head's spelling
  std::vector<std::u16string> finals(n);
  for (size_t k = 0; k < n; ++k) {
    auto known = resolved.find(folded_heads[k]);
    if (known == resolved.end()) {
      // Follow the head while it is itself listed as a form of another head.
      std::vector<std::u16string> path{folded_heads[k]};
      std::vector<size_t> via;
      size_t last = k;
      // Example: pairs (be, is) and (is, iss). For pair 1 the path is IS then BE and last becomes
      // pair 0, so "iss" ends under "be".
      for (auto it = head_of.find(path.back()); it != head_of.end(); it = head_of.find(path.back())) {
        via.push_back(it->second.pair);
        // Cycle example: pairs (a, b) and (b, a). From A the walk reaches B, then A again, giving
        // via = [1, 0] and the chain text "a -> b -> a".
        if (std::find(path.begin(), path.end(), it->second.head) != path.end()) {
          std::vector<size_t> lines;
          std::u16string chain;
          const size_t from = static_cast<size_t>(
              std::find(path.begin(), path.end(), it->second.head) - path.begin());
          for (size_t j = from; j < via.size(); ++j) {
            const TLemmaPair& p = holder.GetLemmalistVariantWithHeadword(via[j]);
            lines.push_back(p.line);
            chain += p.variant + u" -> ";
          }
          chain += holder.GetLemmalistVariantWithHeadword(via[from]).variant;
          std::sort(lines.begin(), lines.end());
          lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
          std::string where;
          for (size_t j = 0; j < lines.size(); ++j) {
            if (j > 0) where += j + 1 == lines.size() ? " and " : ", ";
            where += lines[j] > 0 ? std::to_string(lines[j]) : "?";
          }
          const std::string source = holder.LemmaSource().empty() ? std::string("lemma list")
                                                                  : "lemma list " + holder.LemmaSource();
          throw Error(fmt::format("{}: lines {} make a cycle ({}): no word can be the head of them all; "
                                  "the lemma list is not applied",
                                  source, where, ToUtf8(chain)));
        }
        path.push_back(it->second.head);
        last = it->second.pair;
      }
      // The last head is spelt as the pair that led to it writes it.
      for (const auto& step : path) resolved[step] = last;
      known = resolved.find(folded_heads[k]);
    }
    // The spelling is taken from the pair's unfolded head, not the folded key.
    finals[k] = holder.GetLemmalistVariantWithHeadword(known->second).head;
  }
  return finals;
}

int64_t TOVBaseLemmaMatchCapableList::CheckLemmas(const TLemMatchStopRelHolder& holder, int stage,
                                                  bool adjusting_frequencies_and_zapping, bool case_sensitive) {
  // Returns 0 without touching the list unless the stage is kAlways or equals byte 0 of the lemma
  // settings.
  if (stage != lemma_stage::kAlways && stage != SettingsByte(holder.lemma_list_settings, 0)) return 0;
  // A chain (a head listed as a form of another head) joins everything under its last head; a
  // cycle is refused before the list changes.
  const std::vector<std::u16string> final_heads = FinalHeads(holder, case_sensitive);
  if (run_ != nullptr) run_->progress().ThisPercent(0);
  // Cleared on every run, so TempLemmaAddList shows only the last run's missing heads.
  temp_lemma_add_.clear();
  DoAlphabeticalAscendingSort();
  lemma_variants_found_ = 0;
  if (!holder.LemmaListInUse()) return 0;

  const bool word_only = holder.GetLemmaMatchRelationStoplistCheckAffixes(lms_kind::kLemma);
  const TextIndex index = BuildIndex(case_sensitive, word_only);
  // A form once joined is hidden: it is found neither as a variant nor as a head again.
  std::unordered_set<const TOVBaseListObject*> hidden;
  // Returns the first row with the folded text that is not yet hidden. Several entries equal under
  // folding are thus taken one by one by successive pairs.
  auto find = [&](std::u16string_view text) -> TOVBaseListObject* {
    auto it = index.rows.find(Folded(text, case_sensitive));
    if (it == index.rows.end()) return nullptr;
    for (size_t i : it->second) {
      if (!hidden.contains(&Item(i))) return &Item(i);
    }
    return nullptr;
  };

  std::vector<std::pair<TOVBaseListObject*, TOVBaseListObject*>> joins;
  std::unordered_map<std::u16string, size_t> missing_heads;
  const size_t n = holder.GetLemmaVariantCount();
  for (size_t k = 0; k < n; ++k) {
    ProgressEvery(k, n);
    const TLemmaPair& pair = holder.GetLemmalistVariantWithHeadword(k);
    TOVBaseListObject* v = find(pair.variant);
    if (v == nullptr) continue;
    // A pair is counted once its variant is present, even when it is then skipped as its own head.
    ++lemma_variants_found_;
    const std::u16string& head = final_heads[k];
    TOVBaseListObject* h = find(head);
    if (h == v) continue;  // a head listed as its own form
    if (h != nullptr) {
      // Joins are collected and applied after the loop. JoinPairs takes forms out of the top list,
      // which would make the index's row numbers wrong during look-ups.
      joins.emplace_back(h, v);
      hidden.insert(v);
      continue;
    }
    // Missing heads are keyed by their folded text, so all variants of one missing head collect
    // under one entry, spelt as the first pair gives it.
    const std::u16string key = Folded(head, case_sensitive);
    auto [it, added] = missing_heads.try_emplace(key, temp_lemma_add_.size());
    if (added) temp_lemma_add_.push_back({head, {}});
    auto& variants = temp_lemma_add_[it->second].variants;
    if (std::find(variants.begin(), variants.end(), v) == variants.end()) variants.push_back(v);
  }
  JoinPairs(joins);

  // Head words not in the list become blank entries holding their variants.
  joins.clear();
  for (TTempLemmaAdd& add : temp_lemma_add_) {
    // A variant hidden by a later pair, because it joined a head that was found, drops out of the
    // pending blank entry.
    std::erase_if(add.variants, [&](const TOVBaseListObject* v) { return hidden.contains(v); });
    if (add.variants.empty()) continue;
    // Blank entries are added only after the first JoinPairs, because appending rows would disturb
    // the row numbers the first set of joins relied on.
    TOVBaseListObject& head = AddABlankEntryWithMainWord(add.head);
    for (TOVBaseListObject* v : add.variants) joins.emplace_back(&head, v);
  }
  JoinPairs(joins);

  // Blank heads were appended at the end, so the list is sorted again whenever anything was found.
  if (lemma_variants_found_ > 0) DoAlphabeticalAscendingSort();
  if (adjusting_frequencies_and_zapping) {
    for (size_t i = 0; i < ItemCount(); ++i) {
      const TOVBaseListObject& e = Item(i);
      // Only entries with joined forms change; their frequency becomes their own plus the total of
      // their joined forms.
      if (e.JoinedCount() > 0) SetItemFrequency(i, e.MainWordFrequency() + e.JoinedTotal());
    }
    Zap();
  }
  return lemma_variants_found_;
}

// --- stops ---

const TStopResults& TOVBaseLemmaMatchCapableList::CheckStops(const TLemMatchStopRelHolder& holder,
                                                             bool case_sensitive) {
  if (run_ != nullptr) run_->progress().ThisPercent(0);
  DoAlphabeticalAscendingSort();
  // Results are reset on each run, so StopResults describes the last run only.
  stop_results_ = {};
  if (!holder.StopListInUse()) return stop_results_;
  // One index serves every stop word. Stopping only sets the deleted flag, so the rows stay valid
  // until the Zap at the end.
  const TextIndex index =
      BuildIndex(case_sensitive, holder.GetLemmaMatchRelationStoplistCheckAffixes(lms_kind::kStop));
  const size_t n = holder.GetWordCount(lms_kind::kStop);
  for (size_t k = 0; k < n; ++k) {
    ProgressEvery(k, n);
    // Entries already stopped are passed over, so two patterns finding one word count it once.
    FindPatternIn(
        index, holder.GetStoplistWord(k),
        [&](size_t i) {
          TOVBaseListObject& e = Item(i);
          ++stop_results_.types;
          AdjustStopListWordLengths(e);
          // An entry with frequency 0 or below, such as a blank head, still counts one token.
          stop_results_.tokens += std::max<int64_t>(1, e.MainWordFrequency());
          e.deleted = true;
        },
        true);
  }
  // Stopped entries are removed only here, after every stop word has been tried.
  Zap();
  return stop_results_;
}

// --- matches ---

int64_t TOVBaseLemmaMatchCapableList::CheckMatches(const TLemMatchStopRelHolder& holder, bool case_sensitive,
                                                   const TMatchListSettings& settings, int action_tag) {
  // Kept so MatchSettings reports what the last run used.
  match_settings_ = settings;
  if (run_ != nullptr) run_->progress().ThisPercent(0);
  DoAlphabeticalAscendingSort();
  match_action_ = TagToMatchAction(action_tag);
  // Taken after the sort, so the snapshot's rows line up with the rows RecordUndo later compares.
  const std::vector<Marks> before = SnapshotMarks();
  items_matched_.clear();

  // Unmarking with the match list as source clears every entry's mark whatever the list holds, and
  // returns 0.
  if (match_action_ == TMatchAction::UnmarkAll && settings.word_source == 0) {
    for (size_t i = 0; i < ItemCount(); ++i) Item(i).matched = false;
    RecordUndo(kUndoMatches, before);
    return 0;
  }
  // Keeping only the matches: everything is deleted first, each match is then undeleted.
  if (match_action_ == TMatchAction::Keep) {
    for (size_t i = 0; i < ItemCount(); ++i) Item(i).deleted = true;
  }

  int64_t counted = 0;
  auto apply = [&](size_t i) {
    TOVBaseListObject& e = Item(i);
    switch (match_action_) {
      case TMatchAction::Mark: e.matched = true; break;
      case TMatchAction::Delete: e.deleted = true; break;
      case TMatchAction::Keep: e.deleted = false; break;
      case TMatchAction::CopyToSet: MainWordCopiedToSetColumn(i); break;
      case TMatchAction::UnmarkAll:
        // counted is returned only for UnmarkAll with typed words, where it is the number of
        // entries that had the mark.
        if (e.matched) ++counted;
        e.matched = false;
        break;
    }
  };

  if (settings.word_source == 0) {
    const TextIndex index =
        BuildIndex(case_sensitive, holder.GetLemmaMatchRelationStoplistCheckAffixes(lms_kind::kMatch));
    // Indexed by row, so an entry found by two patterns is acted on once.
    std::vector<bool> seen(ItemCount(), false);
    const size_t n = holder.GetWordCount(lms_kind::kMatch);
    for (size_t k = 0; k < n; ++k) {
      ProgressEvery(k, n);
      // An entry found by two patterns is affected and counted once.
      FindPatternIn(index, holder.GetMatchlistWord(k), [&](size_t i) {
        if (seen[i]) return;
        seen[i] = true;
        apply(i);
        items_matched_.push_back(i);
      }, false);
    }
    // Patterns find rows in their own order, so the result is sorted to ascending rows.
    std::sort(items_matched_.begin(), items_matched_.end());
    RecordUndo(kUndoMatches, before);
    return static_cast<int64_t>(items_matched_.size());
  }

  const std::vector<TSearchItem> items = SearchItemsFromTyped(settings.typed_words, case_sensitive);
  // Typed words search column 1 with deleted entries included; the rows come back ascending and
  // each appears once.
  items_matched_ = ItemsWhichMatch(items, true, 1);
  for (size_t i : items_matched_) apply(i);
  RecordUndo(kUndoMatches, before);
  if (match_action_ == TMatchAction::UnmarkAll) return counted;
  return static_cast<int64_t>(items_matched_.size());
}

namespace {

// The word-search engine: is `item` in `text` (a column text followed by one space)?
bool SearchTextHas(std::u16string_view text, const TSearchItem& item, uint32_t lcid) {
  // Case sensitivity comes from each item's option bit, not from the list.
  const bool cs = (item.options & TSearchItem::kCaseSensitive) != 0;
  const std::u16string folded_text = cs ? std::u16string(text) : UpperCased(text, lcid);
  const TListPatternParts parts = SplitListPattern(item.word);
  const std::u16string body = cs ? std::u16string(parts.body) : UpperCased(parts.body, lcid);
  if (parts.number_start) {
    std::u16string_view rest = folded_text;
    while (!rest.empty()) {
      const size_t sp = rest.find(u' ');
      if (Find_PosWordStr(body, rest.substr(0, sp), true, !parts.trail_star, true)) return true;
      if (sp == std::u16string_view::npos) break;
      rest.remove_prefix(sp + 1);
    }
    return false;
  }
  // An empty body without a number start finds nothing.
  if (body.empty()) return false;
  // Word boundaries are the spaces around the words; a star drops the boundary on its side.
  std::u16string hay = u" " + folded_text;
  std::u16string needle = (parts.lead_star ? u"" : u" ") + body + (parts.trail_star ? u"" : u" ");
  return hay.find(needle) != std::u16string::npos;
}

}  // namespace

std::vector<size_t> TOVBaseLemmaMatchCapableList::ItemsWhichMatch(std::span<const TSearchItem> items,
                                                                  bool include_deleted, int column) const {
  std::vector<size_t> rows;
  const size_t n = ItemCount();
  for (size_t i = 0; i < n; ++i) {
    ProgressEvery(i, n);
    if (!include_deleted && Item(i).deleted) continue;
    // The trailing space gives the last word a boundary for the needle's closing space.
    const std::u16string text = ColumnText(i, column) + u" ";
    for (const TSearchItem& item : items) {
      if (SearchTextHas(text, item, ListLcid())) {
        rows.push_back(i);
        break;
      }
    }
  }
  return rows;
}

std::vector<size_t> TOVBaseLemmaMatchCapableList::ItemsWhichMatchBreakdown(std::span<const TSearchItem> items,
                                                                           std::u16string_view must_match,
                                                                           int breakdown_column,
                                                                           int main_column) const {
  std::vector<size_t> rows;
  const size_t n = ItemCount();
  for (size_t i = 0; i < n; ++i) {
    ProgressEvery(i, n);
    // The breakdown column must equal must_match exactly, with no case folding; deleted rows are
    // not passed over here.
    if (ColumnText(i, breakdown_column) != must_match) continue;
    const std::u16string text = ColumnText(i, main_column) + u" ";
    for (const TSearchItem& item : items) {
      if (SearchTextHas(text, item, ListLcid())) {
        rows.push_back(i);
        break;
      }
    }
  }
  return rows;
}

// Lines follow row order and use the form "head -> form, form", with the head and forms written
// with their affixes.
std::vector<std::u16string> TOVBaseLemmaMatchCapableList::LemmaListFromThisList() const {
  std::vector<std::u16string> lines;
  for (size_t i = 0; i < ItemCount(); ++i) {
    const TOVBaseListObject& e = Item(i);
    if (e.JoinedCount() == 0) continue;
    std::u16string line = ItemText(i, false) + u" -> ";
    for (size_t k = 0; k < e.Joined().size(); ++k) {
      if (k > 0) line += u", ";
      line += ObjectText(*e.Joined()[k], false);
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

// --- the run's stage ---

bool CheckListsFromSettings(TOVBaseLemmaMatchCapableList& list, TOVStatsList* stats, const SettingsStore& store,
                            int lemma_stage, RunContext& run) {
  TLemMatchStopRelHolder holder;
  // Load problems are reported and the stage goes on; a list that failed to load is empty and so
  // not in use. A cycle Error from CheckLemmas is not caught here.
  for (const std::string& problem : holder.LoadFromSettings(store)) run.Report(problem);
  bool any = false;
  if (holder.LemmaListInUse()) {
    // Frequencies are not adjusted here; the lemma case flag is byte 1 of the lemma settings.
    list.CheckLemmas(holder, lemma_stage, false, SettingsByte(holder.lemma_list_settings, 1) != 0);
    any = true;
  }
  // The stop case flag also decides case for the match check below.
  const bool stop_case = SettingsByte(holder.stop_list_settings, 3) != 0;
  if (holder.StopListInUse()) {
    const TStopResults& r = list.CheckStops(holder, stop_case);
    if (stats != nullptr) stats->SetStopListInfo(r.types, r.tokens, r.lengths);
    any = true;
  }
  // Typed words, when given, are what matches (word source 1); otherwise the match list file.
  TMatchListSettings match;
  match.typed_words = store.values().match_words;
  // Typed words, when there are any, replace the match list file as the source.
  if (!match.typed_words.empty()) match.word_source = 1;
  if (match.word_source == 1 || holder.MatchListInUse()) {
    list.CheckMatches(holder, stop_case, match, store.values().match_action);
    // Deleting or keeping only the matches leaves a list without the deleted entries.
    const TMatchAction action = list.CurrentMatchAction();
    // CheckMatches only sets deleted flags; Zap removes those entries.
    if (action == TMatchAction::Delete || action == TMatchAction::Keep) list.Zap();
    any = true;
  }
  // AfterListChecks runs only when at least one list was applied.
  if (any) list.AfterListChecks();
  return any;
}

}  // namespace orvel
