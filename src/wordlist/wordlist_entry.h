#pragma once
// One entry of a word list: a word type with its counts. Words are kept as UTF-16 code units;
// an 8-bit list keeps each byte as one unit (its text format says which).
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "ovm/base_list.h"

namespace orvel {

struct TWordlist_entry_rec {
  int32_t n_texts = 0;
  int32_t freq = 0;
  float dispersion = 0;  // 0 when the list has none
  std::u16string word;
  std::u16string prefix;  // empty when absent
  std::u16string suffix;
};

class TWordlistEntry : public TOVBaseListObject {
 public:
  TWordlistEntry() = default;
  explicit TWordlistEntry(TWordlist_entry_rec rec) : data_(std::move(rec)) {}

  const TWordlist_entry_rec& data() const { return data_; }

  std::u16string_view MainWordOnly() const override { return data_.word; }
  std::u16string_view MainWordPrefix() const override { return data_.prefix; }
  std::u16string_view MainWordSuffix() const override { return data_.suffix; }
  int32_t MainWordFrequency() const override { return data_.freq; }
  int32_t MainNTexts() const override { return data_.n_texts; }
  float GetDispersion() const override { return data_.dispersion; }
  void ZeroTheDataRec() override;

  // Prefix, word and suffix joined.
  std::u16string WordPlusAffixes() const;

  // Changing the word drops its cached sort key.
  void SetWord(std::u16string w);
  void SetPrefix(std::u16string p);
  void SetSuffix(std::u16string s);
  void SetFrequency(int32_t f) { data_.freq = f; }
  void SetNTexts(int32_t n) { data_.n_texts = n; }
  void SetDispersion(float d) { data_.dispersion = d; }
  // Parses a decimal integer into the frequency / number of texts; false (and the value left
  // unchanged) when the text is not a number.
  bool SetFrequencyFromText(std::u16string_view text);
  bool SetNTextsFromText(std::u16string_view text);

  // Values of the list's extra columns (as many as the list has; none when it has none).
  std::span<const float> Extra() const { return {extra_.get(), extra_count_}; }
  void SetExtra(std::span<const float> values);

  // Decodes 8-bit words (one byte per unit) from `codepage` into UTF-16.
  void ConvertEntryToUnicode(uint16_t codepage);

  // The collation key of the word, cached by the owning list.
  const std::string& CachedSortKey() const { return sort_key_; }
  bool HasSortKey() const { return has_key_; }
  void SetSortKey(std::string key) const {
    sort_key_ = std::move(key);
    has_key_ = true;
  }
  void DropSortKey() const {
    sort_key_.clear();
    has_key_ = false;
  }

 private:
  TWordlist_entry_rec data_;
  // Shared between copies: the values are set once, as the entry is made or read.
  std::shared_ptr<float[]> extra_;
  uint32_t extra_count_ = 0;
  mutable std::string sort_key_;
  mutable bool has_key_ = false;
};

}  // namespace orvel
