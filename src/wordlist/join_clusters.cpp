#include "wordlist/join_clusters.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/runtime.h"
#include "shell/progress.h"

namespace orvel {

namespace {

// A run of word numbers, hashed as a whole.
struct SpanHash {
  size_t operator()(const std::vector<uint32_t>& v) const {
    uint64_t h = 0xcbf29ce484222325ull;
    for (uint32_t x : v) h = (h ^ x) * 0x100000001b3ull;
    return static_cast<size_t>(h ^ (h >> 29));
  }
};

}  // namespace

size_t JoinClusters(TOVWordList& list, bool small_to_large, RunContext& ctx) {
  ctx.progress().ClearBarsOnly();
  const size_t n = list.Count();
  std::vector<TOVBaseListObject*> entries(n);
  // Each entry as word numbers: clusters hold one another only word by word ("UPON THE" does not
  // hold "ON THE", "THE" does not hold "HE").
  std::unordered_map<std::u16string, uint32_t> numbers;
  std::vector<std::vector<uint32_t>> words(n);
  std::vector<char> usable(n);
  for (size_t i = 0; i < n; ++i) {
    entries[i] = &list.Entry(i);
    const std::u16string_view text = list.Entry(i).MainWordOnly();
    // One-character words are never the shorter side.
    usable[i] = text.size() > 1;
    size_t at = 0;
    while (at < text.size()) {
      size_t sp = text.find(u' ', at);
      if (sp == std::u16string_view::npos) sp = text.size();
      if (sp > at) {
        const auto [it, added] = numbers.try_emplace(std::u16string(text.substr(at, sp - at)),
                                                     static_cast<uint32_t>(numbers.size()));
        words[i].push_back(it->second);
      }
      at = sp + 1;
    }
  }
  // Entries by their whole run of words: every run inside a longer entry is looked up once, so
  // the work grows with the entries times the runs inside one (at most 78 for 12 words).
  std::unordered_map<std::vector<uint32_t>, std::vector<uint32_t>, SpanHash> by_words;
  for (size_t i = 0; i < n; ++i) {
    if (usable[i] && !words[i].empty()) by_words[words[i]].push_back(static_cast<uint32_t>(i));
  }
  // (shorter, longer): the shorter's words lie inside the longer's.
  std::vector<std::pair<uint32_t, uint32_t>> held;
  std::vector<uint32_t> run;
  for (size_t b = 0; b < n && ctx.PanicState() == 0; ++b) {
    if ((b & 1023) == 0) {
      ctx.Yield();
      ctx.progress().OverallPercent(static_cast<int32_t>(b * 100 / std::max<size_t>(n, 1)));
    }
    const auto& w = words[b];
    for (size_t from = 0; from < w.size(); ++from) {
      run.clear();
      for (size_t to = from; to < w.size(); ++to) {
        run.push_back(w[to]);
        const auto it = by_words.find(run);
        if (it == by_words.end()) continue;
        for (uint32_t a : it->second) {
          if (a != b) held.emplace_back(a, static_cast<uint32_t>(b));
        }
      }
    }
  }
  std::sort(held.begin(), held.end());
  held.erase(std::unique(held.begin(), held.end()), held.end());
  // Pairs in the order of the entries (the earlier first), each pair once: when each holds the
  // other (the same words), the earlier counts as the shorter.
  struct Pair {
    uint32_t first, second;  // first < second
    bool first_shorter;
  };
  std::vector<Pair> pairs_in_order;
  pairs_in_order.reserve(held.size());
  for (const auto& [a, b] : held) pairs_in_order.push_back({std::min(a, b), std::max(a, b), a < b});
  std::sort(pairs_in_order.begin(), pairs_in_order.end(), [](const Pair& x, const Pair& y) {
    if (x.first != y.first) return x.first < y.first;
    if (x.second != y.second) return x.second < y.second;
    return x.first_shorter > y.first_shorter;
  });
  std::vector<std::pair<TOVBaseListObject*, TOVBaseListObject*>> pairs;
  for (size_t k = 0; k < pairs_in_order.size(); ++k) {
    const Pair& p = pairs_in_order[k];
    if (k > 0 && pairs_in_order[k - 1].first == p.first && pairs_in_order[k - 1].second == p.second) continue;
    const size_t i = p.first, j = p.second;
    if (p.first_shorter) {
      pairs.emplace_back(small_to_large ? entries[j] : entries[i], small_to_large ? entries[i] : entries[j]);
    } else {
      pairs.emplace_back(small_to_large ? entries[i] : entries[j], small_to_large ? entries[j] : entries[i]);
    }
  }
  const size_t before = list.Count();
  list.JoinPairs(pairs);
  list.RecomputeTokens();
  ctx.progress().ClearBarsOnly();
  return before - list.Count();
}

}  // namespace orvel
