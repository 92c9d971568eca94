#include "wordlist/plain_sort_keys.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/locale.h"
#include "wordlist/word_list.h"

namespace orvel {
namespace {

constexpr uint32_t kEnglishUK = 0x0809;
constexpr uint32_t kDanish = 0x0406;  // AA is one letter, after Z
constexpr uint32_t kCzech = 0x0405;   // CH is one letter, after H
constexpr uint32_t kHungarian = 0x040E;
constexpr uint32_t kTurkish = 0x041F;

// Words of ASCII letters and digits, and some that are not plain (an apostrophe, a hyphen, a
// letter with a mark, a word longer than the table keeps).
std::vector<std::u16string> SampleWords(size_t n, unsigned seed) {
  const std::u16string plain = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  const std::u16string other = u"'-\u00C9\u00E6\u0130\u0131 ";
  std::mt19937 rng(seed);
  std::vector<std::u16string> words;
  for (size_t i = 0; i < n; ++i) {
    const size_t len = 1 + rng() % (i % 50 == 0 ? 60 : 12);
    std::u16string w;
    for (size_t k = 0; k < len; ++k) w.push_back(plain[rng() % plain.size()]);
    if (i % 7 == 0) w[rng() % w.size()] = other[rng() % other.size()];
    words.push_back(std::move(w));
  }
  return words;
}

// Where the table makes a key it is the collator's key to the byte; where it cannot, it leaves
// the buffer as it was.
TEST(PlainSortKeys, SameBytesAsTheCollator) {
  struct Case {
    uint32_t lcid;
    bool case_sensitive;
    bool expect_usable;
  } cases[] = {
      {kEnglishUK, false, true},
      // Lower-case letters and digits weigh differently from capitals at this strength: the
      // table keeps the capitals.
      {kEnglishUK, true, true},
      // Contractions of two letters.
      {kDanish, false, false},
      {kCzech, false, false},
      {kHungarian, false, false},
      // Capital I weighs two bytes: left out of the table, the other letters kept.
      {kTurkish, false, true},
  };
  const auto words = SampleWords(4000, 7);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "lcid " << c.lcid << (c.case_sensitive ? " case-sensitive" : ""));
    Collator collator(c.lcid, c.case_sensitive);
    PlainSortKeys keys(collator);
    EXPECT_EQ(keys.usable(), c.expect_usable);
    size_t made = 0;
    for (const auto& w : words) {
      std::string out = "x";
      if (keys.Append(w, out)) {
        ++made;
        EXPECT_EQ(out, "x" + collator.SortKey(w)) << "word of " << w.size() << " units";
      } else {
        EXPECT_EQ(out, "x");
      }
    }
    if (c.expect_usable) EXPECT_GT(made, c.case_sensitive ? 0u : words.size() / 2);
    else EXPECT_EQ(made, 0u);
  }
}

// A list long enough to take its keys from the table sorts as the collator orders its words
// (ties in code units), plain and other words mixed.
TEST(PlainSortKeys, LongListSortsInCollatorOrder) {
  for (const bool case_sensitive : {false, true}) {
    SCOPED_TRACE(case_sensitive ? "case-sensitive" : "case ignored");
    auto words = SampleWords(20000, 11);
    std::sort(words.begin(), words.end());
    words.erase(std::unique(words.begin(), words.end()), words.end());
    TOVWordList list(list_type::kWordList, kEnglishUK, case_sensitive);
    list.SetUnicode();
    std::vector<TWordListRow> rows;
    // Rows in a scrambled order, so that the sort has work to do.
    std::mt19937 rng(3);
    auto shuffled = words;
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    for (const auto& w : shuffled) rows.push_back({w, 1, 1, 0});
    list.AddRows(rows);
    list.DoASort();
    Collator collator(kEnglishUK, case_sensitive);
    std::vector<std::pair<std::string, std::u16string>> expected;
    for (const auto& w : words) expected.emplace_back(collator.SortKey(w), w);
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(list.Count(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      ASSERT_EQ(list.Entry(i).data().word, expected[i].second) << "at " << i;
    }
  }
}

}  // namespace
}  // namespace orvel
