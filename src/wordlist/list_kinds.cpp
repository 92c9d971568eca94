#include "wordlist/list_kinds.h"

#include <algorithm>
#include <fstream>

#include <fmt/format.h>

#include "platform/binary_stream.h"
#include "platform/errors.h"
#include "text/check_signature.h"
#include "wordlist/holder.h"
#include "wordlist/list_file.h"

namespace orvel {

namespace {

// Function-local, so that registrations made while other files are initialised find it built.
std::vector<ListKind>& Registry() {
  static std::vector<ListKind> kinds{ListKind{list_type::kWordList, nullptr}};
  return kinds;
}

}  // namespace

void RegisterListKind(const ListKind& kind) {
  auto& kinds = Registry();
  const auto at = std::lower_bound(kinds.begin(), kinds.end(), kind.type,
                                   [](const ListKind& k, uint8_t type) { return k.type < type; });
  if (at != kinds.end() && at->type == kind.type) {
    *at = kind;
  } else {
    kinds.insert(at, kind);
  }
}

const ListKind* FindListKind(uint8_t type) {
  for (const ListKind& k : Registry()) {
    if (k.type == type) return &k;
  }
  return nullptr;
}

std::vector<ListKind> ListKinds() { return Registry(); }

std::optional<uint8_t> ListFileType(const std::filesystem::path& file) {
  try {
    // Only a regular file is looked into: opening a pipe would wait for a writer.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> bytes(TCheckSignature::kSize);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
      return std::nullopt;
    }
    ByteReader r(bytes, file.string());
    const TCheckSignature header = TCheckSignature::FromBytes(r);
    if (header.signature != kOrvelToolSignature) return std::nullopt;
    return DiskFileType(header);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void OpenListFile(const std::filesystem::path& file, T_WholeWordlistHolder& holder) {
  // A file whose header names no list type is read as it is: the holder's reading says what is
  // wrong with it (missing, too short, not ours, an unknown signature) in one FileError.
  if (const auto type = ListFileType(file)) {
    const ListKind* kind = FindListKind(*type);
    if (kind == nullptr) {
      throw FileError(file.string(), fmt::format("{} lists (list type {}) cannot be opened", ListTypeName(*type), *type));
    }
    if (kind->prepare != nullptr) kind->prepare(holder);
  }
  holder.ReadWholeFromFile(file);
}

}  // namespace orvel
