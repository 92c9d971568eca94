/*
 * Writes and reads the fixed 57-byte signature block, made of four int32 fields, a length byte and
 * a 40-byte name area whose last byte also holds the mark.
 */
#include "text/check_signature.h"

#include <algorithm>

namespace orvel {

void TCheckSignature::ToBytes(ByteWriter& w) const {
  size_t start = w.size();
  w.Put<int32_t>(signature);
  w.Put<int32_t>(field4);
  w.Put<int32_t>(version);
  w.Put<int32_t>(field12);
  size_t n = std::min(name.size(), kNameChars);
  w.Put<uint8_t>(static_cast<uint8_t>(n));
  w.PutBytes({reinterpret_cast<const uint8_t*>(name.data()), n});
  w.PutZeros(kNameChars - n);
  if (mark != 0) {
    const uint8_t m[1] = {mark};
    // Offset 56 is the last byte of the name area, so a nonzero mark overwrites the 40th name
    // character; FromBytes reads mark from that same byte whether or not a mark was written.
    w.PatchBytes(start + kSize - 1, m);
  }
}

TCheckSignature TCheckSignature::FromBytes(ByteReader& r) {
  r.Need(kSize);
  TCheckSignature s;
  s.signature = r.Get<int32_t>();
  s.field4 = r.Get<int32_t>();
  s.version = r.Get<int32_t>();
  s.field12 = r.Get<int32_t>();
  size_t n = std::min<size_t>(r.Get<uint8_t>(), kNameChars);
  auto chars = r.GetBytes(kNameChars);
  s.name.assign(chars.begin(), chars.begin() + static_cast<std::ptrdiff_t>(n));
  s.mark = chars[kNameChars - 1];
  return s;
}

}  // namespace orvel
