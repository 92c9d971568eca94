#pragma once
// The user's tag lists: tags to keep (with colours, descriptions, media and section switches),
// tags to exclude (a start tag, its end tag and everything between), tags to translate (a long
// form replaced by one character); their user files, and the list ("swap") files in our
// temporary folder that carry them from the settings to a run. Byte forms: docs/file-formats.md.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/binary_stream.h"

namespace orvel {

class SettingsStore;
class RunContext;

enum class TTag_OnOffUnique : uint8_t {
  unique_tag = 0,
  on_tag = 1,
  off_tag = 2,
  on_middle_and_off_again_tag = 3,
};

struct TAddedTagData {
  bool isTagForTagStringOnlyDisplay = false;  // byte 0
  std::array<uint8_t, 7> bools{};             // bytes 1-7
  std::array<uint8_t, 64> extras{};           // bytes 8-71
  bool operator==(const TAddedTagData&) const = default;
};

// Colours are Windows RGB values: 0x00BBGGRR.
inline constexpr int32_t kColourBlack = 0x000000;
inline constexpr int32_t kColourWhite = 0xFFFFFF;
inline constexpr int32_t kDefaultTagForeground = 0x800000;  // navy
inline constexpr int32_t kDefaultTagBackground = kColourWhite;

// One tag of a list. The first 84 bytes are stored as they stand (ToFixedBytes).
struct TStoredTagRec {
  static constexpr size_t kFixedSize = 84;
  static constexpr size_t kVersion0Size = 12;  // what a version-0 list file holds

  TTag_OnOffUnique tag_type = TTag_OnOffUnique::unique_tag;  // 0
  int16_t partner = -1;                                      // 1
  bool isMediaTag = false;                                   // 3
  int32_t foreground_colour = kDefaultTagForeground;         // 4
  int32_t background_colour = kDefaultTagBackground;         // 8
  TAddedTagData added;                                       // 12
  std::u16string tag;
  std::u16string description;  // "section" makes the tag a section tag

  void WriteFixed(ByteWriter& w) const;
  // Reads the fixed part: all 84 bytes, or only the first 12 for a version-0 file.
  static TStoredTagRec ReadFixed(ByteReader& r, int32_t version);
  bool operator==(const TStoredTagRec&) const = default;
};

struct TTranslateTagRec {
  char16_t short_form = 0;
  uint16_t short_C1 = 0;  // character-kind bits of short_form
  std::u16string long_form;
  bool operator==(const TTranslateTagRec&) const = default;
};

struct TEntity_rec {
  int32_t char_num = 0;
  int32_t len = 0;         // length of `human`
  std::u16string human;    // as written: "&", the name, ";"
};

// --- the wildcard notation of tags and select-within contexts ---
// In a tag as the user writes it, "*" stands for any run of characters and "#" for a run of one
// or more digits. TagWildcardConverted turns them into the codes below.
inline constexpr char16_t kWildDigits = 28;  // a run of one or more digits
inline constexpr char16_t kWildAny = 29;     // any run of characters (also none)
std::u16string TagWildcardConverted(std::u16string_view tag);
// True when `text` matches `pattern` (converted wildcards, other characters literal) entirely.
bool WildcardMatches(std::u16string_view pattern, std::u16string_view text);

// --- colours ---
// A colour name ("Dark Grey", "Cream", "navy") or "#RRGGBB" to a Windows RGB value; nothing when
// the name is not known.
std::optional<int32_t> NameToWebColour(std::u16string_view name);

// --- user files ---
// Splits a user file's text into trimmed, non-empty entries at line breaks and at commas; a
// comma after an odd number of double quotes so far does not split; ";" starts a comment to the
// end of its line. `quotes` counts the double quotes met.
std::vector<std::u16string> SplitUserFileEntries(std::u16string_view text, int32_t& quotes);
// The text of a user file in any encoding the format detector recognises (8-bit files in
// `codepage`). Nothing when the file does not exist or holds fewer than 2 bytes; throws
// FileError naming the file when it cannot be read.
std::optional<std::u16string> ReadUserTextFile(const std::filesystem::path& file, uint16_t codepage);

// A list of tags with its user file and its list file in our temporary folder.
class TBaseSwapList {
 public:
  TBaseSwapList(uint32_t anLCID, uint16_t aCodepage) : LCID(anLCID), Codepage(aCodepage) {}
  virtual ~TBaseSwapList() = default;

  virtual void Clear() = 0;
  // Parses one entry of a user file; a bad entry is counted and reported, never thrown.
  virtual void AddEntryText(std::u16string entry) = 0;
  virtual void ReadItem(ByteReader& r) = 0;
  virtual void SaveItem(ByteWriter& w, size_t index) const = 0;
  virtual std::filesystem::path TempFilename() const = 0;
  virtual size_t Count() const = 0;
  // False when the file does not exist (the list is then unchanged). Files of 0 or 1 byte add
  // nothing.
  virtual bool ReadFromUserSpecifiedFile(const std::filesystem::path& filename);

  // The list file: int32 minus the count, int32 version, then the items. Saving is atomic.
  bool SavedToTempfile() const;
  // Replaces the list with the list file's items; false (list empty) when the file is missing
  // or damaged (the damage is reported).
  bool LoadFromTempFile();
  std::vector<uint8_t> SaveToBytes() const;
  void LoadFromBytes(std::span<const uint8_t> bytes, const std::string& what);

  // Counts a bad entry; the first five in a file are reported with the list kind.
  void TryToFuss(std::u16string_view entry, std::string_view cause = {});

  int32_t fVersion = 1;
  int32_t quotes = 0;
  int32_t bad_lines = 0;
  uint16_t fWrong_Format_strs = 0;
  std::string CurrentTagType;
  uint32_t LCID = 0;
  uint16_t Codepage = 1252;
  bool errors_off = false;  // no questions (bad kept tags are then dropped)
  // Where problems go and who answers questions; without one, problems are kept (unsaid) and
  // questions get their default answer.
  RunContext* run = nullptr;
  std::vector<std::string> unsaid;
  void Say(std::string message) const;
  std::filesystem::path folder;  // where the list file lives; empty: our temporary folder

 protected:
  std::string file_being_read_;
};

class TTagsToKeepList : public TBaseSwapList {
 public:
  TTagsToKeepList(uint32_t anLCID = 0x0809, uint16_t aCodepage = 1252);
  void Clear() override { items.clear(); }
  void AddEntryText(std::u16string entry) override;
  void ReadItem(ByteReader& r) override;
  void SaveItem(ByteWriter& w, size_t index) const override;
  std::filesystem::path TempFilename() const override;
  size_t Count() const override { return items.size(); }
  bool ReadFromUserSpecifiedFile(const std::filesystem::path& filename) override;
  // Pairs start and end tags that differ only by "/", spaces and "*", and sets their types.
  void CheckTagPartners();
  // First index of an item equal in every field, or -1.
  int32_t IndexOf(const TStoredTagRec& tag) const;

  std::vector<TStoredTagRec> items;
};

class TTagsToDeleteList : public TBaseSwapList {
 public:
  TTagsToDeleteList(uint32_t anLCID = 0x0809, uint16_t aCodepage = 1252);
  void Clear() override { items.clear(); }
  void AddEntryText(std::u16string entry) override;
  void ReadItem(ByteReader& r) override;
  void SaveItem(ByteWriter& w, size_t index) const override;
  std::filesystem::path TempFilename() const override;
  size_t Count() const override { return items.size(); }
  int32_t IndexOf(const TStoredTagRec& tag) const;

  std::vector<TStoredTagRec> items;
};

class TTagsToTranslateList : public TBaseSwapList {
 public:
  TTagsToTranslateList(uint32_t anLCID = 0x0809, uint16_t aCodepage = 1252);
  void Clear() override { items.clear(); }
  void AddEntryText(std::u16string entry) override;
  void ReadItem(ByteReader& r) override;
  void SaveItem(ByteWriter& w, size_t index) const override;
  std::filesystem::path TempFilename() const override;
  size_t Count() const override { return items.size(); }
  int32_t IndexOf(const TTranslateTagRec& tag) const;

  std::vector<TTranslateTagRec> items;
};

// Reads the three user tag files the settings name, writes their list files into our temporary
// folder and sets the wanted counts (store.tags_wanted, ...) to the numbers of tags loaded. A
// list whose file is not named keeps the count already set. Bad entries are reported.
void PrepareTagListFiles(SettingsStore& store, RunContext* run = nullptr);
// PrepareTagListFiles, unless the same three files, unchanged (time and size), were prepared last.
void EnsureTagListFiles(SettingsStore& store, RunContext* run = nullptr);

}  // namespace orvel
