// Merging two detailed consistency lists: the lists of the second become columns after those of
// the first, the words of both one set of rows, and the relations those of all the lists.
#include <algorithm>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "compare/detailed_consistency.h"
#include "platform/errors.h"
#include "platform/locale.h"

namespace orvel {

namespace {

// Keeps the low ten bits of the locale id, the primary language in the Windows LCID layout, so two
// sublanguages of one language count as the same language.
constexpr uint32_t PrimaryLanguage(uint32_t lcid) { return lcid & 0x3FF; }

// Builds a row from the data d and carries over e's category, deleted, matched, tag number and
// colour marks; d is taken by value so the caller can widen its freqs before handing it in.
std::unique_ptr<TDetailedConsistencyEntry> CopyRow(const TDetailedConsistencyEntry& e,
                                                   TDetailedConsistency_rec_Jan2020 d) {
  auto row = std::make_unique<TDetailedConsistencyEntry>(std::move(d));
  row->category = e.category;
  row->deleted = e.deleted;
  row->matched = e.matched;
  row->tag_number = e.tag_number;
  row->colour = e.colour;
  return row;
}

// Why a comparison cannot be merged without getting counts wrong; empty when it can.
std::string WhyNotMergeable(const TDetailedConsistencyList& l) {
  // Either minimum above 1 means words under it were left out of the list, so a merged row could
  // lack counts that the other comparison would have supplied.
  if (l.settings.min_lists > 1 || l.settings.min_overall > 1) {
    return fmt::format(
        "a comparison made with a minimum of {} word lists and a total of {} a word left words out, so merged "
        "counts would be wrong: merge comparisons made with both minimums at 1",
        l.settings.min_lists, l.settings.min_overall);
  }
  // A lemmatised list rules the merge out at once; otherwise the loop stops at the first row with
  // joined forms. An empty list that is not lemmatised passes.
  bool joined = l.lemmatised;
  for (size_t i = 0; i < l.Count() && !joined; ++i) joined = l.Entry(i).JoinedCount() > 0;
  if (joined) {
    return "a comparison with lemma forms joined under its rows cannot be merged: merge comparisons made without a "
           "lemma list";
  }
  return {};
}

}  // namespace

// Recovers each compared list's name and total from the pair relations: list 0 from the first side
// of pair (0, 1), list j from the second side of pair (0, j). With n = 4 there must be exactly 6
// relations; fewer than 2 lists or any other count throws.
std::vector<std::pair<std::u16string, int32_t>> TDetailedConsistencyList::ListsCompared() const {
  const size_t n = NLists();
  if (n < 2 || relations.Count() != n * (n - 1) / 2) {
    throw Error(fmt::format("the comparison of {} lists does not hold the relations of each pair of them", n));
  }
  std::vector<std::pair<std::u16string, int32_t>> lists(n);
  const auto& first = relations.Entry(TDetailedConsistencyRelationsList::PairIndex(0, 1, n)).data;
  lists[0] = {first.file1_name, first.file1_Total};
  for (size_t j = 1; j < n; ++j) {
    const auto& d = relations.Entry(TDetailedConsistencyRelationsList::PairIndex(0, j, n)).data;
    lists[j] = {d.file2_name, d.file2_total};
  }
  // Every pair in its place: relations in another order would pair the wrong lists.
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = i + 1; j < n; ++j) {
      const auto& d = relations.Entry(TDetailedConsistencyRelationsList::PairIndex(i, j, n)).data;
      // Pair (i, j) must name list i first and list j second, as read off row 0 above; one
      // mismatch throws.
      if (d.file1_name != lists[i].first || d.file2_name != lists[j].first) {
        throw Error("the relations of the comparison are not in the order of its lists");
      }
    }
  }
  return lists;
}

// Every throw comes before the first change to a member, so a failed check leaves this list as it
// was. texts_apart says whether the two comparisons used different texts, and it only affects
// n_texts_checked.
void TDetailedConsistencyList::MergeWith(const TDetailedConsistencyList& other, bool texts_apart) {
  if (&other == this) throw Error("a comparison cannot be merged with itself");
  for (const TDetailedConsistencyList* l : {static_cast<const TDetailedConsistencyList*>(this), &other}) {
    if (const std::string why = WhyNotMergeable(*l); !why.empty()) throw Error(why);
  }
  if (settings.value_kind != other.settings.value_kind) {
    throw Error("one comparison holds frequencies and the other numbers of texts");
  }
  if (settings.min_individual != other.settings.min_individual) {
    throw Error(fmt::format("the comparisons took in list entries from different lowest frequencies ({} and {})",
                            settings.min_individual, other.settings.min_individual));
  }
  if (PrimaryLanguage(lcid) != PrimaryLanguage(other.lcid)) {
    throw Error(fmt::format("the comparisons are in different languages ({} and {})",
                            ToUtf8(LanguageForLcid(lcid).name), ToUtf8(LanguageForLcid(other.lcid).name)));
  }
  const auto mine = ListsCompared();
  const auto theirs = other.ListsCompared();
  // Columns 0 to n1-1 stay this comparison's lists and n1 to n-1 become the other's; 3 and 2 lists
  // give 5 columns, with the other's first list at column 3.
  const size_t n1 = mine.size(), n2 = theirs.size(), n = n1 + n2;
  if (n > kMaxConsistencyLists) {
    throw Error(fmt::format("{} lists are too many for one comparison (at most {})", n, kMaxConsistencyLists));
  }

  // Rows: this comparison's, widened by the other's columns; then the other's words.
  std::vector<std::unique_ptr<TDetailedConsistencyEntry>> rows;
  rows.reserve(entries_.size() + other.entries_.size());
  // Maps each word here to its row, so a word of the other found here fills that row's new columns
  // instead of making a second row; emplace keeps the first row of a repeated word.
  std::unordered_map<std::u16string, size_t> row_of;
  row_of.reserve(entries_.size());
  for (const auto& e : entries_) {
    TDetailedConsistency_rec_Jan2020 d = e->data;
    // The first resize drops any counts past this comparison's n1 lists; the second appends n2
    // zero columns for the other's lists.
    d.freqs.resize(n1, 0);
    d.freqs.resize(n, 0);
    row_of.emplace(d.word, rows.size());
    rows.push_back(CopyRow(*e, std::move(d)));
  }
  for (const auto& e : other.entries_) {
    const auto& od = e->data;
    const auto at = row_of.find(od.word);
    if (at != row_of.end()) {
      auto& d = rows[at->second]->data;
      // Only as many counts as the other has lists are copied, and a shorter freqs leaves the rest
      // at zero; lemma counts add up, capped at UINT32_MAX.
      for (size_t k = 0; k < n2 && k < od.freqs.size(); ++k) d.freqs[n1 + k] = od.freqs[k];
      d.lemma_count = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{d.lemma_count} + od.lemma_count, UINT32_MAX));
      continue;
    }
    // A word held only by the other gets zeros in this comparison's columns and its own counts
    // from column n1 on.
    TDetailedConsistency_rec_Jan2020 d = od;
    d.freqs.assign(n, 0);
    std::copy_n(od.freqs.begin(), std::min(n2, od.freqs.size()), d.freqs.begin() + static_cast<std::ptrdiff_t>(n1));
    rows.push_back(CopyRow(*e, std::move(d)));
  }

  // Lists holding each word, row totals checked, and the words a list here shares with one there.
  std::vector<int64_t> cross(n1 * n2, 0);
  // here and there collect, for each row, the columns of this and of the other comparison with a
  // count above zero; they are cleared per row so their capacity is reused.
  std::vector<size_t> here, there;
  for (auto& row : rows) {
    auto& d = row->data;
    here.clear();
    there.clear();
    uint64_t total = 0;
    for (size_t k = 0; k < n; ++k) {
      if (d.freqs[k] <= 0) continue;
      (k < n1 ? here : there).push_back(k);
      total += static_cast<uint64_t>(d.freqs[k]);
    }
    // The total only guards a row against overflow and is not stored.
    if (total > UINT32_MAX) {
      throw Error(fmt::format("the total of \"{}\" over all lists ({}) is too big for a list row", ToUtf8(d.word), total));
    }
    // The number of lists holding the word is recounted over all n columns.
    d.n_wlist_files = static_cast<uint32_t>(here.size() + there.size());
    // Each word in list a here and list b there adds one shared type at a*n2 + (b-n1); in a 2+2
    // merge, lists 1 and 3 land at 1*2+1 = 3.
    for (size_t a : here) {
      for (size_t b : there) ++cross[a * n2 + (b - n1)];
    }
  }
  std::vector<std::unique_ptr<TDetailedConsistencyRelationsEntry>> pairs;
  pairs.reserve(n * (n - 1) / 2);
  // Pairs are built in the (i, j) order PairIndex expects for n lists. A pair inside this
  // comparison is copied from its relations, a pair inside the other is copied from the other's
  // with indices shifted back by n1, and a mixed pair is computed.
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = i + 1; j < n; ++j) {
      TInterFileRelation rel;
      if (j < n1) {
        rel = relations.Entry(TDetailedConsistencyRelationsList::PairIndex(i, j, n1)).data;
      } else if (i >= n1) {
        rel = other.relations.Entry(TDetailedConsistencyRelationsList::PairIndex(i - n1, j - n1, n2)).data;
      } else {
        // A mixed pair takes the names and totals of both lists, and its Dice coefficient comes
        // from the shared types clamped to int32.
        const int64_t matches = cross[i * n2 + (j - n1)];
        rel.word_type_matches = static_cast<int32_t>(std::min<int64_t>(matches, INT32_MAX));
        std::tie(rel.file1_name, rel.file1_Total) = mine[i];
        std::tie(rel.file2_name, rel.file2_total) = theirs[j - n1];
        rel.relation = static_cast<float>(Dice_Coefficient(rel.word_type_matches, rel.file1_Total, rel.file2_total));
      }
      pairs.push_back(std::make_unique<TDetailedConsistencyRelationsEntry>(std::move(rel)));
    }
  }

  // Nothing can fail from here on.
  entries_ = std::move(rows);
  // The relations are rebuilt whole, and square_n records the new side of the square.
  relations.Clear();
  for (auto& p : pairs) relations.Add(std::move(p));
  relations.square_n = static_cast<int32_t>(n);
  // The value range is reset and then widened over every count of every row, padding zeros
  // included.
  smallest_value = INT32_MAX;
  largest_value = 0;
  for (const auto& e : entries_) {
    for (int32_t v : e->data.freqs) WidenValues(v);
  }
  // The other's running words follow this comparison's; resizing to n pads with zeros or cuts any
  // extra.
  list_running_words.insert(list_running_words.end(), other.list_running_words.begin(), other.list_running_words.end());
  list_running_words.resize(n, 0);
  // headings is cut to n1 first so that the other's headings start at column n1, then padded or
  // cut to n.
  headings.resize(n1);
  headings.insert(headings.end(), other.headings.begin(), other.headings.end());
  headings.resize(n);
  // The old column totals covered only n1 columns, so they are zeroed and marked as not computed.
  column_totals.assign(n, 0);
  has_column_totals = false;
  settings.n_lists = static_cast<int32_t>(n);
  // Counts stay counts of texts only if both sides had them and no text was used by both
  // comparisons.
  n_texts_checked = n_texts_checked && other.n_texts_checked && texts_apart;
  FinalUpdate(n);
  SortByColumn(dc_col::kWord, true);
  modified = true;
}

void TConsistencyHolderList::MergeDataSets(const T_WholeWordlistHolder& mine, const T_WholeWordlistHolder& theirs,
                                           THolderMainList& other) {
  // The other holder must also be a detailed consistency list; any other kind throws before
  // anything is read.
  auto* o = dynamic_cast<TConsistencyHolderList*>(&other);
  if (o == nullptr) throw Error("the other list is not a detailed consistency list");
  if (mine.WordlistSettings().case_sensitive != theirs.WordlistSettings().case_sensitive) {
    throw Error("one comparison keeps the case of words and the other does not");
  }
  // apart turns false at the first text of theirs whose full name is also among mine; names are
  // compared exactly.
  std::set<std::u16string> texts;
  for (size_t t = 0; t < mine.Stats().Count(); ++t) texts.insert(mine.Stats().FullName(t));
  bool apart = true;
  for (size_t t = 0; t < theirs.Stats().Count() && apart; ++t) apart = texts.count(theirs.Stats().FullName(t)) == 0;
  list->MergeWith(*o->list, apart);
}

}  // namespace orvel
