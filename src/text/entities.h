#pragma once
// HTML entities: the entity list (built-in entries plus the user's entity file) and the lookup
// the tag handler uses to replace entities in a chunk.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/tag_lists.h"

namespace orvel {

class TEntityRecList {
 public:
  TEntityRecList() { LoadUpDefaults(); }

  // Parses "&name; 38" or "&name;<tab>&" (the character itself); false when malformed.
  bool AddIfFormatOK(std::u16string_view entry);
  void Clear() { items_.clear(); }
  // The built-in entries: &gt; &lt; &ast; and the other entities every XML text may use
  // (&amp; &quot; &apos;) and &nbsp;.
  void LoadUpDefaults();
  // Adds the entries of a user entity file (UTF-16 with a byte-order mark or 8-bit text) in
  // front of those held, so they win. False when the file does not exist; throws FileError
  // naming the file when it exists but cannot be read.
  bool LoadedFromFile(const std::filesystem::path& filename);
  // The character of an entity as written ("&LT;" finds "&lt;"), without regard to ASCII case.
  std::optional<char32_t> Lookup(std::u16string_view human) const;

  const std::vector<TEntity_rec>& Items() const { return items_; }
  int32_t bad_lines = 0;

 private:
  std::vector<TEntity_rec> items_;
};

// The built-in entries and those of the user's entity file: `file`, or when empty
// html_entities.txt beside the default settings file, when it exists. Lists are kept by file,
// time of change and size, so a changed file is read again; a list once given never changes.
// Throws FileError naming a file that exists but cannot be read.
std::shared_ptr<const TEntityRecList> EntityListFor(const std::filesystem::path& file);

// Replaces entities in place: "&#65;", "&#x41;" (";" optional) and named entities closed by ";"
// found in `entities`. The text closes up behind each replacement; the freed units at the end
// become 0, so the length stays n. Returns the number replaced. `places`, when given (n + 1 byte
// offsets, one per unit and the end), moves with the text: a replacement stands where its entity
// began, and the freed units at the end stand at the end.
int32_t ReplaceEntitiesInPlace(char16_t* text, size_t n, const TEntityRecList& entities,
                               uint32_t* places = nullptr);

}  // namespace orvel
