/*
 * Turns an index into a word list and back. LoadedIndexData makes one entry per loaded type, then
 * joins each lemma group's forms under its head. CopyLemmasToIndex sends a list's groups to the
 * handler's extras, and SaveIndexWordList writes them with a Save. OpenAnIndexAndLoadWords opens
 * read-only, loads, sorts and applies the lemma and stop lists. CheckLemmasForConsistency recounts
 * each joined entry's texts from the index's token chains. Every reader needs LoadedTheFiles to
 * have returned true first.
 */
#include "index/index_wordlist.h"

#include <algorithm>
#include <cmath>
#include <set>

#include <fmt/format.h>

#include "ovm/lemma_match_stop_list.h"
#include "platform/errors.h"
#include "platform/locale.h"
#include "wordlist/holder.h"

namespace orvel {

bool LoadedIndexData(TOVWordList& list, const TIndexHandler& index) {
  list.SetUnicode();
  list.Reserve(list.Count() + static_cast<size_t>(index.Types()));
  // The pending lemma joins: an entry's place with the key of its group (its head's type number)
  // and whether it is the head.
  struct Pending {
    size_t entry;
    int64_t key;
    bool form;
  };
  std::vector<Pending> pending;
  for (const auto& t : index.AllTypes()) {
    if (!index.Loaded(t.word_type_num)) continue;
    // The place is taken before AddRow, so it is the index of the row about to be added; a
    // negative key means the type is in no group.
    if (const int64_t key = t.LemmaHead(); key >= 0) pending.push_back({list.Count(), key, t.LemmaIsForm()});
    // A list entry holds 32-bit counts: a bigger one is refused, as the word list of the texts
    // refuses it, rather than be shown cut to 2,147,483,647.
    if (t.freq > INT32_MAX || t.n_texts > INT32_MAX) {
      throw Error(fmt::format("the frequency of \"{}\" in the index ({}) does not fit a list entry", ToUtf8(t.w),
                              t.freq));
    }
    list.AddRow(TWordListRow{t.w, static_cast<int32_t>(t.freq), static_cast<int32_t>(t.n_texts), 0});
  }
  if (!pending.empty()) {
    // Each head takes every other pending entry of its key (each used once).
    std::stable_sort(pending.begin(), pending.end(), [](const Pending& a, const Pending& b) {
      // Within one key the head (form false) sorts before its forms, and stable_sort keeps the
      // forms in type order: keys 7 form, 7 head, 7 form become head, form, form.
      return a.key != b.key ? a.key < b.key : a.form < b.form;
    });
    std::vector<std::pair<TOVBaseListObject*, TOVBaseListObject*>> joins;
    for (size_t i = 0; i < pending.size();) {
      size_t j = i;
      while (j < pending.size() && pending[j].key == pending[i].key) ++j;
      // A head below the minimum load frequency is not listed: its forms stay apart.
      if (!pending[i].form) {
        // The head's entry is paired with each later entry of its run; every pair is joined in one
        // JoinPairs call after all groups are collected.
        for (size_t k = i + 1; k < j; ++k) joins.emplace_back(&list.Entry(pending[i].entry), &list.Entry(pending[k].entry));
      }
      i = j;
    }
    list.JoinPairs(joins);
  }
  list.RecomputeTokens();
  return true;
}

TLemmasCopied CopyLemmasToIndex(const TOVWordList& list, TIndexHandler& index) {
  TLemmasCopied out;
  // Clearing first makes the list's groups replace the index's own rather than add to them.
  index.ClearLemmaExtras();
  for (size_t i = 0; i < list.Count(); ++i) {
    const auto& e = list.Entry(i);
    if (e.JoinedCount() == 0) continue;
    const std::u16string head = list.ObjectText(e, true);
    // The group frequency is the head's own frequency plus its joined forms'; a head the index
    // lacks skips its forms as well.
    if (index.AddHeadWordToExtras(head, e.MainWordFrequency() + e.JoinedTotal()) < 0) {
      out.heads_not_in_index.push_back(head);
      continue;
    }
    ++out.groups;
    for (const auto& j : e.Joined()) {
      const std::u16string form = list.ObjectText(*j, true);
      if (index.AddVariantToExtras(form) < 0) {
        out.forms_not_taken.push_back(form);
      } else {
        ++out.forms;
      }
    }
  }
  return out;
}

std::optional<TOpenedIndex> OpenAnIndexAndLoadWords(const std::filesystem::path& name, const SettingsStore& store,
                                                    RunContext& run) {
  TOpenedIndex o;
  o.handler = std::make_unique<TIndexHandler>(name, TIndexFileOpeningMode::read, &store, &run);
  // Only "no index" gives nothing; a damaged file throws out of LoadedTheFiles.
  if (!o.handler->LoadedTheFiles()) return std::nullopt;
  const auto& text = o.handler->TextSettings();
  o.words = std::make_unique<TOVWordList>(list_kind::kIndex, text.lcid, store.GetWordlistSettings().case_sensitive);
  LoadedIndexData(*o.words, *o.handler);
  // The statistics count is clamped to fit the list's 32-bit text total.
  o.words->SetTextTotal(static_cast<int32_t>(std::min<size_t>(o.handler->Stats().Count(), INT32_MAX)));
  o.words->SetSortSettingsToDefault(true);
  o.words->DoASort();
  o.words->DoAnyFreqSorting();
  CheckListsFromSettings(*o.words, &o.handler->Stats(), store, lemma_stage::kMakingAList, o.handler->Run());
  return o;
}

TLemmasCopied SaveIndexWordList(TOpenedIndex& opened) {
  TLemmasCopied copied = CopyLemmasToIndex(*opened.words, *opened.handler);
  opened.handler->Save(opened.handler->Notes(), opened.handler->Headings());
  return copied;
}

TLemmaTextsCheck CheckLemmasForConsistency(TOVWordList& list, const std::filesystem::path& index_name,
                                           const SettingsStore* store) {
  TLemmaTextsCheck out;
  // No run context is given, so the handler reports to a quiet one of its own.
  TIndexHandler index(index_name, TIndexFileOpeningMode::read, store);
  if (!index.LoadedTheFiles()) return out;
  out.opened = true;
  for (size_t i = 0; i < list.Count(); ++i) {
    auto& e = list.Entry(i);
    if (e.JoinedCount() == 0) continue;
    ++out.entries;
    // Distinct text numbers: a head in texts 1 and 3 with a form in texts 3 and 4 gives 3. A word
    // the index lacks is listed as missing and adds no texts.
    std::set<int32_t> texts;
    auto add = [&](const TOVBaseListObject& o) {
      const std::u16string w = list.ObjectText(o, true);
      if (index.WordNumberFromWord(w) < 0) {
        out.missing.push_back(w);
        return;
      }
      for (const auto& c : index.ListOfAllContextsToAWord(w)) texts.insert(c.rec.file_number);
    };
    add(e);
    for (const auto& j : e.Joined()) add(*j);
    const auto after = static_cast<int32_t>(texts.size());
    if (after != e.MainNTexts()) out.changed.push_back({list.ObjectText(e, true), e.MainNTexts(), after});
    e.SetNTexts(after);
    e.SetDispersion(std::fabs(e.GetDispersion()));
  }
  // These flags are set even when no entry had joined forms.
  list.has_dispersion_data = true;
  list.n_texts_checked = true;
  list.modified = true;
  return out;
}

}  // namespace orvel
