#pragma once
// Pieces of the list blocks that every list's block is made of (defined in list_file_blocks.cpp).
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "ovm/base_list.h"
#include "platform/binary_stream.h"
#include "platform/errors.h"
#include "wordlist/list_file.h"

namespace orvel::list_block {

// A word in the list's width: form 0x03, u32 byte count, the code units.
void PutUnits(ByteWriter& w, std::u16string_view s, bool utf16);
std::u16string GetUnits(ByteReader& r, bool utf16);
// The entry's private object (uint8 0, or 1 and the object).
void WritePrivate(ByteWriter& w, const TOVBaseListObject& e);
void ReadPrivate(ByteReader& r, TOVBaseListObject& e);
// The common list block: `save(i)` writes entry i and returns true, or false for an entry not
// saved.
template <typename Save>
void SaveCommonListBlock(ByteWriter& w, const TOVBaseDataClass& list, size_t count, size_t not_saved,
                         int32_t sort_variant, Save save);
extern template void SaveCommonListBlock(ByteWriter&, const TOVBaseDataClass&, size_t, size_t, int32_t,
                                         std::function<bool(size_t)>);
TStoredListInfo ReadCommonListHead(ByteReader& r, TOVBaseDataClass& list, int32_t& sort_variant);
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
// Entries that follow, checked against the bytes left (each at least `min_bytes`).
size_t EntriesToRead(ByteReader& r, const TStoredListInfo& h, size_t min_bytes);
// Yields every 1024 entries; a stop request fails the read.
void CheckCancel(size_t i, const ByteReader& r);

}  // namespace orvel::list_block
