// TOVWordList's side of the lemma, stop and match lists, and the base list operations (joining,
// un-joining, reducing, merging two lists).
#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "platform/errors.h"
#include "platform/locale.h"
#include "wordlist/word_list.h"

namespace orvel {

namespace {

int32_t CheckedInt32(int64_t v, std::u16string_view word, const char* what) {
  // Both bounds are checked, since merged values are summed in 64 bits before narrowing.
  if (v > std::numeric_limits<int32_t>::max() || v < std::numeric_limits<int32_t>::min()) {
    throw Error(fmt::format("the {} of \"{}\" ({}) does not fit a list entry", what, ToUtf8(word), v));
  }
  return static_cast<int32_t>(v);
}

// True when `target` is `root` or lies among the forms joined (at any depth) under it.
bool Holds(const TOVBaseListObject& root, const TOVBaseListObject* target) {
  if (&root == target) return true;
  // The search goes as deep as forms are joined, one recursion level per join level.
  for (const auto& f : root.Joined()) {
    if (Holds(*f, target)) return true;
  }
  return false;
}

}  // namespace

void TOVWordList::DoAlphabeticalAscendingSort() {
  // The flag skips a sort the list already has; MergeWith clears it so the sort runs again after
  // new entries arrive.
  if (alpha_sorted_) return;
  SetSortAlphAscending();
  DoASort();
  alpha_sorted_ = true;
}

std::u16string TOVWordList::ObjectText(const TOVBaseListObject& entry, bool word_only) const {
  std::u16string s;
  if (word_only) {
    s = entry.MainWordOnly();
  } else {
    s = entry.MainWordPrefix();
    s += entry.MainWordOnly();
    s += entry.MainWordSuffix();
  }
  if (IsUnicode()) return s;
  // An 8-bit list stores code units in its code page and decodes them here to UTF-16.
  return DecodeUnits8(s, codepage_);
}

void TOVWordList::SetItemFrequency(size_t i, int64_t frequency) {
  TWordlistEntry& e = *entries_.at(i);
  const int32_t f = CheckedInt32(frequency, e.MainWordOnly(), "frequency");
  // Dispersion values are blanked only when the frequency actually changes.
  if (f != e.data().freq) BlankExtraValues(i);
  e.SetFrequency(f);
  modified = true;
}

void TOVWordList::BlankExtraValues(size_t i) {
  TWordlistEntry& e = *entries_.at(i);
  const auto old = e.Extra();
  // An entry with no values or only NaN is skipped, so extra_blanked_ counts only entries that
  // really lost values.
  if (old.empty() || std::all_of(old.begin(), old.end(), [](float v) { return std::isnan(v); })) return;
  const std::vector<float> blank(old.size(), std::numeric_limits<float>::quiet_NaN());
  e.SetExtra(blank);
  ++extra_blanked_;
}

bool TOVWordList::DropExtraColumns() {
  if (extra_columns.empty()) return false;
  auto drop = [](TOVBaseListObject& o) {
    // Only word entries carry extra values; other joined objects are left alone.
    if (auto* w = dynamic_cast<TWordlistEntry*>(&o)) w->SetExtra({});
  };
  for (auto& e : entries_) {
    drop(*e);
    // Joined forms are cleared one level deep, matching JoinPairs, which keeps every form directly
    // under its head.
    for (const auto& j : e->Joined()) drop(*j);
  }
  extra_dropped_.insert(extra_dropped_.end(), extra_columns.begin(), extra_columns.end());
  extra_columns.clear();
  modified = true;
  return true;
}

std::string TOVWordList::ExtraColumnsChangedNote() const {
  std::string out;
  if (!extra_dropped_.empty()) {
    std::string names;
    for (const auto& h : extra_dropped_) {
      const std::string n = ToUtf8(h);
      if (names.find(n) == std::string::npos) names += (names.empty() ? "" : ", ") + n;
    }
    out = fmt::format("The dispersion over texts ({}) was dropped in merging: the lists keep no counts per text to "
                      "compute it again; make one list of all the texts to have it",
                      names);
  }
  if (extra_blanked_ > 0) {
    // One blanked entry reads "1 entry was blanked: its frequencies changed".
    out += fmt::format("{}The dispersion over texts of {} {} blanked: {} frequencies changed and the counts per text "
                       "they would be computed from are not kept",
                       out.empty() ? "" : "; ", extra_blanked_, extra_blanked_ == 1 ? "entry was" : "entries were",
                       extra_blanked_ == 1 ? "its" : "their");
  }
  return out;
}

TOVBaseListObject& TOVWordList::AddABlankEntryWithMainWord(std::u16string_view word) {
  // A case-blind list stores words upper-cased, and an 8-bit list stores them in its code page, so
  // the new entry compares like the others.
  std::u16string w = case_sensitive_ ? std::u16string(word) : UpperCased(word, lcid_);
  if (!IsUnicode()) w = EncodeUnits8(w, codepage_);
  TWordlist_entry_rec rec;
  rec.word = std::move(w);
  Add(std::make_unique<TWordlistEntry>(std::move(rec)));
  modified = true;
  return *entries_.back();
}

void TOVWordList::JoinPairs(std::span<const std::pair<TOVBaseListObject*, TOVBaseListObject*>> head_form) {
  if (head_form.empty()) return;
  std::unordered_map<const TOVBaseListObject*, size_t> where;
  where.reserve(entries_.size());
  // Maps each top entry to its index so forms can be found without a search.
  for (size_t i = 0; i < entries_.size(); ++i) where[entries_[i].get()] = i;
  bool any = false;
  for (const auto& [head, form] : head_form) {
    if (head == nullptr || form == nullptr || head == form) continue;
    auto it = where.find(form);
    // A form moved out by an earlier pair leaves an empty slot and is skipped.
    if (it == where.end() || !entries_[it->second]) continue;  // no longer a top entry
    // Joining a head under one of its own forms would make a cycle.
    if (Holds(*form, head)) continue;                            // would put an entry under itself
    // A form that is itself a head passes its forms on: every form stays one level below its
    // last head, so the head's lemma total counts each of them.
    head->JoinFrom(*form);
    head->Join(std::move(entries_[it->second]));
    any = true;
  }
  if (!any) return;
  // Empty slots are erased only after all pairs, so the indices in the map stay valid during the
  // loop.
  std::erase_if(entries_, [](const auto& e) { return !e; });
  RefreshFrequencyOrder();
  lemmatised = true;
  modified = true;
  ClearUndo();
}

size_t TOVWordList::Zap() {
  const size_t before = entries_.size();
  // Here the deleted marks set by MergeEqualWords and DeleteAllTaggedWords take effect.
  std::erase_if(entries_, [](const auto& e) { return e->deleted; });
  const size_t removed = before - entries_.size();
  if (removed > 0) {
    RefreshFrequencyOrder();
    modified = true;
    ClearUndo();
  }
  return removed;
}

void TOVWordList::AfterListChecks() {
  RecomputeTokens();
  RefreshFrequencyOrder();
}

void TOVWordList::JoinFrom(size_t head, size_t from) {
  if (head >= entries_.size() || from >= entries_.size() || head == from) return;
  entries_[head]->JoinFrom(*entries_[from]);
  RefreshFrequencyOrder();
  modified = true;
}

void TOVWordList::UnJoin(size_t head, size_t k) {
  if (head >= entries_.size()) return;
  std::unique_ptr<TOVBaseListObject> f = entries_[head]->UnJoin(k);
  // An empty result means there was no form to take out.
  if (!f) return;
  auto* as_entry = dynamic_cast<TWordlistEntry*>(f.get());
  if (as_entry == nullptr) {  // not a word entry: it stays joined
    entries_[head]->Join(std::move(f));
    return;
  }
  f.release();
  Add(std::unique_ptr<TWordlistEntry>(as_entry));
  modified = true;
  ClearUndo();
  DoAlphabeticalAscendingSort();
}

void TOVWordList::UnJoinAll(size_t head) {
  if (head >= entries_.size()) return;
  TOVBaseListObject* h = entries_[head].get();
  while (h->JoinedCount() > 0) {
    // Forms are taken from the last to the first.
    std::unique_ptr<TOVBaseListObject> f = h->UnJoin(h->JoinedCount() - 1);
    auto* as_entry = dynamic_cast<TWordlistEntry*>(f.get());
    if (as_entry == nullptr) continue;  // not a word entry: dropped with its owner
    f.release();
    Add(std::unique_ptr<TWordlistEntry>(as_entry));
  }
  modified = true;
  ClearUndo();
  DoAlphabeticalAscendingSort();
}

void TOVWordList::ReduceTo(size_t n) {
  if (n >= entries_.size()) return;
  // Keeps the first n entries in the current order and drops the rest.
  entries_.resize(n);
  RefreshFrequencyOrder();
  modified = true;
  ClearUndo();
}

void TOVWordList::MergeWith(TOVWordList& another) {
  // Every refusal throws before either list is changed.
  auto refuse = [](const std::string& reason) { throw Error(reason); };
  if (&another == this) refuse("a list cannot be merged with itself");
  if (another.lcid_ != lcid_) {
    refuse(fmt::format("the lists are in different languages ({} and {})",
                              ToUtf8(LanguageForLcid(lcid_).name), ToUtf8(LanguageForLcid(another.lcid_).name)));
  }
  if (another.case_sensitive_ != case_sensitive_) {
    refuse("one list keeps the case of words and the other does not");
  }
  // Different widths (or 8-bit lists in different code pages) meet in UTF-16.
  if (IsUnicode() != another.IsUnicode() || (!IsUnicode() && codepage_ != another.codepage_)) {
    SetUnicode();
    another.SetUnicode();
  }

  // The running words of both (when either knows its own) stay the percentage denominator.
  const int64_t running = running_words_ > 0 || another.running_words_ > 0 ? TokenTotal() + another.TokenTotal() : 0;

  // Case-blind lists compare words without case.
  auto fold = [&](std::u16string_view s) { return case_sensitive_ ? std::u16string(s) : UpperCased(s, lcid_); };
  // Parts are separated by a NUL so "AB"+"C" and "A"+"BC" give different keys.
  auto key = [&](const TOVBaseListObject& e) {
    std::u16string k = fold(e.MainWordPrefix());
    k += u'\0';
    k += fold(e.MainWordOnly());
    k += u'\0';
    k += fold(e.MainWordSuffix());
    return k;
  };
  std::unordered_map<std::u16string, size_t> own;
  own.reserve(entries_.size());
  // try_emplace keeps the first index when this list holds the same key twice.
  for (size_t i = 0; i < entries_.size(); ++i) own.try_emplace(key(*entries_[i]), i);

  // Sums of the top entries are checked before anything changes.
  std::vector<int64_t> found(another.entries_.size(), -1);
  // This pass only checks the top-entry sums; both lists are still unchanged if it throws.
  for (size_t j = 0; j < another.entries_.size(); ++j) {
    auto it = own.find(key(*another.entries_[j]));
    if (it == own.end()) continue;
    found[j] = static_cast<int64_t>(it->second);
    const TWordlistEntry& a = *entries_[it->second];
    const TWordlistEntry& b = *another.entries_[j];
    CheckedInt32(int64_t{a.data().freq} + b.data().freq, a.MainWordOnly(), "merged frequency");
    CheckedInt32(int64_t{a.data().n_texts} + b.data().n_texts, a.MainWordOnly(), "merged number of texts");
  }

  // The dispersion over texts of either list no longer holds for the merged counts.
  if (!another.extra_columns.empty() || !extra_columns.empty()) {
    another.DropExtraColumns();
    DropExtraColumns();
    extra_dropped_.insert(extra_dropped_.end(), another.extra_dropped_.begin(), another.extra_dropped_.end());
  }

  // Adds a form's frequency and number of texts into the target; a target that is not a word entry
  // gets nothing.
  auto count_into = [&](TOVBaseListObject& target, const TOVBaseListObject& form) {
    auto* t = dynamic_cast<TWordlistEntry*>(&target);
    if (t == nullptr) return;
    t->SetFrequency(CheckedInt32(int64_t{t->data().freq} + form.MainWordFrequency(), t->MainWordOnly(),
                                 "merged frequency"));
    t->SetNTexts(CheckedInt32(int64_t{t->data().n_texts} + form.MainNTexts(), t->MainWordOnly(),
                              "merged number of texts"));
  };
  auto own_entry = [&](const TOVBaseListObject& form) -> TWordlistEntry* {
    auto it = own.find(key(form));
    return it == own.end() ? nullptr : entries_[it->second].get();
  };

  std::vector<std::unique_ptr<TWordlistEntry>> moving;
  for (size_t j = 0; j < another.entries_.size(); ++j) {
    std::unique_ptr<TWordlistEntry>& other = another.entries_[j];
    // A shared entry adds its counts here. Each of its forms is counted into an equal top entry of
    // this list, or into an equal form already joined here, or is joined here.
    if (found[j] >= 0) {
      TWordlistEntry& here = *entries_[static_cast<size_t>(found[j])];
      count_into(here, *other);
      for (auto& form : other->UnJoinAll()) {
        if (TWordlistEntry* equal = own_entry(*form); equal != nullptr && equal != &here) {
          count_into(*equal, *form);
          continue;
        }
        const std::u16string fk = key(*form);
        TOVBaseListObject* same_form = nullptr;
        for (const auto& g : here.Joined()) {
          if (key(*g) == fk) {
            same_form = g.get();
            break;
          }
        }
        if (same_form != nullptr) count_into(*same_form, *form);
        else here.Join(std::move(form));
      }
      continue;
    }
    // Not here yet: the entry moves over; each of its forms that is an entry here is counted there.
    std::vector<std::unique_ptr<TOVBaseListObject>> kept;
    for (auto& form : other->UnJoinAll()) {
      if (TWordlistEntry* equal = own_entry(*form); equal != nullptr) count_into(*equal, *form);
      else kept.push_back(std::move(form));
    }
    for (auto& form : kept) other->Join(std::move(form));
    if (other->JoinedCount() > 0) lemmatised = true;
    moving.push_back(std::move(other));
  }
  // All of another's entries have been moved or counted, so it is emptied.
  another.Clear();
  for (auto& e : moving) Add(std::move(e));
  if (another.lemmatised) lemmatised = true;
  modified = true;
  ClearUndo();
  // Cleared so the sort below really runs over the added entries.
  alpha_sorted_ = false;
  DoAlphabeticalAscendingSort();
  RecomputeTokens();
  // Set after recounting so the running words from both lists stay the percentage base.
  running_words_ = running;
  RefreshFrequencyOrder();
}

}  // namespace orvel
