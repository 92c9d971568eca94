#include "index/index_wordlist.h"

#include <cmath>
#include <set>

#include "ovm/lemma_match_stop_list.h"
#include "wordlist/holder.h"

namespace orvel {

bool LoadedIndexData(TOVWordList& list, const TIndexHandler& index) {
  list.SetUnicode();
  list.Reserve(list.Count() + static_cast<size_t>(index.Types()));
  for (const auto& t : index.AllTypes()) {
    if (!index.Loaded(t.word_type_num)) continue;
    list.AddRow(TWordListRow{t.w, static_cast<int32_t>(std::min<int64_t>(t.freq, INT32_MAX)),
                             static_cast<int32_t>(std::min<int64_t>(t.n_texts, INT32_MAX)), 0});
  }
  list.RecomputeTokens();
  return true;
}

std::optional<TOpenedIndex> OpenAnIndexAndLoadWords(const std::filesystem::path& name, const SettingsStore& store,
                                                    RunContext& run) {
  TOpenedIndex o;
  o.handler = std::make_unique<TIndexHandler>(name, TIndexFileOpeningMode::read, &store, &run);
  if (!o.handler->LoadedTheFiles()) return std::nullopt;
  const auto& text = o.handler->TextSettings();
  o.words = std::make_unique<TOVWordList>(list_kind::kIndex, text.lcid, store.GetWordlistSettings().case_sensitive);
  LoadedIndexData(*o.words, *o.handler);
  o.words->SetTextTotal(static_cast<int32_t>(std::min<size_t>(o.handler->Stats().Count(), INT32_MAX)));
  o.words->SetSortSettingsToDefault(true);
  o.words->DoASort();
  o.words->DoAnyFreqSorting();
  CheckListsFromSettings(*o.words, &o.handler->Stats(), store, lemma_stage::kMakingAList, o.handler->Run());
  return o;
}

bool CheckLemmasForConsistency(TOVWordList& list, const std::filesystem::path& index_name, const SettingsStore* store) {
  TIndexHandler index(index_name, TIndexFileOpeningMode::read, store);
  if (!index.LoadedTheFiles()) return false;
  for (size_t i = 0; i < list.Count(); ++i) {
    auto& e = list.Entry(i);
    if (e.JoinedCount() == 0) continue;
    std::set<int32_t> texts;
    auto add = [&](std::u16string_view w) {
      for (const auto& c : index.ListOfAllContextsToAWord(w)) texts.insert(c.rec.file_number);
    };
    add(e.MainWordOnly());
    for (const auto& j : e.Joined()) add(j->MainWordOnly());
    e.SetNTexts(static_cast<int32_t>(texts.size()));
    e.SetDispersion(std::fabs(e.GetDispersion()));
  }
  list.has_dispersion_data = true;
  return true;
}

}  // namespace orvel
