/*
 * Builds a word list's saved block without holding its entries in memory, using three spill
 * sorters in turn. Add turns each entry into an alphabetical key and a payload (two frequencies,
 * then the entry's saved bytes) and feeds them to the alphabetical sorter. Finish drains that
 * sorter in order. For each entry it feeds the payload, under the entry's number, to the numbered
 * sorter, and a frequency key to the frequency sorter, and it adds up the list total. SaveToStream
 * writes the frequency order, then the entries in numbered order, through the common list block.
 * The calls must go: Adds, Finish, then SaveToStream once. Each sorter is reset once it has been
 * drained.
 */
#include "wordlist/streamed_word_list.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include <fmt/format.h>

#include "platform/errors.h"
#include "platform/spill_records.h"
#include "wordlist/list_file_blocks.h"

namespace orvel {

namespace {

constexpr std::string_view kWhat = "a list written as it streams";

}  // namespace

// Fields are written in a fixed order that DecodeCompactEntry reads back in the same order. Word
// and category go through PutUnits, and the extra values are preceded by their count.
void EncodeCompactEntry(std::string& out, const TWordlistEntry& e) {
  const auto& d = e.data();
  spill::PutRaw<int32_t>(out, d.freq);
  spill::PutRaw<int32_t>(out, d.n_texts);
  spill::PutRaw<float>(out, d.dispersion);
  spill::PutUnits(out, e.category);
  const auto extra = e.Extra();
  spill::PutRaw<uint32_t>(out, static_cast<uint32_t>(extra.size()));
  // The extra values are appended as raw floats, in memory byte order, with no per-value framing.
  out.append(reinterpret_cast<const char*>(extra.data()), extra.size() * sizeof(float));
  spill::PutUnits(out, d.word);
}

std::unique_ptr<TWordlistEntry> DecodeCompactEntry(std::string_view in) {
  TWordlist_entry_rec rec;
  rec.freq = spill::TakeRaw<int32_t>(in, kWhat);
  rec.n_texts = spill::TakeRaw<int32_t>(in, kWhat);
  rec.dispersion = spill::TakeRaw<float>(in, kWhat);
  std::u16string category = spill::TakeUnits(in, kWhat);
  const auto n = spill::TakeRaw<uint32_t>(in, kWhat);
  // The stored count sets how many floats are taken. Each TakeRaw call is given kWhat for any
  // error it reports.
  std::vector<float> extra(n);
  for (auto& v : extra) v = spill::TakeRaw<float>(in, kWhat);
  rec.word = spill::TakeUnits(in, kWhat);
  auto e = std::make_unique<TWordlistEntry>(std::move(rec));
  e->category = std::move(category);
  // SetExtra is called only for a non-empty extra list.
  if (!extra.empty()) e->SetExtra(extra);
  return e;
}

TStreamedWordList::TStreamedWordList(std::unique_ptr<TOVWordList> shape, const std::filesystem::path& where,
                                     uint64_t budget)
    : shape_(std::move(shape)), collator_(shape_->Lcid(), shape_->CaseSensitive()), folder_(where) {
  // Only Unicode lists are accepted: keys come from the collator on the words' code units.
  if (!shape_->IsUnicode()) throw Error("internal: a streamed word list holds Unicode words only");
  // Each of the three sorters gets a third of the budget, at least 1 byte. For example, a budget
  // of 300 MiB gives 100 MiB each.
  const uint64_t each = std::max<uint64_t>(budget / 3, 1);
  alphabetical_ = std::make_unique<SpillSorter>(folder_, each, "list entries");
  numbered_ = std::make_unique<SpillSorter>(folder_, each, "list entries");
  by_frequency_ = std::make_unique<SpillSorter>(folder_, each, "frequency order");
}

TStreamedWordList::~TStreamedWordList() = default;

void TStreamedWordList::Add(const TWordlistEntry& e) {
  if (finished_) throw Error("internal: an entry added to a finished streamed list");
  const auto& d = e.data();
  if (!d.prefix.empty() || !d.suffix.empty()) throw Error("internal: a streamed word list holds no affixes");
  // The list's order: the word's sort key, then its code units (a word holds no 0, so the key
  // ends at the 0 put after it), then the order added (the sorter keeps it among equal keys).
  key_ = collator_.SortKey(d.word);
  // The 0 byte put after the key separates it from the code units that follow. A key that held a 0
  // byte itself could make two different words order wrongly.
  if (key_.find('\0') != std::string::npos) throw Error("internal: a sort key holds a 0 byte");
  key_.push_back('\0');
  for (char16_t c : d.word) spill::PutKey(key_, c, 2);
  // The payload: the frequency the frequency order goes by, the entry's share of the list's
  // total, then the entry's bytes.
  const bool with_joined = !shape_->headword_frequency_only && !shape_->based_on_clusters;
  payload_.clear();
  // The first number is the frequency the frequency order uses. Joined entries are added in except
  // in headword-only and cluster lists.
  spill::PutRaw<int64_t>(payload_, d.freq + (with_joined ? e.JoinedTotal() : 0));
  // The second number always includes the joined entries. Finish adds it to the list total.
  spill::PutRaw<int64_t>(payload_, d.freq + e.JoinedTotal());
  bytes_.clear();
  ByteWriter w(bytes_);
  list_block::WriteWordListEntry(w, e, true, shape_->extra_columns.size());
  payload_.append(reinterpret_cast<const char*>(bytes_.data()), bytes_.size());
  alphabetical_->Add(key_, payload_);
  // has_words becomes true once any entry with a non-empty word has been added.
  has_words_ = has_words_ || !d.word.empty();
}

void TStreamedWordList::Finish() {
  if (finished_) return;
  finished_ = true;
  alphabetical_->Finish();
  std::string_view key, payload;
  std::string number, order;
  while (alphabetical_->Next(key, payload)) {
    // Each payload must hold at least the two 8-byte numbers that Add put first.
    if (payload.size() < 16) throw Error("a spooled list entry is damaged");
    // The list file stores the count, and each entry number, as an int32, so numbering stops
    // before INT32_MAX.
    if (count_ >= static_cast<size_t>(INT32_MAX)) {
      throw Error(fmt::format("a list of more than {} entries is too long for a list file", INT32_MAX));
    }
    std::string_view head = payload;
    const auto freq = spill::TakeRaw<int64_t>(head, kWhat);
    sum_ += spill::TakeRaw<int64_t>(head, kWhat);
    number.clear();
    spill::PutKey(number, count_, 4);
    // Entry numbers follow alphabetical order, so the numbered sorter gives the entries back in
    // list order with the 16-byte frequency head removed.
    numbered_->Add(number, payload.substr(16));
    // Most frequent first; among equal frequencies the later entry first.
    order.clear();
    // Frequency key: INT64_MAX minus the frequency (negative counts as 0), so larger frequencies
    // sort first. For example, 10 gives a smaller key than 3.
    spill::PutKey(order, static_cast<uint64_t>(INT64_MAX - std::max<int64_t>(freq, 0)), 8);
    // Among equal frequencies, UINT32_MAX - number puts the later entry first. Entry 7 gets a
    // smaller key than entry 5.
    spill::PutKey(order, UINT32_MAX - count_, 4);
    by_frequency_->Add(order, {});
    ++count_;
  }
  // The alphabetical sorter has been drained, so it is dropped before the other two are finished.
  alphabetical_.reset();
  numbered_->Finish();
  by_frequency_->Finish();
}

void TStreamedWordList::SaveToStream(ByteWriter& w) {
  if (!finished_) Finish();
  if (saved_) throw Error("internal: a streamed word list is saved once");
  saved_ = true;
  TOVWordList& l = *shape_;
  // As TOVWordList::SaveToStream: flag byte, version, what the entries hold.
  w.Put<uint8_t>(0);
  // Raises the stored version to at least the word-list version, and to the extra-columns version
  // when extra columns exist.
  l.version = std::max(l.version, list_file::kWordListVersion);
  if (!l.extra_columns.empty()) l.version = std::max(l.version, list_file::kWordListExtraColumnsVersion);
  l.has_words = has_words_;
  l.has_affixes = false;
  // The count fits in int32 because Finish refuses lists of INT32_MAX or more entries.
  w.Put<int32_t>(static_cast<int32_t>(count_));
  std::string_view key, payload;
  size_t written = 0;
  while (by_frequency_->Next(key, payload)) {
    // Each frequency key is 8 bytes of frequency plus 4 bytes of entry number.
    if (key.size() != 12) throw Error("a spooled frequency order is damaged");
    // Entry number = UINT32_MAX minus the last 4 key bytes, which undoes the key made in Finish.
    // The frequency order is written as entry numbers, most frequent first.
    w.Put<int32_t>(static_cast<int32_t>(UINT32_MAX - spill::GetKey(key.data() + 8, 4)));
    ++written;
  }
  // Every numbered entry must appear exactly once in the frequency order.
  if (written != count_) throw Error("a spooled frequency order lost entries");
  by_frequency_.reset();
  list_block::SaveCommonListBlock(
      w, l, count_, 0, l.alpha_sort_variant,
      std::function<bool(size_t)>([&](size_t) {
        if (!numbered_->Next(key, payload)) throw Error("a spooled list lost entries");
        w.PutBytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(payload.data()), payload.size()));
        return true;
      }),
      std::span<const std::u16string>(l.extra_columns));
  numbered_.reset();
}

}  // namespace orvel
