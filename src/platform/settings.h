#pragma once
// The settings store: one in-process object holding every setting the tool reads, filled from
// built-in defaults, an optional JSON settings file and command-line overrides. The records that
// list and index files store are kept as named fields here and laid out byte-exact by
// ToBytes/FromBytes (see docs/file-formats.md).
#include <array>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orvel {

// Structure codes of marks: 14 sentence start ... 21 section end.
inline constexpr int kFirstTextMarker = 14;
inline constexpr int kTextMarkerCount = 8;
inline constexpr int kTextMarkerUnits = 102;  // UTF-16 units per marker field

// Text settings, stored in list and index files as 3,028 bytes.
struct TTextsett_rec32 {
  static constexpr size_t kSize = 3028;

  bool allowed_at_end = false;                 // offset 0
  bool allowed_at_start = false;               // 1
  uint32_t lcid = 0x0809;                      // 4: English (United Kingdom)
  bool hyphens_separate_words = false;         // 45
  uint16_t ansi_codepage = 1252;               // 46
  std::u16string allowables = u"'";            // 50: up to 10 UTF-16 units
  std::u16string language_name = u"English";  // 936: up to 51 units (50 + terminator)
  uint8_t tag_treatment = 0;                   // 1040: 0 blank ignored tags, 1-3 mark them
  bool process_as_unicode = true;              // 1041
  bool number_middle_chars = true;             // 1043
  bool numbers_included = true;                // 1047
  std::u16string ignore_tag_starts = u"<";     // 1048: up to 6 units
  std::u16string ignore_tag_ends = u">";       // 1060: up to 6 units
  // 1072: marks of codes 14..21, 102 units each. "auto" asks for the built-in detector
  // (sentence ends: punctuation; paragraph ends: an empty line).
  std::array<std::u16string, kTextMarkerCount> text_markers{u"", u"auto", u"", u"auto", u"", u"", u"", u""};
  int32_t max_texts = std::numeric_limits<int32_t>::max();  // 2704

  std::vector<uint8_t> ToBytes() const;
  // Reads the 3,028 bytes; throws FileError naming `what` when they are missing.
  static TTextsett_rec32 FromBytes(std::span<const uint8_t> bytes, const std::string& what);
  bool operator==(const TTextsett_rec32&) const = default;
};

// Word-list settings, stored in list files as 24 bytes.
struct TWordlist_settings_rec {
  static constexpr size_t kSize = 24;

  int16_t sttr_basis = 1000;                                      // 0
  int16_t min_texts = 1;                                          // 2
  std::array<uint8_t, 12> spare{};                                // 4..15: kept as read
  int32_t max_frequency = std::numeric_limits<int32_t>::max();    // 16
  bool case_sensitive = false;                                    // 20
  // 21: one byte on disk, where a lowest frequency above 255 is written as 255 (the list was made
  // with the full value; the byte only records it).
  int32_t min_frequency = 1;
  uint8_t min_word_length = 1;                                    // 22
  uint8_t max_word_length = 50;                                   // 23

  std::vector<uint8_t> ToBytes() const;
  static TWordlist_settings_rec FromBytes(std::span<const uint8_t> bytes, const std::string& what);
  bool operator==(const TWordlist_settings_rec&) const = default;
};

// Detailed consistency settings, stored in consistency list files as 56 bytes.
struct TDetConsistSettings {
  static constexpr size_t kSize = 56;

  int32_t n_lists = 0;                   // 0: set by the list as lists are taken in
  uint8_t value_kind = 0;                // 4: 0 each list's value is the frequency, 1 the number of texts
  int32_t min_overall = 1;               // 8: a word's total over all lists must reach it
  int32_t min_individual = 1;            // 12: a list entry below it is not taken in
  int32_t min_lists = 1;                 // 16: a word must be in at least this many lists
  std::array<uint8_t, 36> spare{};       // 20..55: kept as read

  std::vector<uint8_t> ToBytes() const;
  static TDetConsistSettings FromBytes(std::span<const uint8_t> bytes, const std::string& what);
  bool operator==(const TDetConsistSettings&) const = default;
};

// Moving-window settings (GetMovingWindowSettings): a 16-byte record, offsets as noted.
struct TMovingWindowSettings {
  static constexpr size_t kSize = 16;

  int32_t window_size = 1000;   // 0: tokens per window
  int32_t runs = 4;             // 4: runs, each starting its windows (window size / runs) later
  int32_t exclude_top = 0;      // 8: the first N words of the index's word list are left out
  int32_t min_frequency = 1;    // 12: a type less frequent than this in a window is left out

  bool operator==(const TMovingWindowSettings&) const = default;
};

// Cluster settings: what a cluster run from an index asks for. They are copied into the index's
// settings block (the cluster record at 3244, the stop-at level and the "#" flag) for each run.
struct TClusterStoreSettings {
  int32_t min_size = 3;             // words
  int32_t max_size = 3;
  int32_t min_freq = 3;
  int32_t min_texts = 1;
  int32_t max_percent_x100 = 150;   // node words above this share of all tokens start nothing (1.50 %)
  uint8_t stop_at = 2;              // 0 none, 1 any boundary, 2 sentence, 3 paragraph, 4 heading, 5 section
  bool omit_hash = false;           // drop words and clusters holding "#" (numbers)
  int32_t max_seconds = 0;          // per node word; 0 unlimited
  bool phrase_frames = true;
  bool dispersion = true;
  bool use_stop_list = false;       // stop-list words are not node words
  bool drop_stop_clusters = false;  // and clusters holding one are dropped
  bool batch = false;               // one cluster list per text
  bool operator==(const TClusterStoreSettings&) const = default;
};

// Relationship settings, stored as 180 bytes at offset 3032 of an index's settings block.
struct TRelation_settings32 {
  static constexpr size_t kSize = 180;
  static constexpr int kStatistics = 11;  // thresholds, in the order of the relationships list's statistics

  uint8_t stop_at = 2;              // 1: 0 none, 1 punctuation, 2 sentence, 3-5 paragraph, heading, section
  bool omit_same_word = false;      // 2
  bool omit_hash = false;           // 3
  bool both_ways = false;           // 4
  bool recompute_tokens = false;    // 5
  bool left_and_right = true;       // 6
  uint8_t stoplist_filter = 0;      // 7: 0 ignore the stop list, 1 word 1, 2 word 2, 3 both
  bool any_threshold = false;       // 8
  int16_t span = 5;                 // 16
  int32_t min_joint_freq = 5;       // 20
  std::array<float, kStatistics> min_thresholds{};  // 28
  int32_t min_texts = 1;            // 96
  int32_t min_word2_freq = 1;       // 100
  // 104: a node word above this share of all tokens, in hundredths of a percent, is no node
  // (0: the index's own maximum percentage).
  int32_t max_percent_x100 = 0;
  std::array<uint8_t, kSize> other{};  // every other byte, kept as read

  std::vector<uint8_t> ToBytes() const;
  // Reads the 180 bytes; a span of 0 (read as 32 bits) becomes 5. Throws FileError naming `what`
  // when they are missing.
  static TRelation_settings32 FromBytes(std::span<const uint8_t> bytes, const std::string& what);
  bool operator==(const TRelation_settings32&) const = default;
};

// Key-words settings: what `orvel keywords` asks for. They are copied into the key-words list's
// settings record (saved with the list) for each comparison.
struct TKeywordsStoreSettings {
  bool dispersion = false;        // compare numbers of texts instead of frequencies
  bool exclude_negative = false;  // leave out negative key words
  bool two_pass = false;          // also walk the reference list
  bool full_lemma = false;        // count the forms joined under a lemma with their head
  uint8_t statistic = 0;          // 0 log-likelihood, 1 chi-square with Yates's correction
  float max_p = 0.000001f;        // largest p value of a key word
  int32_t min_freq = 3;
  int32_t max_wanted = 500;
  float min_texts_share = 5;      // percent of the study texts
  float min_log_ratio = 0;
  float min_bic = 0;
  bool operator==(const TKeywordsStoreSettings&) const = default;
};

// Most UTF-16 units of the words typed instead of a match list (the match settings keep them in a
// field of 51 units, one for the terminating zero).
inline constexpr size_t kMatchWordsUnits = 50;

// Single values the tool asks the store for.
struct StoreValues {
  int32_t ignore_tags_span = 1000;          // GetIgnoreTagsSpan
  int32_t tags_wanted = 0;                  // GetTagsWanted (kept tag-file tags loaded)
  int32_t tags_exclude_wanted = 0;          // GetTagsExcludeWanted
  int32_t tags_translate_wanted = 0;        // GetTagsTranslateWanted
  std::u16string end_of_doc_header;         // GetEndOfDocHeader: strings separated by ";"
  uint8_t convert_text_file_options = 0;    // bits: 1 convert on disk, 2 copy to temp first, 4 ask
  std::u16string wordlist_cluster_tag;      // GetWordListClusterTag: multi-word unit tag
  bool cut_lowercase_words = false;         // GetCutLowerCaseWordsFromWordlists
  int32_t dispersion_divisions = 8;         // GetWordListDispersionDivisions
  // Words longer than wordlist.max_word_length are kept whole (of any length) instead of being
  // cut to max_word_length - 1 characters and "+".
  bool exact_word_length = false;
  // Dispersion over the texts (range, DP, DPnorm, Juilland's D with texts as parts) as extra
  // columns of word lists, cluster lists and key words.
  bool text_dispersion = false;
  bool display_words_per_million = false;   // GetDisplayWordsPerMillion
  // How a consistency list's cells are shown: "values", "percent" (of each list's running words)
  // or "column-totals" (percent of each column's total, with a line of the totals).
  std::string consistency_cells = "values";
  // Word lists show the relative entropy of each lemma group as a column of their own.
  bool relative_entropy = false;
  std::string display_case = "listed";      // words shown as listed, in lower or in upper case
  std::string filter_library;               // user filter library (empty: none)
  bool logging = false;                     // GetLogging
  std::string log_filename;                 // GetTheLogFilename
  uint32_t lemma_list_settings = 0;         // GetLemmaListSettings
  uint32_t stop_list_settings = 0;          // GetStopListSettings
  std::string lemma_list_file;              // lemma list read by a run ("" none)
  std::string stop_list_file;               // stop list read by a run ("" none)
  std::string match_list_file;              // match list read by a run ("" none)
  uint8_t match_action = 0;                 // 0 mark, 1 delete, 2 keep, 3 copy to set, 4 unmark
  // Words typed instead of a match list ("the,of*,*ing"): when set they are what matches, and a
  // match list file is not read.
  std::u16string match_words;
  int32_t times_end_of_text_header_cut = 0; // IncTimesEndOfTextHeaderCut
  // Mark-up (docs/markup.md).
  std::string tags_keep_file;               // user file of tags to keep (empty: none)
  std::string tags_exclude_file;            // user file of tags to exclude with what they enclose
  std::string tags_translate_file;          // user file of long forms to replace by one character
  std::string entity_file;                  // user entity file (empty: html_entities.txt beside the settings file)
  bool tags_as_descriptions = false;        // show kept tags by their descriptions
  bool select_within = false;               // GetTextSelectWithin: keep or cut parts of texts
  int32_t cut_start_of_text_line = 0;       // GetCutStartOfTextLine: -1 to a letter, -2 to a tab, n chars
  std::array<std::u16string, 28> text_select_within_contexts{};  // GetTextSelectWithinContext(1..28)
  std::array<uint8_t, 14> select_within_types{};  // per pair: 2 cut, 3 keep only, other values keep
  // Languages a detailed consistency may switch to when a list is in one of them: BCP-47 tags or
  // LCIDs separated by "," or ";".
  std::string favourite_languages;
  // Runs of scripts written without spaces cut into words by a dictionary (docs/word-rules.md):
  // "auto" (unless a text has spaces between its words already), "on" or "off". The store's
  // own setting, named text.segment_words; list and index files do not keep it.
  std::string segment_words = "auto";
  // A file of the user's own words of those scripts, one a line, kept whole in a run that holds
  // one (text.user_words; empty: none).
  std::string user_words_file;
  // text.ansi_codepage was given (by --set or the settings file) after any language: 8-bit texts
  // are read in it. Otherwise each text's code page is decided from its bytes, the language's
  // when that is unsure.
  bool ansi_codepage_named = false;
};

enum class SegmentWords : uint8_t { automatic, on, off };

class SettingsStore {
 public:
  SettingsStore() = default;

  // Records: complete copies in and out.
  TTextsett_rec32 GetTextSettings() const { return text_; }
  void SetTextSettings(const TTextsett_rec32& r) { text_ = r; }
  TWordlist_settings_rec GetWordlistSettings() const { return wordlist_; }
  void SetWordlistSettings(const TWordlist_settings_rec& r) { wordlist_ = r; }
  TDetConsistSettings GetDetailedConsistencySettings() const { return consistency_; }
  TDetConsistSettings& consistency() { return consistency_; }
  TMovingWindowSettings GetMovingWindowSettings() const { return moving_window_; }
  void SetMovingWindowSettings(const TMovingWindowSettings& r) { moving_window_ = r; }
  TMovingWindowSettings& moving_window() { return moving_window_; }
  TClusterStoreSettings& cluster() { return cluster_; }
  const TClusterStoreSettings& cluster() const { return cluster_; }
  TRelation_settings32 GetRelationSettings() const { return relation_; }
  TRelation_settings32& relation() { return relation_; }
  TKeywordsStoreSettings& keywords() { return keywords_; }
  const TKeywordsStoreSettings& keywords() const { return keywords_; }

  // Single values.
  int32_t GetIgnoreTagsSpan() const { return values_.ignore_tags_span; }
  int32_t GetTagsWanted() const { return values_.tags_wanted; }
  int32_t GetTagsExcludeWanted() const { return values_.tags_exclude_wanted; }
  int32_t GetTagsTranslateWanted() const { return values_.tags_translate_wanted; }
  const std::u16string& GetEndOfDocHeader() const { return values_.end_of_doc_header; }
  uint8_t GetConvertTextFileOptions() const { return values_.convert_text_file_options; }
  void SetConvertTextFileOptions(uint8_t v) { values_.convert_text_file_options = v; }
  const std::u16string& GetWordListClusterTag() const { return values_.wordlist_cluster_tag; }
  bool GetCutLowerCaseWordsFromWordlists() const { return values_.cut_lowercase_words; }
  int32_t GetWordListDispersionDivisions() const { return values_.dispersion_divisions; }
  bool GetTextDispersion() const { return values_.text_dispersion; }
  bool GetDisplayWordsPerMillion() const { return values_.display_words_per_million; }
  bool GetLogging() const { return values_.logging; }
  const std::string& GetTheLogFilename() const { return values_.log_filename; }
  uint32_t GetLemmaListSettings() const { return values_.lemma_list_settings; }
  uint32_t GetStopListSettings() const { return values_.stop_list_settings; }
  SegmentWords GetSegmentWords() const;
  void IncTimesEndOfTextHeaderCut() { ++values_.times_end_of_text_header_cut; }
  int32_t TimesEndOfTextHeaderCut() const { return values_.times_end_of_text_header_cut; }

  StoreValues& values() { return values_; }
  const StoreValues& values() const { return values_; }
  TTextsett_rec32& text() { return text_; }
  TWordlist_settings_rec& wordlist() { return wordlist_; }

  // --- configuration (settings_file.cpp) ---
  // Applies one "record.field=value" override (text.lcid=1049, wordlist.min_frequency=2,
  // store.ignore_tags_span=500). Throws SettingError naming the setting on an unknown name or a
  // value of the wrong kind.
  void Set(const std::string& key_equals_value);
  void Set(const std::string& key, const std::string& value);
  // Sets lcid, language_name and ansi_codepage from a BCP-47 tag ("ru-RU") or an LCID number.
  void SetLanguage(const std::string& tag_or_lcid);
  // Reads a JSON settings file ({"text": {...}, "wordlist": {...}, "store": {...}}); throws
  // FileError naming the file on bad JSON and SettingError on an unknown setting.
  void LoadFile(const std::filesystem::path& path);
  // The default settings file: $XDG_CONFIG_HOME/orvel/settings.json (or ~/.config/...).
  static std::filesystem::path DefaultPath();
  // Every setting and its current value as JSON text (for `orvel settings show`).
  std::string ToJson() const;
  // A commented default file (for `orvel settings init`).
  static std::string DefaultFileText();

 private:
  TTextsett_rec32 text_;
  TWordlist_settings_rec wordlist_;
  TDetConsistSettings consistency_;
  TMovingWindowSettings moving_window_;
  TClusterStoreSettings cluster_;
  TRelation_settings32 relation_;
  TKeywordsStoreSettings keywords_;
  StoreValues values_;
};

}  // namespace orvel
