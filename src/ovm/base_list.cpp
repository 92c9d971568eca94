/*
 * Handles the forms joined under a list entry, the position matching behind stop, match and search
 * list patterns, and the base list's default sort stage. Joined forms are owned through unique_ptr
 * in an entry's private vector, so forms move between entries only through Join, UnJoin, UnJoinAll
 * and JoinFrom. A pattern is split by SplitListPattern, the caller folds its body, and
 * ListPatternFinds turns the parts into the anchors that Find_PosWordStr takes.
 */
#include "ovm/base_list.h"

#include <utility>

#include "platform/locale.h"

namespace orvel {

size_t TOVBaseListObject::MainWordLength() const {
  return MainWordPrefix().size() + MainWordOnly().size() + MainWordSuffix().size();
}

void TOVBaseListObject::Join(std::unique_ptr<TOVBaseListObject> form) {
  // A null form is dropped, so JoinedTotal can dereference every joined pointer.
  if (form) joined_.push_back(std::move(form));
}

std::vector<std::unique_ptr<TOVBaseListObject>> TOVBaseListObject::UnJoinAll() {
  // std::exchange returns the old vector and leaves joined_ empty, so the caller takes ownership
  // of every form at once.
  return std::exchange(joined_, {});
}

void TOVBaseListObject::JoinFrom(TOVBaseListObject& other) {
  if (&other == this) return;
  // The moved forms keep their order and go after this entry's own joined forms; `other` is left
  // with none.
  for (auto& f : other.UnJoinAll()) joined_.push_back(std::move(f));
}

std::unique_ptr<TOVBaseListObject> TOVBaseListObject::UnJoin(size_t k) {
  // An index out of range gives nullptr rather than throwing; erase keeps the rest in order, so
  // each later index drops by one.
  if (k >= joined_.size()) return nullptr;
  std::unique_ptr<TOVBaseListObject> f = std::move(joined_[k]);
  joined_.erase(joined_.begin() + static_cast<std::ptrdiff_t>(k));
  return f;
}

namespace {

bool IsNumberUnit(char16_t c) {
  // "#" counts as a digit because numbers in the text are replaced by it; other digit kinds are
  // judged by the platform's code-point kinds.
  if (c == u'#' || (c >= u'0' && c <= u'9')) return true;
  return (KindOfCodePoint(c) & kind::C1_DIGIT) != 0;
}

bool PositionMatch(std::u16string_view pattern, std::u16string_view text, bool at_start, bool at_end) {
  if (at_start && at_end) return text == pattern;
  if (at_start) return text.starts_with(pattern);
  if (at_end) return text.ends_with(pattern);
  return text.find(pattern) != std::u16string_view::npos;
}

}  // namespace

bool Find_PosWordStr(std::u16string_view pattern, std::u16string_view text, bool at_start, bool at_end,
                     bool number_start) {
  // Without a number start, an empty pattern finds nothing, although starts_with or find would
  // accept it.
  if (!number_start) return !pattern.empty() && PositionMatch(pattern, text, at_start, at_end);
  size_t run = 0;
  while (run < text.size() && IsNumberUnit(text[run])) ++run;
  // Every split of the digit run is tried: "#5" must find "155" as "15" + "5".
  for (size_t k = 1; k <= run; ++k) {
    // Pattern "5" anchored at both ends against "155": run is 3, k = 1 leaves "55" (no match), k =
    // 2 leaves "5" (match). A lone "#" has an empty body, so it matches only at k = run, which
    // means a text made wholly of digits.
    if (PositionMatch(pattern, text.substr(k), true, at_end)) return true;
  }
  return false;
}

TListPatternParts SplitListPattern(std::u16string_view p) {
  TListPatternParts parts;
  parts.lead_star = p.starts_with(u'*');
  // number_start is read from the pattern before the "*" is stripped, so "*#5" has no number start
  // and keeps "#5" as its body.
  parts.number_start = p.starts_with(u'#');
  if (parts.lead_star) p.remove_prefix(1);
  // Checked after the leading "*" is gone, so a lone "*" sets only lead_star and leaves an empty
  // body.
  parts.trail_star = !p.empty() && p.ends_with(u'*');
  if (parts.trail_star) p.remove_suffix(1);
  // The "#" is removed after the trailing "*", so "#5*" gives body "5" with both number_start and
  // trail_star.
  if (parts.number_start) p.remove_prefix(1);
  parts.exact = !parts.lead_star && !parts.trail_star && !parts.number_start;
  parts.body = p;
  return parts;
}

bool ListPatternFinds(const TListPatternParts& parts, std::u16string_view folded_body, std::u16string_view text) {
  // An exact pattern compares whole strings.
  if (parts.exact) return folded_body == text;
  if (folded_body.empty() && !parts.number_start) return false;
  // The anchors are the stars inverted: with no leading star the match is anchored at the start,
  // and with no trailing star at the end, so "ab*" becomes starts-with "ab".
  return Find_PosWordStr(folded_body, text, !parts.lead_star, !parts.trail_star, parts.number_start);
}

int64_t TOVBaseListObject::JoinedTotal() const {
  int64_t total = 0;
  // The total is summed in 64 bits, so many 32-bit frequencies cannot overflow it.
  for (const auto& f : joined_) total += f->MainWordFrequency();
  return total;
}

void TOVBaseDataClass::SetSortSettingsToDefault(bool /*clearing*/) {
  // Every stage is reset to kind -1 (unused) before stage 0 gets kind 0, column 1 and ascending;
  // the `clearing` flag is not read.
  stages_ = {};
  stages_[0] = TSortStage{0, 1, true};
}

}  // namespace orvel
