#pragma once
// Scans over a chunk's characters and kinds eight at a time. Most passes over a chunk have work
// at a few places only (punctuation, digits, tag starts, non-ASCII letters); a block of eight
// with nothing to do is passed over with a few whole-register operations instead of eight
// branches. Written with the GCC/Clang vector extensions: SSE2 on x86-64, the same elsewhere.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace orvel::scan {

inline constexpr size_t kBlock = 8;
using Lanes = uint16_t __attribute__((vector_size(16)));  // eight 16-bit lanes

inline Lanes Splat(uint16_t x) { return Lanes{x, x, x, x, x, x, x, x}; }

// Eight kinds, or eight characters (8-bit ones widened to 16 bits, unsigned).
template <typename T>
inline Lanes Load(const T* p) {
  if constexpr (sizeof(T) == 2) {
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
  } else {
    static_assert(sizeof(T) == 1);
    using Bytes = uint8_t __attribute__((vector_size(8)));
    Bytes b;
    std::memcpy(&b, p, sizeof b);
    return __builtin_convertvector(b, Lanes);
  }
}

inline void Store(char16_t* p, Lanes v) { std::memcpy(p, &v, sizeof v); }

// The all-ones or all-zeros lanes of a comparison, as Lanes (to combine with other Lanes).
template <typename V>
inline Lanes Mask(V compared) {
  static_assert(sizeof(V) == sizeof(Lanes));
  Lanes v;
  std::memcpy(&v, &compared, sizeof v);
  return v;
}

// True when any lane is not zero.
template <typename V>
inline bool Any(V v) {
  static_assert(sizeof(V) == 16);
  uint64_t w[2];
  std::memcpy(w, &v, sizeof w);
  return (w[0] | w[1]) != 0;
}

// The index (0..7) of the first lane of `v` that is not zero; `v` must have one.
template <typename V>
inline size_t FirstLane(V v) {
  static_assert(sizeof(V) == 16);
  uint64_t w[2];
  std::memcpy(w, &v, sizeof w);
  return w[0] != 0 ? static_cast<size_t>(__builtin_ctzll(w[0]) >> 4)
                   : 4 + static_cast<size_t>(__builtin_ctzll(w[1]) >> 4);
}

// The first position in [from, n) where `one(i)` holds, or n. `block(i)` gives eight lanes for
// positions i .. i+7, not zero where `one` may hold (it may be not zero where `one` does not
// hold, never zero where it does). The first candidate lane is found without a branch per lane.
template <typename Block, typename One>
inline size_t NextWhere(size_t from, size_t n, Block&& block, One&& one) {
  size_t i = from;
  while (i + kBlock <= n) {
    const auto lanes = block(i);
    if (!Any(lanes)) {
      i += kBlock;
      continue;
    }
    i += FirstLane(lanes);
    if (one(i)) return i;
    ++i;
  }
  for (; i < n; ++i)
    if (one(i)) return i;
  return n;
}

// The first position in [from, n) whose kind has a bit of `mask`, or n.
inline size_t NextKindWith(const uint16_t* kinds, size_t from, size_t n, uint16_t mask) {
  const Lanes m = Splat(mask);
  return NextWhere(
      from, n, [&](size_t i) { return Load(kinds + i) & m; },
      [&](size_t i) { return (kinds[i] & mask) != 0; });
}

// The first position in [from, n) holding the character `c`, or n.
template <typename Ch>
inline size_t NextChar(const Ch* text, size_t from, size_t n, Ch c) {
  const auto code = static_cast<uint16_t>(static_cast<std::make_unsigned_t<Ch>>(c));
  const Lanes m = Splat(code);
  return NextWhere(
      from, n, [&](size_t i) { return Load(text + i) == m; }, [&](size_t i) { return text[i] == c; });
}

}  // namespace orvel::scan
