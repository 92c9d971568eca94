#pragma once
// The fuzz targets: one reader of outside bytes each. Every target takes any bytes, must never
// crash, hang or allocate without bound, and treats a clean orvel::Error as a pass. Each file
// defines its target; compiled with ORVEL_FUZZ_ENTRY it also becomes a libFuzzer program, and
// the replay test (tests/fuzz) feeds the kept inputs to the same functions.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace orvel::fuzz {

using Input = std::span<const uint8_t>;

void FuzzListFile(Input data);     // list files (.lst), read and shown
void FuzzTagList(Input data);      // user tag files (keep, exclude, translate) and a run over tags
void FuzzEntities(Input data);     // user entity files and entity replacement
void FuzzSettings(Input data);     // JSON settings files, then a run under them
void FuzzLemmaLists(Input data);   // lemma, stop and match lists applied to a list
void FuzzChosenList(Input data);   // @list files of paths
void FuzzZip(Input data);          // zip archives as text containers, every entry read
void FuzzText(Input data);         // a text read and counted under settings from its first bytes
void FuzzPlotData(Input data);     // moving-window plot-data files, read, saved and drawn
void FuzzIndexFiles(Input data);   // the files of an index read together, looked up, saved and reopened

struct Target {
  std::string_view name;  // folder name under tests/data/fuzz and build-fuzz/corpus
  void (*run)(Input);
};
inline constexpr Target kTargets[] = {
    {"list_file", FuzzListFile}, {"tag_list", FuzzTagList}, {"entities", FuzzEntities},
    {"settings", FuzzSettings},  {"lemma_lists", FuzzLemmaLists}, {"chosen_list", FuzzChosenList},
    {"zip", FuzzZip},            {"text", FuzzText},
    {"plot_data", FuzzPlotData}, {"index_files", FuzzIndexFiles},
};

}  // namespace orvel::fuzz

// Makes `fn` the libFuzzer entry point of a fuzz program.
#ifdef ORVEL_FUZZ_ENTRY
#define ORVEL_FUZZ_TARGET(fn)                                                  \
  extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {    \
    fn(orvel::fuzz::Input(data, size));                                        \
    return 0;                                                                  \
  }
#else
#define ORVEL_FUZZ_TARGET(fn)
#endif
