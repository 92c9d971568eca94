#pragma once
// The pieces of spilled records (src/platform/spill_sort.h): numbers in keys are big-endian, so
// the bytes compare as the numbers do; payload fields lie as in memory (the files never leave the
// run), read back with a check of the bytes left.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/errors.h"

namespace orvel::spill {

// Appends the low `bytes` bytes of `v`, the most significant first.
inline void PutKey(std::string& s, uint64_t v, int bytes = 8) {
  for (int k = bytes - 1; k >= 0; --k) s.push_back(static_cast<char>(v >> (8 * k)));
}
inline uint64_t GetKey(const char* p, int bytes = 8) {
  uint64_t v = 0;
  for (int k = 0; k < bytes; ++k) v = v << 8 | static_cast<unsigned char>(p[k]);
  return v;
}

template <typename T>
void PutRaw(std::string& s, T v) {
  s.append(reinterpret_cast<const char*>(&v), sizeof v);
}
// The value at `p` (the caller has checked the bytes are there).
template <typename T>
T GetRaw(const char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
// The value at the front of `in`, taken off it; too few bytes throw Error naming `what`.
template <typename T>
T TakeRaw(std::string_view& in, std::string_view what) {
  if (in.size() < sizeof(T)) throw Error(std::string(what) + ": a temporary record came back damaged");
  T v;
  std::memcpy(&v, in.data(), sizeof v);
  in.remove_prefix(sizeof v);
  return v;
}

// UTF-16 text: uint32 unit count, then the units.
inline void PutUnits(std::string& s, std::u16string_view t) {
  PutRaw<uint32_t>(s, static_cast<uint32_t>(t.size()));
  s.append(reinterpret_cast<const char*>(t.data()), t.size() * sizeof(char16_t));
}
inline std::u16string TakeUnits(std::string_view& in, std::string_view what) {
  const auto n = TakeRaw<uint32_t>(in, what);
  if (in.size() / sizeof(char16_t) < n) throw Error(std::string(what) + ": a temporary record came back damaged");
  std::u16string t(n, u'\0');
  std::memcpy(t.data(), in.data(), size_t{n} * sizeof(char16_t));
  in.remove_prefix(size_t{n} * sizeof(char16_t));
  return t;
}

}  // namespace orvel::spill
