// The list kinds a list file can hold, and opening any list file through them.
// Each kind that the holder does not read by itself (its main list is another list) registers
// here, from its own folder, how to prepare a holder for it; `OpenListFile` reads the file's
// header, prepares the holder for the kind it names and reads the file. A new kind is added in one
// place: its own .cpp file (see docs/architecture.md, "where to add a list kind").
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace orvel {

class T_WholeWordlistHolder;

struct ListKind {
  uint8_t type = 0;  // the list type the file's header names (list_type)
  // Gives the holder the main list this kind reads into; nullptr when the holder reads the kind
  // itself (word lists, with their key-words block).
  void (*prepare)(T_WholeWordlistHolder& holder) = nullptr;
};

// Adds a kind (a second kind of the same type replaces the first). Kinds are registered by a
// `ListKindRegistration` object in the .cpp file that defines the kind's accessor on the holder
// (`RelationshipsListOf`, `ConsistencyListOf`), so any program that can use the list links the
// registration with it.
void RegisterListKind(const ListKind& kind);
struct ListKindRegistration {
  explicit ListKindRegistration(const ListKind& kind) { RegisterListKind(kind); }
};

// The registered kind of a list type, or nullptr.
const ListKind* FindListKind(uint8_t type);
// The registered kinds, in list-type order.
std::vector<ListKind> ListKinds();

// The list type named by the header of `file`, or nothing when it is not a readable file starting
// with the header of one of our list files (no throw).
std::optional<uint8_t> ListFileType(const std::filesystem::path& file);

// Reads the list file `file` of any registered kind into `holder`, prepared for that kind.
// Throws FileError naming the file when it is missing, damaged, not one of our list files, or of
// a kind no registered reader opens.
void OpenListFile(const std::filesystem::path& file, T_WholeWordlistHolder& holder);

}  // namespace orvel
