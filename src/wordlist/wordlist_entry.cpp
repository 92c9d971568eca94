/*
 * Implements the word-list entry's setters and conversions. Changing or decoding the word drops
 * its cached sort key, so the owning list must compute it again. Frequency and text counts can be
 * parsed from UTF-16 text by a local integer parser. Extra column values are copied into a fresh
 * shared array.
 */
#include "wordlist/wordlist_entry.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <memory>

#include "platform/locale.h"

namespace orvel {

namespace {

// Decimal integer (optional sign, surrounding blanks allowed); nullopt for anything else.
bool ParseInt32(std::u16string_view text, int32_t& out) {
  // Any unit above 0x7F rejects the text, so the narrowed copy holds ASCII only.
  std::string ascii;
  for (char16_t c : text) {
    if (c > 0x7F) return false;
    ascii.push_back(static_cast<char>(c));
  }
  size_t b = ascii.find_first_not_of(" \t");
  size_t e = ascii.find_last_not_of(" \t");
  if (b == std::string::npos) return false;
  ascii = ascii.substr(b, e - b + 1);
  const char* first = ascii.data();
  // A leading '+' is skipped because from_chars accepts only '-'.
  if (*first == '+') ++first;
  int64_t v = 0;
  auto [ptr, ec] = std::from_chars(first, ascii.data() + ascii.size(), v);
  if (ec != std::errc() || ptr != ascii.data() + ascii.size()) return false;
  // Parsing into int64 first lets "3000000000" fail here instead of wrapping; on any failure `out`
  // keeps its old value.
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return false;
  out = static_cast<int32_t>(v);
  return true;
}

}  // namespace

void TWordlistEntry::ZeroTheDataRec() {
  data_ = TWordlist_entry_rec{};
  DropSortKey();
}

std::u16string TWordlistEntry::WordPlusAffixes() const {
  std::u16string s;
  s.reserve(data_.prefix.size() + data_.word.size() + data_.suffix.size());
  s += data_.prefix;
  s += data_.word;
  s += data_.suffix;
  return s;
}

void TWordlistEntry::SetWord(std::u16string w) {
  data_.word = std::move(w);
  DropSortKey();
}

// Only word changes drop the sort key; affixes leave it in place.
void TWordlistEntry::SetPrefix(std::u16string p) { data_.prefix = std::move(p); }
void TWordlistEntry::SetSuffix(std::u16string s) { data_.suffix = std::move(s); }

bool TWordlistEntry::SetFrequencyFromText(std::u16string_view text) { return ParseInt32(text, data_.freq); }
bool TWordlistEntry::SetNTextsFromText(std::u16string_view text) { return ParseInt32(text, data_.n_texts); }

void TWordlistEntry::ConvertEntryToUnicode(uint16_t codepage) {
  data_.word = DecodeUnits8(data_.word, codepage);
  data_.prefix = DecodeUnits8(data_.prefix, codepage);
  data_.suffix = DecodeUnits8(data_.suffix, codepage);
  DropSortKey();
}

void TWordlistEntry::SetExtra(std::span<const float> values) {
  // An empty span clears the values; otherwise a new array is made, so copies still sharing the
  // old array keep their values.
  if (values.empty()) {
    extra_.reset();
    extra_count_ = 0;
    return;
  }
  extra_ = std::make_shared<float[]>(values.size());
  std::copy(values.begin(), values.end(), extra_.get());
  extra_count_ = static_cast<uint32_t>(values.size());
}

}  // namespace orvel
