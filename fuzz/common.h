#pragma once
// What the fuzz targets share: a private folder for their input files, a run of the word-list
// tool as `orvel wordlist` makes it, and the rows as `orvel show` prints them.
#include <cstdint>
#include <filesystem>
#include <string>

#include "fuzz/targets.h"
#include "platform/errors.h"

namespace orvel {
class ExportSource;
class SettingsStore;
class TSharedChosenFilesClass;
class T_WholeWordlistHolder;
}  // namespace orvel

namespace orvel::fuzz {

// Once per process: counting stays on the caller's thread (the same path for every input) and
// messages and questions go nowhere.
void Setup();
// A folder of this process's own (inside the private temporary folder).
const std::filesystem::path& Folder();
// Writes `bytes` to `name` in Folder(), replacing the file; returns its path.
std::filesystem::path WriteInput(const std::string& name, Input bytes);
// The byte at `i`, or 0 past the end: targets take their choices from the first bytes.
inline uint8_t Byte(Input data, size_t i) { return i < data.size() ? data[i] : 0; }

// Runs `body`; a clean refusal (orvel::Error) is a pass, anything else goes on to the fuzzer.
template <typename F>
void Refusing(F&& body) {
  try {
    body();
  } catch (const Error&) {
  }
}

// Stops the program with `what` on stderr: a broken promise the sanitizers cannot see.
[[noreturn]] void Fail(const std::string& what);

// Makes a word list of `chosen` under `store` as `orvel wordlist` does, reads every row, saves
// it and reads the saved file back (our own file must always read back).
void MakeWordList(SettingsStore& store, TSharedChosenFilesClass& chosen);
// Reads every cell of the first `limit` rows, as `orvel show` prints them.
void ShowRows(const ExportSource& src, size_t limit);
// Every view of a holder's data, as `orvel show --view` prints them.
void ShowHolder(const T_WholeWordlistHolder& holder);
// Saves the holder's list and reads it back into a new holder.
void SaveAndReread(T_WholeWordlistHolder& holder, SettingsStore& store);

}  // namespace orvel::fuzz
