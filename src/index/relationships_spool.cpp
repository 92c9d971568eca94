#include "index/relationships_spool.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "index/index_handler.h"
#include "index/relationships.h"
#include "platform/binary_stream.h"
#include "platform/errors.h"
#include "platform/locale.h"
#include "platform/spill_records.h"

namespace orvel {

namespace {

// A pair as spooled: everything the entry holds but its words, in the host's own layout (the
// records never leave this process).
struct SpooledPair {
  int64_t pair_texts;
  int64_t freq1;
  int64_t freq2;
  int64_t joint_freq;
  int64_t total_tokens;
  int32_t main_gap;
  int32_t window;
  uint32_t type1;
  uint32_t type2;
  std::array<float, kRelationshipStatCount> stats;
};

}  // namespace

TRelationshipsSpooledList::TRelationshipsSpooledList(const SpillSettings& spill, const std::filesystem::path& output)
    : spill_(spill), output_(output), header_(std::make_unique<TRelationshipsList>()) {}

TRelationshipsSpooledList::~TRelationshipsSpooledList() {
  sorter_.reset();  // its files go before their folder
  folder_.reset();
}

size_t TRelationshipsSpooledList::Runs() const { return sorter_ ? sorter_->Runs() : 0; }

void TRelationshipsSpooledList::Start(const TIndexHandler& index, std::u16string query_word) {
  if (index_ != nullptr) throw Error("a spooled relationships list is filled once");
  index_ = &index;
  query_word_ = std::move(query_word);
  folder_ = std::make_unique<SpillFolder>(spill_.FolderFor(output_));
  // Three eighths of the budget for the sort buffer, as much for the token map's pages: the
  // index's words and the computation's tables take the rest.
  const uint64_t budget = std::max<uint64_t>(spill_.memory_bytes / 8 * 3, 1);

  // The list sorts words by their collation keys (case ignored), and words whose keys are equal
  // by their units; a word's rank in that order stands for it in the pairs' keys. The words are
  // ranked through a sorter too, so that a large vocabulary's keys are never all held at once.
  const size_t types = index.AllTypes().size();
  ranks_.assign(types + 1, 0);
  {
    const TRelationshipsList& h = *header_;
    const Collator coll(h.lcid, false);
    SpillSorter words(*folder_, budget, "words of the relationships");
    std::string key;
    auto add = [&](const std::u16string& w, uint32_t number) {
      key = coll.SortKey(h.IsUnicode() ? std::u16string(w) : FromUtf8(h.WordText(w)));
      // Sort keys hold no 0 byte: one after the key makes a shorter key come first, as it does
      // when keys are compared whole.
      key.push_back('\0');
      for (char16_t u : w) {
        key.push_back(static_cast<char>(u >> 8));
        key.push_back(static_cast<char>(u & 0xFF));
      }
      char payload[4];
      std::memcpy(payload, &number, 4);
      words.Add(key, std::string_view(payload, 4));
    };
    for (size_t t = 0; t < types; ++t) add(index.AllTypes()[t].w, static_cast<uint32_t>(t));
    add(query_word_, static_cast<uint32_t>(types));
    words.Finish();
    std::string_view k, p;
    std::string last;
    uint32_t rank = 0;
    bool first = true;
    while (words.Next(k, p)) {
      if (!first && k != last) ++rank;
      first = false;
      last.assign(k);
      uint32_t number = 0;
      std::memcpy(&number, p.data(), 4);
      ranks_[number] = rank;
    }
  }
  sorter_ = std::make_unique<SpillSorter>(*folder_, budget, "relationships");
}

uint32_t TRelationshipsSpooledList::RankOf(uint32_t type) const {
  if (type == kQueryNodeType) return ranks_.back();
  const uint32_t t = type & index_file::kTypeMask;
  if (t + 1 >= ranks_.size()) throw Error(fmt::format("relationships: type number {} is not in the index", type));
  return ranks_[t];
}

const std::u16string& TRelationshipsSpooledList::WordOf(uint32_t type) const {
  if (type == kQueryNodeType) return query_word_;
  const uint32_t t = type & index_file::kTypeMask;
  if (t >= index_->AllTypes().size()) {
    throw Error(fmt::format("relationships: type number {} is not in the index", type));
  }
  return index_->AllTypes()[t].w;
}

void TRelationshipsSpooledList::Add(const TMutualInfo_recFeb2016& d) {
  if (!sorter_ || finished_) throw Error("relationships: a pair added outside the computation");
  // The in-memory list's order: word 1, then the larger joint frequency, then the larger
  // frequency of word 2, then word 2; equal keys keep the order they came in.
  std::string key;
  key.reserve(24);
  spill::PutKey(key, RankOf(d.type1), 4);
  spill::PutKey(key, ~static_cast<uint64_t>(std::max<int64_t>(d.joint_freq, 0)));
  spill::PutKey(key, ~static_cast<uint64_t>(std::max<int64_t>(d.freq2, 0)));
  spill::PutKey(key, RankOf(d.type2), 4);
  SpooledPair p{};
  p.pair_texts = d.pair_texts;
  p.freq1 = d.freq1;
  p.freq2 = d.freq2;
  p.joint_freq = d.joint_freq;
  p.total_tokens = d.total_tokens;
  p.main_gap = d.main_gap;
  p.window = d.window;
  p.type1 = d.type1;
  p.type2 = d.type2;
  p.stats = d.stats;
  sorter_->Add(key, std::string_view(reinterpret_cast<const char*>(&p), sizeof p));
  ++count_;
}

void TRelationshipsSpooledList::Finish() {
  if (finished_) return;
  finished_ = true;
  if (sorter_) sorter_->Finish();
  std::vector<uint32_t>().swap(ranks_);  // the keys are made: the ranks are not needed again
}

void TRelationshipsSpooledList::SaveToStream(ByteWriter& w) {
  if (saved_) throw Error("a spooled relationships list is written once");
  saved_ = true;
  Finish();
  TRelationshipEntry e{TMutualInfo_recFeb2016{}};
  header_->SaveEntriesToStream(w, count_, [&](size_t i) -> const TRelationshipEntry& {
    std::string_view k, p;
    if (!sorter_ || !sorter_->Next(k, p) || p.size() != sizeof(SpooledPair)) {
      throw Error(fmt::format("relationships: the spool gave out at entry {} of {}", i, count_));
    }
    SpooledPair s;
    std::memcpy(&s, p.data(), sizeof s);
    TMutualInfo_recFeb2016& d = e.data;
    d.pair_texts = s.pair_texts;
    d.freq1 = s.freq1;
    d.freq2 = s.freq2;
    d.joint_freq = s.joint_freq;
    d.total_tokens = s.total_tokens;
    d.main_gap = s.main_gap;
    d.window = s.window;
    d.type1 = s.type1;
    d.type2 = s.type2;
    d.stats = s.stats;
    d.word1 = WordOf(s.type1);
    d.word2 = WordOf(s.type2);
    return e;
  });
}

void TRelationshipsSpooledList::ReadFromStream(ByteReader& r) {
  throw FileError(r.what(), "a spooled relationships list is only written");
}

}  // namespace orvel
