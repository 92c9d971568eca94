#pragma once
// Sort keys of plain words (ASCII letters and digits only) made without the collator, byte for
// byte the keys the collator makes.
//
// Most types of a large list are such words, and making their keys through the collator is most
// of the cost of sorting the list. Where the collator gives each of these characters a primary
// weight of one byte and no contractions, the key of a plain word is the primary bytes of its
// characters followed by a tail that depends on its length alone. The table of bytes and tails is
// taken from the collator itself and checked against it on every pair of characters and on words
// of every length kept; when any check fails the table is not used and every key comes from the
// collator, so the order is the collator's whatever the language and strength.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvel {

class Collator;

class PlainSortKeys {
 public:
  static constexpr size_t kMaxLength = 48;  // longer words go to the collator

  explicit PlainSortKeys(const Collator& collator);
  // The table passed its checks: Append may make keys.
  bool usable() const { return usable_; }
  // Appends the key of `word` to `out` and returns true when the word is plain and the table
  // usable; otherwise appends nothing and returns false.
  bool Append(std::u16string_view word, std::string& out) const {
    const size_t n = word.size();
    if (!usable_ || n == 0 || n > kMaxLength) return false;
    const size_t at = out.size();
    out.resize(at + n);
    char* to = out.data() + at;
    for (size_t i = 0; i < n; ++i) {
      const char16_t c = word[i];
      const uint8_t b = c < 128 ? primary_[c] : 0;
      if (b == 0) {
        out.resize(at);
        return false;
      }
      to[i] = static_cast<char>(b);
    }
    out += tails_[n];
    return true;
  }

 private:
  // Makes the table from the collator and checks it; false when a check fails.
  bool Build(const Collator& collator);

  bool usable_ = false;
  std::array<uint8_t, 128> primary_{};  // 0: not plain
  std::array<std::string, kMaxLength + 1> tails_;
};

}  // namespace orvel
