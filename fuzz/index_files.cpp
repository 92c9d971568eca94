// Index files: the four files of an index (and its manifest) read together as every index
// command opens them, then looked up, saved and opened again; our own save must always open.
//
// The input is the files one after the other, each behind a little-endian uint32 length, in the
// order .tokens, .types, .stats, .markup, .manifest; a length of 0 leaves that file out, and a
// length past the end takes what is left.
#include <array>
#include <filesystem>
#include <string>

#include "fuzz/common.h"
#include "index/index_handler.h"
#include "platform/locale.h"

namespace orvel::fuzz {

namespace {

constexpr std::array<const char*, 5> kParts = {".tokens", ".types", ".stats", ".markup", ".manifest"};

// Writes the parts of `data` as the files of the index Folder()/ix; returns the base name.
std::filesystem::path WriteIndex(Input data) {
  const std::filesystem::path base = Folder() / "ix";
  size_t at = 0;
  for (const char* ext : kParts) {
    std::filesystem::path file = base;
    file += ext;
    std::error_code ec;
    std::filesystem::remove(file, ec);
    uint32_t n = 0;
    for (int k = 0; k < 4; ++k) n |= uint32_t{Byte(data, at + k)} << (8 * k);
    at = std::min(data.size(), at + 4);
    const size_t take = std::min<size_t>(n, data.size() - at);
    if (n > 0) WriteInput("ix" + std::string(ext), data.subspan(at, take));
    at += take;
  }
  return base;
}

// What the index commands ask of an open index.
void Query(TIndexHandler& index) {
  const auto& sorted = index.SortedWords();
  size_t asked = 0;
  for (uint32_t t : sorted) {
    if (++asked > 8) break;
    const auto word = index.WordFromWordType(t);
    if (!word) continue;
    static_cast<void>(index.ListOfAllContextsToAWord(*word));
    static_cast<void>(index.AllContextsOf(*word + u" " + *word));
  }
  if (index.LemmaGroups() > 0) {
    // By lemma: every form of each group, through the members and the heads the marks give.
    index.CountByLemma(true);
    asked = 0;
    for (uint32_t t : sorted) {
      if (++asked > 8) break;
      for (uint32_t m : index.LemmaGroupOf(t)) static_cast<void>(index.FreqOf(index.HeadOf(m)));
      if (const auto word = index.WordFromWordType(t)) static_cast<void>(index.AllContextsOf(*word));
    }
    index.CountByLemma(false);
  }
  const int64_t n = index.TotalTokensInIndex();
  for (int64_t i = 0; i < n && i < 64; ++i) static_cast<void>(index.IndexTokenRecFromN(i));
  const TTokenRecords records = index.TokenRecords();
  for (int64_t i = 0; i < records.size() && i < 64; ++i) static_cast<void>(records[i]);
  static_cast<void>(index.DetailsOfCurrentSettings(true));
}

}  // namespace

void FuzzIndexFiles(Input data) {
  Setup();
  const auto base = WriteIndex(data);
  Refusing([&] {
    TIndexHandler index(base, TIndexFileOpeningMode::read);
    if (!index.LoadedTheFiles()) return;
    Query(index);
    // A save of what was read (headings and notes) must give an index that opens again.
    index.Save(index.Notes(), index.Headings());
    TIndexHandler again(base, TIndexFileOpeningMode::read);
    try {
      if (!again.LoadedTheFiles()) Fail("an index saved after reading does not open");
    } catch (const Error& e) {
      Fail(std::string("an index saved after reading is refused: ") + e.what());
    }
    if (again.TotalTokensInIndex() != index.TotalTokensInIndex() || again.Types() != index.Types()) {
      Fail("an index saved after reading opens with other counts");
    }
    Query(again);
  });
}

}  // namespace orvel::fuzz

ORVEL_FUZZ_TARGET(orvel::fuzz::FuzzIndexFiles)
