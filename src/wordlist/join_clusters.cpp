#include "wordlist/join_clusters.h"

#include <string>
#include <utility>
#include <vector>

#include "platform/runtime.h"
#include "shell/progress.h"

namespace orvel {

size_t JoinClusters(TOVWordList& list, bool small_to_large) {
  Progress().ClearBarsOnly();
  SetPanicState(0);
  const size_t n = list.Count();
  std::vector<std::u16string> texts(n);
  std::vector<TOVBaseListObject*> entries(n);
  for (size_t i = 0; i < n; ++i) {
    entries[i] = &list.Entry(i);
    texts[i] = std::u16string(list.Entry(i).MainWordOnly()) + u' ';
  }
  // One-character words (two units with the space) are never the shorter side.
  auto usable = [&](size_t k) { return texts[k].size() > 2; };
  std::vector<std::pair<TOVBaseListObject*, TOVBaseListObject*>> pairs;
  for (size_t i = 0; i < n && PanicState() == 0; ++i) {
    if ((i & 63) == 0) {
      MyYieldProcess();
      Progress().OverallPercent(static_cast<int32_t>(i * 100 / n));
    }
    for (size_t j = i + 1; j < n; ++j) {
      if (usable(i) && texts[j].find(texts[i]) != std::u16string::npos) {
        pairs.emplace_back(small_to_large ? entries[j] : entries[i], small_to_large ? entries[i] : entries[j]);
      } else if (usable(j) && texts[i].find(texts[j]) != std::u16string::npos) {
        pairs.emplace_back(small_to_large ? entries[i] : entries[j], small_to_large ? entries[j] : entries[i]);
      }
    }
  }
  const size_t before = list.Count();
  list.JoinPairs(pairs);
  list.RecomputeTokens();
  Progress().ClearBarsOnly();
  return before - list.Count();
}

}  // namespace orvel
