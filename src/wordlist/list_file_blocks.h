#pragma once
// Pieces of the list blocks that every list's block is made of (defined in list_file_blocks.cpp).
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ovm/base_list.h"
#include "platform/binary_stream.h"
#include "platform/errors.h"
#include "wordlist/list_file.h"
#include "wordlist/wordlist_entry.h"

namespace orvel::list_block {

// A word in the list's width: form 0x03, u32 byte count, the code units.
void PutUnits(ByteWriter& w, std::u16string_view s, bool utf16);
std::u16string GetUnits(ByteReader& r, bool utf16);
// The entry's private object (uint8 0, or 1 and the object).
void WritePrivate(ByteWriter& w, const TOVBaseListObject& e);
void ReadPrivate(ByteReader& r, TOVBaseListObject& e);
// The common list block: `save(i)` writes entry i and returns true, or false for an entry not
// saved. The byte after the width holds the number of `extra_columns` (0 for every list without
// them), their headings follow it, and each entry's data is then followed by as many float32.
template <typename Save>
void SaveCommonListBlock(ByteWriter& w, const TOVBaseDataClass& list, size_t count, size_t not_saved,
                         int32_t sort_variant, Save save, std::span<const std::u16string> extra_columns = {});
extern template void SaveCommonListBlock(ByteWriter&, const TOVBaseDataClass&, size_t, size_t, int32_t,
                                         std::function<bool(size_t)>, std::span<const std::u16string>);
// Reads the header, sort bytes, width and the extra-columns byte (its value in
// `extra_columns`; their headings are left for the caller, which knows whether it reads them).
TStoredListInfo ReadCommonListHead(ByteReader& r, TOVBaseDataClass& list, int32_t& sort_variant,
                                   uint8_t* extra_columns = nullptr);
// The headings of `n` extra columns (UTF-16 units blocks).
std::vector<std::u16string> ReadExtraColumnHeadings(ByteReader& r, uint8_t n);
// Most extra columns a list may hold.
inline constexpr uint8_t kMaxExtraColumns = 32;
// The joined mark after an entry: 0, or 1, the number of joined entries and each written by
// `write_one`; a joined entry that is not an `Entry` is an error with `wrong_kind` as message.
template <typename Entry, typename WriteOne>
void WriteJoinedEntries(ByteWriter& w, const TOVBaseListObject& e, const char* wrong_kind, WriteOne write_one) {
  if (e.JoinedCount() == 0) {
    w.Put<uint8_t>(0);
    return;
  }
  w.Put<uint8_t>(1);
  w.Put<int32_t>(static_cast<int32_t>(e.JoinedCount()));
  for (const auto& f : e.Joined()) {
    const auto* fe = dynamic_cast<const Entry*>(f.get());
    if (fe == nullptr) throw Error(wrong_kind);
    write_one(*fe);
  }
}
// A word-list entry as its list block holds it: its data, `extras` extra values (NaN for those it
// lacks), its private object and its joined entries.
void WriteWordListEntry(ByteWriter& w, const TWordlistEntry& e, bool utf16, size_t extras);
// Entries that follow, checked against the bytes left (each at least `min_bytes`).
size_t EntriesToRead(ByteReader& r, const TStoredListInfo& h, size_t min_bytes);
// Yields every 1024 entries; a stop request fails the read.
void CheckCancel(size_t i, const ByteReader& r);

}  // namespace orvel::list_block
