#pragma once
// The shared base of every list entry and every list: an entry knows its word, affixes, counts,
// flags, category and the forms joined under it; a list knows its type, its width and its sort
// stages. Derived lists own their entries and install the comparisons.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orvel {

// A numeric cell without a value; shown blank.
inline constexpr double kNoValue = -999999;

// List types stored in list files.
namespace list_type {
inline constexpr uint8_t kWordList = 0;
inline constexpr uint8_t kKeyWords = 1;
inline constexpr uint8_t kConsistencyRelations = 3;
inline constexpr uint8_t kConsistency = 4;
inline constexpr uint8_t kFileNames = 17;
inline constexpr uint8_t kStatistics = 19;
inline constexpr uint8_t kIndexWordList = 23;
inline constexpr uint8_t kRelationships = 28;
}  // namespace list_type

// Text format code of a list's strings: 4 is UTF-16, anything else keeps one byte per unit.
inline constexpr uint8_t kUtf16TextFormat = 4;

class TOVBaseListObject {
 public:
  TOVBaseListObject() = default;
  virtual ~TOVBaseListObject() = default;
  TOVBaseListObject(const TOVBaseListObject&) = delete;
  TOVBaseListObject& operator=(const TOVBaseListObject&) = delete;

  virtual std::u16string_view MainWordOnly() const = 0;
  virtual std::u16string_view MainWordPrefix() const { return {}; }
  virtual std::u16string_view MainWordSuffix() const { return {}; }
  virtual int32_t MainWordFrequency() const = 0;
  virtual int32_t MainNTexts() const { return 0; }
  virtual float GetDispersion() const { return 0; }
  // Length of prefix, word and suffix joined, in code units.
  virtual size_t MainWordLength() const;
  virtual void ZeroTheDataRec() = 0;

  // Puts `form` under this entry; the entry owns it from now on.
  void Join(std::unique_ptr<TOVBaseListObject> form);
  // Hands the joined forms back (to be put in a list again).
  std::vector<std::unique_ptr<TOVBaseListObject>> UnJoinAll();
  // Moves every form joined under `other` under this entry.
  void JoinFrom(TOVBaseListObject& other);
  // Hands joined form `k` back (nullptr when there is none).
  std::unique_ptr<TOVBaseListObject> UnJoin(size_t k);
  const std::vector<std::unique_ptr<TOVBaseListObject>>& Joined() const { return joined_; }
  size_t JoinedCount() const { return joined_.size(); }
  // Sum of the frequencies of the joined forms.
  int64_t JoinedTotal() const;

  bool deleted = false;
  bool matched = false;
  bool not_for_saving = false;
  std::u16string category;  // the "set" column
  // The kept tag a word came with (a run under a tag treatment): its 1-based number in the tag
  // file (0 none) and its colour (Windows RGB; -1 none).
  uint16_t tag_number = 0;
  int32_t colour = -1;

 private:
  std::vector<std::unique_ptr<TOVBaseListObject>> joined_;
};

// One sort stage: the comparison kind installed for it, the column it came from and its sense.
struct TSortStage {
  int kind = -1;  // -1: stage not used
  int column = 1;
  bool ascending = true;
};

// Position matching of a word-list pattern against a text (both already folded to one case by
// the caller). at_start and at_end both: the whole text; at_start: the text begins with the
// pattern; at_end: it ends with it; neither: it contains it. `number_start` (a pattern that
// began with "#", given here without that "#"): the text must begin with a run of one or more
// digits (or "#", the sign numbers are replaced by) and the pattern is matched against what
// follows some such run, as if anchored at its start.
bool Find_PosWordStr(std::u16string_view pattern, std::u16string_view text, bool at_start, bool at_end,
                     bool number_start);

// A list pattern (a stop or match list line, a search) split into its parts: a leading or
// trailing "*", a leading "#" (a run of digits), and the body between (a view into the pattern).
// `exact`: none of them, the body is the whole word.
struct TListPatternParts {
  std::u16string_view body;
  bool lead_star = false;
  bool trail_star = false;
  bool number_start = false;
  bool exact = false;
};
TListPatternParts SplitListPattern(std::u16string_view pattern);
// Whether a pattern (split, its body folded as the text is) finds `text`. "*" alone finds nothing.
bool ListPatternFinds(const TListPatternParts& parts, std::u16string_view folded_body, std::u16string_view text);

class TOVBaseDataClass {
 public:
  explicit TOVBaseDataClass(uint8_t list_type) : list_type_(list_type) {}
  virtual ~TOVBaseDataClass() = default;
  TOVBaseDataClass(const TOVBaseDataClass&) = delete;
  TOVBaseDataClass& operator=(const TOVBaseDataClass&) = delete;

  uint8_t ListType() const { return list_type_; }
  uint8_t TextFormat() const { return text_format_; }
  bool IsUnicode() const { return text_format_ == kUtf16TextFormat; }
  void SetTextFormat(uint8_t f) { text_format_ = f; }

  const std::array<TSortStage, 3>& SortStages() const { return stages_; }
  // Sort stages as read back from a list file.
  void SetSortStages(const std::array<TSortStage, 3>& stages) { stages_ = stages; }
  // The base's default: main stage only, secondary stages off.
  virtual void SetSortSettingsToDefault(bool clearing);

  // Stored-list information.
  bool has_dispersion_data = false;
  bool lemmatised = false;
  bool n_texts_checked = true;
  bool based_on_clusters = false;
  bool has_words = false;
  bool has_affixes = false;
  int32_t version = 1;
  bool modified = false;

 protected:
  std::array<TSortStage, 3> stages_{};

 private:
  uint8_t list_type_;
  uint8_t text_format_ = kUtf16TextFormat;
};

}  // namespace orvel
