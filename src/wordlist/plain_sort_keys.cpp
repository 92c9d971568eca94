#include "wordlist/plain_sort_keys.h"

#include "platform/locale.h"

namespace orvel {

namespace {
// The characters a plain word may hold. One whose key alone is not one primary byte followed by
// the tail the others share (a letter the language weighs as two, a case that adds weights of its
// own) is left out of the table: words that hold it go to the collator.
constexpr std::u16string_view kPlain = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr uint8_t kLevelSeparator = 0x01;
constexpr size_t kWordsEachLength = 8;
}  // namespace

PlainSortKeys::PlainSortKeys(const Collator& collator) {
  if (!Build(collator)) primary_.fill(0);
}

bool PlainSortKeys::Build(const Collator& collator) {
  std::u16string chars;
  std::string tail;
  for (char16_t c : kPlain) {
    const std::string key = collator.SortKey(std::u16string_view(&c, 1));
    const auto first = static_cast<uint8_t>(key.empty() ? 0 : key[0]);
    if (key.size() < 2 || first <= 2 || static_cast<uint8_t>(key[1]) != kLevelSeparator) continue;
    if (tail.empty()) tail = key.substr(1);
    else if (key.compare(1, std::string::npos, tail) != 0) continue;
    primary_[c] = first;
    chars.push_back(c);
  }
  if (chars.empty()) return false;
  // The tail of each length, from a word of the first character repeated.
  const char16_t a = chars.front();
  for (size_t n = 1; n <= kMaxLength; ++n) {
    const std::string key = collator.SortKey(std::u16string(n, a));
    if (key.size() <= n || key.find_first_not_of(static_cast<char>(primary_[a])) != n) return false;
    tails_[n] = key.substr(n);
  }
  // Every pair (a contraction of two characters shows here), then words of every length.
  usable_ = true;
  std::string made;
  const auto same = [&](std::u16string_view word) {
    made.clear();
    return Append(word, made) && made == collator.SortKey(word);
  };
  std::u16string word(2, u'\0');
  for (char16_t x : chars) {
    for (char16_t y : chars) {
      word[0] = x;
      word[1] = y;
      if (!same(word)) return usable_ = false;
    }
  }
  uint32_t state = 12345;
  for (size_t n = 3; n <= kMaxLength; ++n) {
    for (size_t k = 0; k < kWordsEachLength; ++k) {
      word.resize(n);
      for (auto& c : word) {
        state = state * 1103515245u + 12345u;
        c = chars[(state >> 16) % chars.size()];
      }
      if (!same(word)) return usable_ = false;
    }
  }
  return true;
}

}  // namespace orvel
