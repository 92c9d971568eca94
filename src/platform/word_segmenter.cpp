// Runs of unspaced scripts and their words, over ICU's script data and dictionary word breaker.
#include "platform/word_segmenter.h"

#include <algorithm>
#include <array>
#include <map>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/utext.h>

#include "platform/errors.h"
#include "platform/locale_internal.h"

namespace orvel {

// Surrogate units and values past U+10FFFF are refused before ICU is asked.
UnspacedClass UnspacedClassOf(char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return UnspacedClass::none;
  const auto cp = static_cast<UChar32>(c);
  const int8_t type = u_charType(cp);
  // Only letters without case, modifier letters, marks and letter numbers can belong to a run;
  // digits, punctuation and cased letters are none whatever their script.
  const bool letter_or_mark = type == U_OTHER_LETTER || type == U_MODIFIER_LETTER || type == U_NON_SPACING_MARK ||
                              type == U_COMBINING_SPACING_MARK || type == U_ENCLOSING_MARK ||
                              type == U_LETTER_NUMBER;
  if (!letter_or_mark) return UnspacedClass::none;
  UErrorCode err = U_ZERO_ERROR;
  const UScriptCode script = uscript_getScript(cp, &err);
  // A failed script lookup counts as none rather than stopping the caller.
  if (U_FAILURE(err)) return UnspacedClass::none;
  switch (script) {
    case USCRIPT_HAN:
    case USCRIPT_HIRAGANA:
    case USCRIPT_KATAKANA:
    case USCRIPT_KATAKANA_OR_HIRAGANA:
    case USCRIPT_THAI:
    case USCRIPT_LAO:
    case USCRIPT_KHMER:
    case USCRIPT_MYANMAR:
      return UnspacedClass::core;
    // Combining marks and shared signs such as the long-vowel mark (U+30FC) stay in a run.
    case USCRIPT_INHERITED:
    case USCRIPT_COMMON:
      return UnspacedClass::joins;
    default:
      return UnspacedClass::none;
  }
}

namespace {

// Entries below kFirstUnspacedUnit stay zero (none) without asking ICU; surrogate units get none
// from UnspacedClassOf's range check.
struct UnitTable {
  std::array<uint8_t, 65536> c{};
  UnitTable() {
    for (char32_t u = kFirstUnspacedUnit; u < 65536; ++u) c[u] = static_cast<uint8_t>(UnspacedClassOf(u));
  }
};

const UnitTable& Units() {
  // C++ builds a function-local static only once, even when several threads ask for it first at
  // the same time.
  static const UnitTable table;  // built once, on first use
  return table;
}

inline bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
inline bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

UnspacedClass UnspacedClassOfUnit(char16_t c) { return static_cast<UnspacedClass>(Units().c[c]); }

// One UText is opened again over each piece by CutsByDictionary and closed once here.
struct WordSegmenter::Impl {
  std::unique_ptr<icu::BreakIterator> breaker;
  UText text = UTEXT_INITIALIZER;
  ~Impl() { utext_close(&text); }
};

// A locale id that is empty becomes "root"; if no breaker can be made for the language, the root
// breaker is tried before anything is thrown.
WordSegmenter::WordSegmenter(uint32_t lcid) : impl_(std::make_unique<Impl>()) {
  const std::string id = locale_detail::LocaleOfLcid(lcid);
  UErrorCode err = U_ZERO_ERROR;
  impl_->breaker.reset(icu::BreakIterator::createWordInstance(icu::Locale(id.empty() ? "root" : id.c_str()), err));
  if (U_FAILURE(err) || !impl_->breaker) {
    err = U_ZERO_ERROR;
    impl_->breaker.reset(icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), err));
  }
  if (U_FAILURE(err) || !impl_->breaker)
    throw Error(std::string("the word breaker cannot be made: ") + u_errorName(err));
}

WordSegmenter::~WordSegmenter() = default;

// Empty words are skipped and duplicates dropped, so count_ is the number of distinct words. The
// stable sort puts longer words first within each first unit, so the first starts_with hit in
// Apply is the longest listed word there; words of equal length keep their given order.
UserWords::UserWords(const std::vector<std::u16string>& words) {
  for (const std::u16string& w : words) {
    if (w.empty()) continue;
    auto& list = by_first_[w.front()];
    if (std::find(list.begin(), list.end(), w) != list.end()) continue;
    list.push_back(w);
    ++count_;
  }
  for (auto& [first, list] : by_first_)
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
}

// Example: words "ab" and "abc", run "abcd", cuts {1, 2, 3}. At 0 "abc" wins, so kept is [0,3);
// "d" matches nothing. Cuts 1 and 2 fall inside and go, 3 stays; the end 3 is added and start 0 is
// not. Sort and unique then leave {3}.
void UserWords::Apply(std::u16string_view run, std::vector<uint32_t>& cuts) const {
  if (by_first_.empty()) return;
  std::vector<std::pair<uint32_t, uint32_t>> kept;  // [start, end) of each listed word found
  // After a hit the scan jumps past the word, so a listed word that overlaps an earlier kept one
  // is not taken.
  for (size_t i = 0; i < run.size();) {
    size_t length = 0;
    if (const auto it = by_first_.find(run[i]); it != by_first_.end()) {
      for (const std::u16string& w : it->second) {
        if (run.substr(i).starts_with(w)) {
          length = w.size();
          break;
        }
      }
    }
    if (length == 0) {
      ++i;
      continue;
    }
    kept.emplace_back(static_cast<uint32_t>(i), static_cast<uint32_t>(i + length));
    i += length;
  }
  if (kept.empty()) return;
  std::vector<uint32_t> mended;
  mended.reserve(cuts.size() + 2 * kept.size());
  size_t k = 0;
  for (const uint32_t c : cuts) {
    while (k < kept.size() && kept[k].second < c) ++k;
    // Only cuts strictly inside a word go; a cut at its start or end is kept.
    if (k < kept.size() && kept[k].first < c && c < kept[k].second) continue;  // inside a listed word
    mended.push_back(c);
  }
  for (const auto& [start, end] : kept) {
    // Ends at 0 or at run.size() are not added, because cuts lie strictly inside the run.
    if (start > 0) mended.push_back(start);
    if (end < run.size()) mended.push_back(end);
  }
  // The added ends can duplicate kept cuts or come out of order, hence the sort and unique.
  std::sort(mended.begin(), mended.end());
  mended.erase(std::unique(mended.begin(), mended.end()), mended.end());
  cuts = std::move(mended);
}

bool NeverBeginsAWord(char16_t c) {
  switch (c) {
    // Small hiragana and katakana, and the long-vowel mark.
    case u'ぁ': case u'ぃ': case u'ぅ': case u'ぇ': case u'ぉ': case u'っ': case u'ゃ': case u'ゅ':
    case u'ょ': case u'ゎ': case u'ゕ': case u'ゖ': case u'ァ': case u'ィ': case u'ゥ': case u'ェ':
    case u'ォ': case u'ッ': case u'ャ': case u'ュ': case u'ョ': case u'ヮ': case u'ヵ': case u'ヶ':
    case u'ー':
      return true;
    default:
      return false;
  }
}

// Only the cuts this call appends, from first_cut on, are filtered and mended; entries already in
// `cuts` stay as they are. User words are applied after the small-kana filter, so a listed word
// that begins with such a unit still gets its start cut.
void WordSegmenter::Cuts(std::u16string_view run, std::vector<uint32_t>& cuts, const UserWords* words) {
  const size_t first_cut = cuts.size();
  CutsByDictionary(run, cuts);
  // Cuts before a small kana are the dictionary's guesses at words it does not know: such a kana
  // always belongs to the sound before it.
  cuts.erase(std::remove_if(cuts.begin() + static_cast<std::ptrdiff_t>(first_cut), cuts.end(),
                            [&](uint32_t c) { return c < run.size() && NeverBeginsAWord(run[c]); }),
             cuts.end());
  if (words && !words->empty()) {
    // Apply replaces the vector it is given, so it works on a copy of this run's cuts, which are
    // then put back in place of the originals.
    std::vector<uint32_t> mine(cuts.begin() + static_cast<std::ptrdiff_t>(first_cut), cuts.end());
    words->Apply(run, mine);
    cuts.resize(first_cut);
    cuts.insert(cuts.end(), mine.begin(), mine.end());
  }
}

void WordSegmenter::CutsByDictionary(std::u16string_view run, std::vector<uint32_t>& cuts) {
  icu::BreakIterator& bi = *impl_->breaker;
  size_t from = 0;
  while (from < run.size()) {
    size_t end = std::min(run.size(), from + kPieceUnits);
    // The piece ends one unit earlier rather than splitting a surrogate pair, unless the piece
    // would then be empty.
    if (end < run.size() && end - from > 1 && IsHighSurrogate(run[end - 1])) --end;
    const size_t length = end - from;
    UErrorCode err = U_ZERO_ERROR;
    utext_openUChars(&impl_->text, run.data() + from, static_cast<int64_t>(length), &err);
    if (U_SUCCESS(err)) bi.setText(&impl_->text, err);
    if (U_FAILURE(err)) throw Error(std::string("the word breaker failed: ") + u_errorName(err));
    size_t last = 0;  // the last inner boundary of this piece
    bi.first();
    // A boundary at the piece's end is not taken: the piece end is not known to be a word end.
    for (int32_t b = bi.next(); b != icu::BreakIterator::DONE && static_cast<size_t>(b) < length; b = bi.next()) {
      const size_t at = from + static_cast<size_t>(b);
      // Position 0 of a later piece is the previous piece's last boundary, which is already in
      // `cuts`, so it is not pushed twice.
      if (b <= 0 || (IsLowSurrogate(run[at]) && IsHighSurrogate(run[at - 1]))) continue;
      cuts.push_back(static_cast<uint32_t>(at));
      last = static_cast<size_t>(b);
    }
    if (end == run.size()) break;
    // The piece's last word may go on in the next piece: read it again from its start. A piece
    // without a boundary inside is cut at its end, so every piece moves on.
    if (last == 0) {
      cuts.push_back(static_cast<uint32_t>(end));
      from = end;
    } else {
      from += last;
    }
  }
}

// Each thread has its own map, so segmenters are never shared. A returned reference lasts as long
// as the thread. If the constructor throws, a null entry stays, and the next call for that lcid
// tries again.
WordSegmenter& SegmenterFor(uint32_t lcid) {
  thread_local std::map<uint32_t, std::unique_ptr<WordSegmenter>> made;
  auto& s = made[lcid];
  if (!s) s = std::make_unique<WordSegmenter>(lcid);
  return *s;
}

}  // namespace orvel
