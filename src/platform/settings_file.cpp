// Configuration of the settings store: named overrides, the JSON settings file, the language
// shortcut and the default file. Every setting is described once, in Fields(), so that Set, the
// settings file, ToJson and the default file can never disagree about names, kinds or limits.
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <variant>

#include <nlohmann/json.hpp>

#include "platform/errors.h"
#include "platform/locale.h"
#include "platform/plain_text.h"
#include "platform/settings.h"
#include "platform/user_file.h"

namespace orvel {

namespace {

using Json = nlohmann::ordered_json;

using Target = std::variant<bool*, uint8_t*, int16_t*, uint16_t*, int32_t*, uint32_t*,
                            std::u16string*, std::string*, float*>;

// One setting as Fields() lists it: the dotted key it is set by, a pointer to the member it
// writes, the limits Assign checks, and the text written beside it in the default file.
struct Field {
  std::string key;         // "text.lcid"
  // The pointer's type picks how Assign parses a value and how ValueToJson writes it back; it
  // points into the store that Fields() was given, so a Field is only usable while that store
  // lives.
  Target target;
  // For whole and real numbers an inclusive range; BoolField stores 0 and 1, which ParseBool does
  // not read, and text fields leave both at 0.
  int64_t min = 0;         // integer limits
  int64_t max = 0;
  size_t max_units = 0;    // UTF-16 text: most units that fit (0: no limit)
  int offset = -1;         // byte offset in the stored record, -1 when not stored
  // Written as the `//` comment above the setting in DefaultFileText, followed there by the offset
  // when there is one.
  std::string meaning;
};

// The only values a few text settings may take.
const std::vector<std::string>* ChoicesFor(const std::string& key) {
  // Checked only for std::string targets, and by exact comparison, so "ON" is refused for
  // text.segment_words where "on" is accepted.
  static const std::map<std::string, std::vector<std::string>> choices = {
      {"text.segment_words", {"auto", "on", "off"}}, {"store.display_case", {"listed", "lower", "upper"}},
      {"store.consistency_cells", {"values", "percent", "column-totals"}}};
  const auto it = choices.find(key);
  return it == choices.end() ? nullptr : &it->second;
}

// The limits default to the whole range of T, so the later static_cast<T> in Assign never wraps: a
// uint8_t field gets 0 to 255 and "256" is refused as out of range.
template <typename T>
Field IntField(std::string key, T* p, int offset, std::string meaning,
               int64_t min = std::numeric_limits<T>::min(), int64_t max = std::numeric_limits<T>::max()) {
  // Aggregate order: key, target, min, max, max_units, offset, meaning.
  return Field{std::move(key), p, min, max, 0, offset, std::move(meaning)};
}
// A real number; `min` and `max` bound it as for whole numbers.
Field RealField(std::string key, float* p, int offset, std::string meaning, int64_t min, int64_t max) {
  // ParseReal compares against these as doubles, so keywords.max_p accepts 0.05 but not 1.5.
  return Field{std::move(key), p, min, max, 0, offset, std::move(meaning)};
}
// Limits 0 and 1 keep the Field uniform with the others; ParseBool decides the value by itself.
Field BoolField(std::string key, bool* p, int offset, std::string meaning) {
  return Field{std::move(key), p, 0, 1, 0, offset, std::move(meaning)};
}
// `units` is the size of the stored field; one unit is kept for the terminating zero.
Field TextField(std::string key, std::u16string* p, int offset, size_t units, std::string meaning) {
  // A stored field of 51 units allows 50 units of text; 0 units means no limit at all.
  return Field{std::move(key), p, 0, 0, units == 0 ? 0 : units - 1, offset, std::move(meaning)};
}
// File names and other UTF-8 values: at most a path's length in bytes.
inline constexpr size_t kMaxUtf8Bytes = 4096;
// Offset -1: the value is kept by the store only, so the default file shows no offset for it.
Field Utf8Field(std::string key, std::string* p, std::string meaning) {
  return Field{std::move(key), p, 0, 0, kMaxUtf8Bytes, -1, std::move(meaning)};
}
// Free texts kept by the store only (no stored field): long enough for any real use.
inline constexpr size_t kMaxStoreTextUnits = 1000;

// Indexed by marker position, in the same order as the codes kFirstTextMarker + i that name the
// text_markers keys.
const char* const kMarkerNames[kTextMarkerCount] = {
    "sentence start", "sentence end", "paragraph start", "paragraph end",
    "heading start",  "heading end",  "section start",   "section end"};

// Relationships (orvel relationships): the 180-byte record an index keeps at offset 3032.
void AddRelationFields(std::vector<Field>& f, TRelation_settings32& r) {
  // Offsets are byte positions inside that record, shown in the default file; Assign writes
  // through the pointers and never uses them.
  f.push_back(IntField("relation.stop_at", &r.stop_at, 1,
                       "boundary that ends a span: 0 none, 1 any (punctuation), 2 sentence, 3-5 paragraph, heading or "
                       "section", 0, 5));
  f.push_back(BoolField("relation.omit_same_word", &r.omit_same_word, 2, "no pair of a word with itself"));
  f.push_back(BoolField("relation.omit_hash", &r.omit_hash, 3, "no pair with a word containing \"#\" (numbers)"));
  f.push_back(BoolField("relation.both_ways", &r.both_ways, 4, "list each pair a second time with the words swapped"));
  f.push_back(BoolField("relation.recompute_tokens", &r.recompute_tokens, 5,
                        "total tokens of the statistics: those of the loaded words instead of the index's"));
  f.push_back(BoolField("relation.left_and_right", &r.left_and_right, 6,
                        "look left of each node as well as right (false: right only)"));
  f.push_back(IntField("relation.stoplist_filter", &r.stoplist_filter, 7,
                       "the stop list drops pairs by: 0 nothing, 1 word 1, 2 word 2, 3 either word", 0, 3));
  f.push_back(BoolField("relation.any_threshold", &r.any_threshold, 8,
                        "a pair passes when any statistic reaches its minimum (false: all must)"));
  f.push_back(IntField("relation.span", &r.span, 16, "tokens looked at on each side of a node", 1, 25));
  f.push_back(IntField("relation.min_joint_freq", &r.min_joint_freq, 20, "lowest joint frequency of a pair", 1));
  // Name i goes with min_thresholds[i], so the key and the threshold it writes stay paired by
  // position.
  static const char* const kNames[TRelation_settings32::kStatistics] = {
      "dice", "mutual_info", "mi3", "z_score", "log_likelihood", "t_score", "log_ratio", "cprob_a", "cprob_b",
      "delta_p_a", "delta_p_b"};
  for (size_t i = 0; i < r.min_thresholds.size(); ++i) {
    // Four bytes per float from offset 28: mi3 (i = 2) sits at 36 and the last name, delta_p_b (i
    // = 10), at 68.
    f.push_back(RealField(std::string("relation.min_") + kNames[i], &r.min_thresholds[i], static_cast<int>(28 + 4 * i),
                          "lowest value of the statistic a pair must reach", -1000000000, 1000000000));
  }
  f.push_back(IntField("relation.min_texts", &r.min_texts, 96, "fewest texts a pair must occur in", 0));
  f.push_back(IntField("relation.min_word2_freq", &r.min_word2_freq, 100, "lowest frequency of word 2", 0));
  f.push_back(IntField("relation.max_percent_x100", &r.max_percent_x100, 104,
                       "a word above this share of all tokens, in hundredths of a percent, is no node word (0: the "
                       "index's own maximum)", 0, 10000));
}

// Every setting with a pointer into `s`. Built on demand: configuration is rare.
std::vector<Field> Fields(SettingsStore& s) {
  // References, not copies: every pointer below writes into `s` itself, which is why Set hands in
  // a copy of the store.
  TTextsett_rec32& t = s.text();
  TWordlist_settings_rec& w = s.wordlist();
  StoreValues& v = s.values();
  // The order of push_back is the order of ToJson's keys and of the default file, and
  // DefaultFileText relies on each record's fields and the text markers being consecutive.
  std::vector<Field> f;
  f.push_back(BoolField("text.allowed_at_end", &t.allowed_at_end, 0,
                        "permitted symbols may also end a word"));
  f.push_back(BoolField("text.allowed_at_start", &t.allowed_at_start, 1,
                        "permitted symbols may also begin a word (both flags: anywhere; neither: only inside)"));
  // Parsed by ParseInt, so "1049" and "0x419" are both accepted, within the range of the field's
  // own type.
  f.push_back(IntField("text.lcid", &t.lcid, 4,
                       "Windows locale identifier of the text language (decimal or 0x hex)"));
  f.push_back(BoolField("text.hyphens_separate_words", &t.hyphens_separate_words, 45,
                        "when false, \"-\" is a permitted symbol inside words"));
  f.push_back(IntField("text.ansi_codepage", &t.ansi_codepage, 46,
                       "code page of 8-bit texts (one the converter does not know falls back to the language's)", 1));
  f.push_back(TextField("text.allowables", &t.allowables, 50, 10,
                        "symbols treated as characters of words"));
  f.push_back(TextField("text.language_name", &t.language_name, 936, 51, "name of the text language"));
  f.push_back(IntField("text.tag_treatment", &t.tag_treatment, 1040,
                       "0 blank ignored tags, 1-3 mark them", 0, 3));
  f.push_back(BoolField("text.process_as_unicode", &t.process_as_unicode, 1041,
                        "process every text as UTF-16 (8-bit texts are converted after loading)"));
  f.push_back(BoolField("text.number_middle_chars", &t.number_middle_chars, 1043,
                        "symbols such as . and , may stand inside numbers"));
  f.push_back(BoolField("text.numbers_included", &t.numbers_included, 1047,
                        "words containing digits are counted"));
  f.push_back(TextField("text.ignore_tag_starts", &t.ignore_tag_starts, 1048, 6,
                        "start characters of tags to ignore"));
  f.push_back(TextField("text.ignore_tag_ends", &t.ignore_tag_ends, 1060, 6,
                        "matching end characters of tags to ignore"));
  for (int i = 0; i < kTextMarkerCount; ++i) {
    // Keys end in the marker code, not its index; each mark takes kTextMarkerUnits UTF-16 units of
    // two bytes, hence the stride of 2 * kTextMarkerUnits bytes. Only the second mark (i == 1)
    // gets the "auto" note.
    f.push_back(TextField("text.text_markers." + std::to_string(kFirstTextMarker + i), &t.text_markers[i],
                          1072 + i * 2 * kTextMarkerUnits, kTextMarkerUnits,
                          std::string("mark of a ") + kMarkerNames[i] +
                              (i == 1 ? " (\"auto\": detect sentence ends)" : "")));
  }
  f.push_back(IntField("text.max_texts", &t.max_texts, 2704, "most texts a listed word may occur in", 1));
  // A Utf8Field whose values ChoicesFor also restricts to auto, on and off.
  f.push_back(Utf8Field("text.segment_words", &v.segment_words,
                        "cut runs of Chinese, Japanese, Thai, Lao, Khmer and Burmese into words: auto "
                        "(unless a text is spaced already), on, off"));
  f.push_back(Utf8Field("text.user_words", &v.user_words_file,
                        "file of your own words of those scripts, one a line, kept whole where a run holds one "
                        "(empty: none)"));

  f.push_back(IntField("wordlist.sttr_basis", &w.sttr_basis, 0,
                       "running words in one window of the standardised type/token ratio", 1));
  f.push_back(IntField("wordlist.min_texts", &w.min_texts, 2, "fewest texts a listed word must occur in", 1));
  f.push_back(IntField("wordlist.max_frequency", &w.max_frequency, 16, "highest frequency of a listed word", 1));
  f.push_back(BoolField("wordlist.case_sensitive", &w.case_sensitive, 20,
                        "keep case (when false the text is upper-cased before cutting)"));
  f.push_back(IntField("wordlist.min_frequency", &w.min_frequency, 21,
                       "lowest frequency of a listed word (the list file's byte keeps at most 255)", 0));
  f.push_back(IntField("wordlist.min_word_length", &w.min_word_length, 22, "shortest word counted, in characters"));
  f.push_back(IntField("wordlist.max_word_length", &w.max_word_length, 23,
                       "longest word kept whole, in characters", 1));

  // Offset -1 throughout the store record: these live in StoreValues only.
  f.push_back(IntField("store.ignore_tags_span", &v.ignore_tags_span, -1,
                       "most characters an ignored tag may span", 1, 1000000));
  f.push_back(IntField("store.tags_wanted", &v.tags_wanted, -1, "count of kept tag-file tags (> 0: on)", 0));
  f.push_back(IntField("store.tags_exclude_wanted", &v.tags_exclude_wanted, -1,
                       "count of excluded tag-file tags (> 0: on)", 0));
  f.push_back(IntField("store.tags_translate_wanted", &v.tags_translate_wanted, -1,
                       "count of tag-file translations (> 0: on)", 0));
  // The +1 cancels the unit TextField reserves for a terminator, leaving exactly
  // kMaxStoreTextUnits (1000) units.
  f.push_back(TextField("store.end_of_doc_header", &v.end_of_doc_header, -1, kMaxStoreTextUnits + 1,
                        "texts that end a document header, separated by \";\""));
  f.push_back(IntField("store.convert_text_file_options", &v.convert_text_file_options, -1,
                       "bits: 1 convert 8-bit texts to UTF-16 on disk, 2 copy to the temporary folder "
                       "first, 4 ask before saving",
                       0, 7));
  f.push_back(TextField("store.wordlist_cluster_tag", &v.wordlist_cluster_tag, -1, kMaxStoreTextUnits + 1,
                        "multi-word unit tag"));
  f.push_back(BoolField("store.cut_lowercase_words", &v.cut_lowercase_words, -1,
                        "leave words in lower case out of word lists"));
  // The counting tree keeps a word's current division in one byte (255: none yet).
  f.push_back(IntField("store.dispersion_divisions", &v.dispersion_divisions, -1,
                       "number of divisions for dispersion", 1, 100));
  f.push_back(BoolField("store.exact_word_length", &v.exact_word_length, -1,
                        "keep words longer than wordlist.max_word_length whole, whatever their length (false: "
                        "cut to max_word_length - 1 characters and \"+\")"));
  f.push_back(BoolField("store.text_dispersion", &v.text_dispersion, -1,
                        "add range, DP, DPnorm and Juilland's D over the texts as columns of word lists, "
                        "cluster lists and key words"));
  f.push_back(BoolField("store.display_words_per_million", &v.display_words_per_million, -1,
                        "show frequencies per million words"));
  f.push_back(Utf8Field("store.consistency_cells", &v.consistency_cells,
                        "how the list cells of a consistency list are shown: values, percent (of each list's running "
                        "words) or column-totals (percent of each column's total, with a line of the totals)"));
  f.push_back(BoolField("store.relative_entropy", &v.relative_entropy, -1,
                        "show the relative entropy of each lemma group (how evenly its tokens spread over its "
                        "forms, 0 to 1) as a column of word lists"));
  f.push_back(Utf8Field("store.display_case", &v.display_case,
                        "case the words are shown in: listed (as the list holds them: upper case unless the list "
                        "keeps case), lower, upper"));
  f.push_back(Utf8Field("store.filter_library", &v.filter_library,
                        "user filter library (shared object) that may change or drop words; empty: none"));
  f.push_back(BoolField("store.logging", &v.logging, -1, "write a log"));
  f.push_back(Utf8Field("store.log_filename", &v.log_filename, "log file"));
  f.push_back(IntField("store.lemma_list_settings", &v.lemma_list_settings, -1,
                       "lemma list settings (byte 1 is passed to the list checks)"));
  f.push_back(IntField("store.stop_list_settings", &v.stop_list_settings, -1,
                       "stop list settings (byte 3 is passed to the list checks)"));
  f.push_back(Utf8Field("store.lemma_list_file", &v.lemma_list_file,
                        "lemma list file (lines \"head -> form, form\") applied to word lists; empty: none"));
  f.push_back(Utf8Field("store.stop_list_file", &v.stop_list_file,
                        "stop list file (one word or pattern a line) applied to word lists; empty: none"));
  f.push_back(Utf8Field("store.match_list_file", &v.match_list_file,
                        "match list file (one word or pattern a line) applied to word lists; empty: none"));
  f.push_back(IntField("store.match_action", &v.match_action, -1,
                       "what the match list does: 0 mark, 1 delete, 2 keep only, 3 copy to the set column, "
                       "4 unmark all",
                       0, 4));
  // As above, the +1 leaves kMatchWordsUnits units for the typed words.
  f.push_back(TextField("store.match_words", &v.match_words, -1, kMatchWordsUnits + 1,
                        "words typed instead of a match list, separated by \",\" or \";\" (patterns as in a match "
                        "list); when set, store.match_list_file is not read"));
  f.push_back(IntField("store.times_end_of_text_header_cut", &v.times_end_of_text_header_cut, -1,
                       "counter of texts whose header was cut (normally 0)", 0));
  f.push_back(Utf8Field("store.tags_keep_file", &v.tags_keep_file, "user file of tags to keep; empty: none"));
  f.push_back(Utf8Field("store.tags_exclude_file", &v.tags_exclude_file,
                        "user file of tags to exclude with everything between them; empty: none"));
  f.push_back(Utf8Field("store.tags_translate_file", &v.tags_translate_file,
                        "user file of long forms each replaced by one character; empty: none"));
  f.push_back(Utf8Field("store.entity_file", &v.entity_file,
                        "user entity file; empty: html_entities.txt beside the settings file, when there"));
  f.push_back(BoolField("store.tags_as_descriptions", &v.tags_as_descriptions, -1,
                        "show kept tags by their descriptions"));
  f.push_back(BoolField("store.select_within", &v.select_within, -1,
                        "keep or cut parts of every text by the select-within contexts"));
  f.push_back(IntField("store.cut_start_of_text_line", &v.cut_start_of_text_line, -1,
                       "cut the start of every line: -1 up to its first letter, -2 up to its first tab, "
                       "n > 0 its first n characters, 0 nothing", -2, 1000000));
  // Keys count from 1, with odd numbers for the start of a context and even numbers for its end:
  // .1 and .2 form the first pair, .3 and .4 the second.
  for (size_t i = 0; i < v.text_select_within_contexts.size(); ++i) {
    f.push_back(TextField("store.select_within." + std::to_string(i + 1), &v.text_select_within_contexts[i], -1,
                          kMaxStoreTextUnits + 1,
                          i % 2 == 0 ? "start of a select-within context" : "end of a select-within context"));
  }
  for (size_t i = 0; i < v.select_within_types.size(); ++i) {
    // Numbered 2i + 1 so that each type shares its number with the start of its pair: type.1
    // belongs to contexts 1 and 2, type.3 to contexts 3 and 4.
    f.push_back(IntField("store.select_within_type." + std::to_string(2 * i + 1), &v.select_within_types[i], -1,
                         "select type of a context pair: 2 cut, 3 keep only, 0 or 1 keep", 0, 3));
  }
  f.push_back(Utf8Field("store.favourite_languages", &v.favourite_languages,
                        "languages a detailed consistency may switch to (tags or LCIDs separated by \",\")"));
  TDetConsistSettings& c = s.consistency();
  f.push_back(IntField("consistency.value_kind", &c.value_kind, 4,
                       "each list's value: 0 the word's frequency, 1 its number of texts", 0, 1));
  f.push_back(IntField("consistency.min_overall", &c.min_overall, 8,
                       "lowest total of a word over all lists", 0));
  f.push_back(IntField("consistency.min_individual", &c.min_individual, 12,
                       "lowest frequency of a list entry that is taken in", 0));
  f.push_back(IntField("consistency.min_lists", &c.min_lists, 16, "fewest lists a word must be in", 0));
  TMovingWindowSettings& m = s.moving_window();
  f.push_back(IntField("moving_window.window_size", &m.window_size, 0, "tokens in each window", 1));
  f.push_back(IntField("moving_window.runs", &m.runs, 4, "runs, each starting (window size / runs) tokens later", 1));
  f.push_back(IntField("moving_window.exclude_top", &m.exclude_top, 8,
                       "leave out the first N words of the index's word list (most frequent first)", 0));
  f.push_back(IntField("moving_window.min_frequency", &m.min_frequency, 12,
                       "leave out a type less frequent than this within a window", 1));
  TClusterStoreSettings& k = s.cluster();
  f.push_back(IntField("cluster.min_size", &k.min_size, -1, "fewest words in a cluster", 2, 12));
  f.push_back(IntField("cluster.max_size", &k.max_size, -1, "most words in a cluster", 2, 12));
  f.push_back(IntField("cluster.min_freq", &k.min_freq, -1, "lowest frequency of a cluster", 1));
  f.push_back(IntField("cluster.min_texts", &k.min_texts, -1, "fewest texts a cluster must occur in", 1));
  f.push_back(IntField("cluster.max_percent_x100", &k.max_percent_x100, -1,
                       "a word above this share of all tokens, in hundredths of a percent, starts no cluster", 1, 10000));
  f.push_back(IntField("cluster.stop_at", &k.stop_at, -1,
                       "boundary no cluster crosses: 0 none, 1 any, 2 sentence, 3 paragraph, 4 heading, 5 section", 0, 5));
  f.push_back(BoolField("cluster.omit_hash", &k.omit_hash, -1, "leave out words and clusters holding \"#\""));
  f.push_back(IntField("cluster.max_seconds", &k.max_seconds, -1, "most seconds spent on one node word; 0 no limit", 0));
  f.push_back(BoolField("cluster.phrase_frames", &k.phrase_frames, -1, "add phrase frames with their clusters joined"));
  f.push_back(BoolField("cluster.dispersion", &k.dispersion, -1, "compute each cluster's dispersion"));
  f.push_back(BoolField("cluster.use_stop_list", &k.use_stop_list, -1, "stop-list words start no cluster"));
  f.push_back(BoolField("cluster.drop_stop_clusters", &k.drop_stop_clusters, -1,
                        "leave out clusters holding a stop-list word"));
  f.push_back(BoolField("cluster.batch", &k.batch, -1, "one cluster list per text"));
  // The relation fields follow here, so "relation" comes between "cluster" and "keywords" in both
  // ToJson and the default file.
  AddRelationFields(f, s.relation());
  TKeywordsStoreSettings& kw = s.keywords();
  f.push_back(BoolField("keywords.dispersion", &kw.dispersion, -1, "compare numbers of texts instead of frequencies"));
  f.push_back(BoolField("keywords.exclude_negative", &kw.exclude_negative, -1, "leave out negative key words"));
  f.push_back(BoolField("keywords.two_pass", &kw.two_pass, -1, "also walk the reference list, for words the study list lacks"));
  f.push_back(BoolField("keywords.full_lemma", &kw.full_lemma, -1, "count the forms joined under a lemma with their head"));
  f.push_back(IntField("keywords.statistic", &kw.statistic, -1, "0 log-likelihood, 1 chi-square with Yates's correction", 0, 1));
  // With bounds 0 and 1 the p value can be given as a fraction such as 0.01, but never as a
  // percent.
  f.push_back(RealField("keywords.max_p", &kw.max_p, -1, "largest p value of a key word", 0, 1));
  f.push_back(IntField("keywords.min_freq", &kw.min_freq, -1, "lowest frequency (texts under dispersion) of a key word", 1));
  f.push_back(IntField("keywords.max_wanted", &kw.max_wanted, -1, "most positive and most negative key words kept, the strongest of each", 1));
  f.push_back(RealField("keywords.min_texts_share", &kw.min_texts_share, -1,
                        "with several study texts, the percent of them a word must be in", 0, 100));
  f.push_back(RealField("keywords.min_log_ratio", &kw.min_log_ratio, -1, "smallest log ratio of a positive key word",
                        -1000000, 1000000));
  f.push_back(RealField("keywords.min_bic", &kw.min_bic, -1, "smallest BIC score of a positive key word", -1000000000,
                        1000000000));
  return f;
}

// A linear search by exact key; the pointer into `fields` is null when no key matches and stays
// valid only while the vector is unchanged.
Field* Find(std::vector<Field>& fields, std::string_view key) {
  auto it = std::find_if(fields.begin(), fields.end(), [&](const Field& f) { return f.key == key; });
  return it == fields.end() ? nullptr : &*it;
}

// Settings text must be valid UTF-8: a bad byte is refused, never silently replaced.
std::u16string Utf16FromUtf8(std::string_view s, const std::string& key) {
  size_t bad = 0;
  std::u16string out = DecodeUtf8(s, &bad);
  if (bad != 0) throw SettingError(key + ": the value is not valid UTF-8");
  return out;
}

// The cast to unsigned char keeps std::isspace defined for the high bytes of UTF-8 text.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Case is ignored, so "Yes" and "TRUE" are accepted; the error quotes the text as given,
// untrimmed.
bool ParseBool(std::string_view text, const std::string& key) {
  std::string v = AsciiLowered(Trim(text));
  if (v == "true" || v == "1" || v == "yes") return true;
  if (v == "false" || v == "0" || v == "no") return false;
  throw SettingError(key + ": \"" + std::string(text) + "\" is not a boolean (true, false, yes, no, 1 or 0)");
}

// A whole number, decimal or 0x hex, within [min, max].
int64_t ParseInt(std::string_view text, const Field& f) {
  std::string_view s = Trim(text);
  bool negative = false;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    negative = s.front() == '-';
    // from_chars takes neither '+' nor a 0x prefix for unsigned values, so both are stripped by
    // hand before the digits are parsed.
    s.remove_prefix(1);
  }
  int base = 10;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
  // An empty string, including one that held only a sign, and trailing junk such as "12a" are
  // refused as not a number; an overflow is let through here so that it is reported as out of
  // range instead.
  if (s.empty() || end != s.data() + s.size() || (ec != std::errc() && ec != std::errc::result_out_of_range)) {
    throw SettingError(f.key + ": \"" + std::string(text) + "\" is not a whole number");
  }
  auto out_of_range = [&] {
    return SettingError(f.key + ": " + std::string(Trim(text)) + " is out of range (" + std::to_string(f.min) +
                        " to " + std::to_string(f.max) + ")");
  };
  // Capping the magnitude at 2^62 keeps the negation and the cast below within int64_t:
  // "99999999999999999999" is out of range rather than wrapped.
  if (ec == std::errc::result_out_of_range || magnitude > (uint64_t{1} << 62)) throw out_of_range();
  int64_t value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  // For example relation.span "30" fails with "out of range (1 to 25)".
  if (value < f.min || value > f.max) throw out_of_range();
  return value;
}

// A real number within [min, max].
float ParseReal(std::string_view text, const Field& f) {
  const std::string_view s = Trim(text);
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // "inf" and "nan" parse, but isfinite refuses them as not a number.
  if (s.empty() || end != s.data() + s.size() || ec != std::errc() || !std::isfinite(v)) {
    throw SettingError(f.key + ": \"" + std::string(text) + "\" is not a number");
  }
  if (v < static_cast<double>(f.min) || v > static_cast<double>(f.max)) {
    throw SettingError(f.key + ": " + std::string(s) + " is out of range (" + std::to_string(f.min) + " to " +
                       std::to_string(f.max) + ")");
  }
  return static_cast<float>(v);
}

// Every branch checks the value before writing through the pointer, so a thrown SettingError
// leaves the target unchanged; the last branch covers all the integer types.
void Assign(const Field& f, std::string_view text) {
  std::visit(
      [&](auto* p) {
        using T = std::remove_pointer_t<decltype(p)>;
        if constexpr (std::is_same_v<T, bool>) {
          *p = ParseBool(text, f.key);
        } else if constexpr (std::is_same_v<T, std::u16string>) {
          // Length is counted in UTF-16 units after decoding: text.allowables takes at most 9, and
          // a character outside the Basic Multilingual Plane counts as 2.
          std::u16string value = Utf16FromUtf8(text, f.key);
          if (f.max_units != 0 && value.size() > f.max_units) {
            throw SettingError(f.key + ": \"" + std::string(text) + "\" is too long (" +
                               std::to_string(value.size()) + " UTF-16 units; at most " +
                               std::to_string(f.max_units) + ")");
          }
          *p = std::move(value);
        } else if constexpr (std::is_same_v<T, float>) {
          *p = ParseReal(text, f);
        } else if constexpr (std::is_same_v<T, std::string>) {
          // The choices are tested before the length, so for a restricted setting the error lists
          // the accepted values.
          const auto* choices = ChoicesFor(f.key);
          if (choices && std::find(choices->begin(), choices->end(), text) == choices->end()) {
            std::string all;
            for (const auto& c : *choices) all += (all.empty() ? "" : ", ") + c;
            throw SettingError(f.key + ": \"" + std::string(text) + "\" is not one of " + all);
          }
          // For UTF-8 values the limit is in bytes: 4096 for file names.
          if (f.max_units != 0 && text.size() > f.max_units) {
            throw SettingError(f.key + ": the value is too long (" + std::to_string(text.size()) + " bytes; at most " +
                               std::to_string(f.max_units) + ")");
          }
          *p = std::string(text);
        } else {
          *p = static_cast<T>(ParseInt(text, f));
        }
      },
      f.target);
}

// UTF-16 text is converted to UTF-8; every other type becomes a JSON boolean or number of its own
// kind, so a uint8_t field is written as a number.
Json ValueToJson(const Field& f) {
  return std::visit(
      [](auto* p) -> Json {
        using T = std::remove_pointer_t<decltype(p)>;
        if constexpr (std::is_same_v<T, std::u16string>) return ToUtf8(*p);
        else return *p;
      },
      f.target);
}

// Both text kinds take their value only as a JSON string.
bool IsTextField(const Field& f) {
  return std::holds_alternative<std::u16string*>(f.target) || std::holds_alternative<std::string*>(f.target);
}

// A JSON scalar from the settings file, applied through the same checks as a command-line value.
void AssignJson(const Field& f, const Json& value) {
  if (IsTextField(f)) {
    if (!value.is_string()) throw SettingError(f.key + ": expected text in quotes, found " + value.dump());
    Assign(f, value.get<std::string>());
  } else if (std::holds_alternative<bool*>(f.target)) {
    if (value.is_boolean()) Assign(f, value.get<bool>() ? "true" : "false");
    else if (value.is_number_integer() || value.is_string()) Assign(f, value.is_string() ? value.get<std::string>() : value.dump());
    else throw SettingError(f.key + ": expected true or false, found " + value.dump());
  } else if (std::holds_alternative<float*>(f.target)) {
    // dump() writes the number in JSON form, so 0.05 reaches ParseReal as "0.05".
    if (value.is_number()) Assign(f, value.dump());
    else if (value.is_string()) Assign(f, value.get<std::string>());
    else throw SettingError(f.key + ": expected a number, found " + value.dump());
  } else {
    if (value.is_number_integer()) Assign(f, value.dump());
    else if (value.is_string()) Assign(f, value.get<std::string>());
    else throw SettingError(f.key + ": expected a whole number, found " + value.dump());
  }
}

// The fields are built on the store given, a copy when called from Set; the key is trimmed, the
// value is left for the parsers to trim.
void SetOne(SettingsStore& store, std::string_view key, std::string_view value) {
  auto fields = Fields(store);
  Field* f = Find(fields, Trim(key));
  if (!f) throw SettingError(std::string(Trim(key)) + ": unknown setting");
  Assign(*f, value);
  // Marks the code page as chosen by the user; SetLanguage clears the flag when it fills in the
  // language's own code page.
  if (f->key == "text.ansi_codepage") store.values().ansi_codepage_named = true;
}

// Applies one record's object from the settings file.
void ApplyRecord(SettingsStore& store, const std::string& record, const Json& object) {
  if (!object.is_object()) throw SettingError(record + ": expected an object of settings");
  auto fields = Fields(store);
  for (const auto& [name, value] : object.items()) {
    std::string key = record + "." + name;
    if (record == "text" && name == "text_markers") {
      // Either an array of the 8 marks in code order or an object keyed by code ("15": "auto").
      if (value.is_array()) {
        // A shorter array sets only its first marks, in code order, and leaves the rest as they
        // were; since i stays below kTextMarkerCount, Find always finds the key here.
        if (value.size() > kTextMarkerCount) throw SettingError(key + ": at most 8 marks (codes 14 to 21)");
        for (size_t i = 0; i < value.size(); ++i)
          AssignJson(*Find(fields, key + "." + std::to_string(kFirstTextMarker + i)), value[i]);
      } else if (value.is_object()) {
        // Object keys are codes in text, for example "15" giving text.text_markers.15; any code
        // outside the markers fails Find.
        for (const auto& [code, mark] : value.items()) {
          Field* f = Find(fields, key + "." + code);
          if (!f) throw SettingError(key + "." + code + ": unknown setting (mark codes are 14 to 21)");
          AssignJson(*f, mark);
        }
      } else {
        throw SettingError(key + ": expected an array or an object of marks");
      }
      continue;
    }
    Field* f = Find(fields, key);
    if (!f) throw SettingError(key + ": unknown setting");
    AssignJson(*f, value);
    // Same flag as in SetOne, so a code page given in the file outweighs the one "language" sets.
    if (key == "text.ansi_codepage") store.values().ansi_codepage_named = true;
  }
}

// Keeps what follows the first "] "; a message without one is returned whole.
std::string ParseErrorCause(const std::string& what) {
  // Drop the library's "[json.exception.parse_error.101] " prefix.
  auto pos = what.find("] ");
  return pos == std::string::npos ? what : what.substr(pos + 2);
}

// Fields needs a non-const store for its pointers, hence the copy. Keys are split at their first
// dot, so "text.text_markers.15" gives record "text" and name "text_markers.15", and substr(13)
// drops "text_markers." to leave "15". ordered_json keeps the Fields order.
Json ToJsonObject(const SettingsStore& store) {
  SettingsStore copy = store;
  auto fields = Fields(copy);
  Json out = Json::object();
  for (const auto& f : fields) {
    auto dot = f.key.find('.');
    std::string record = f.key.substr(0, dot);
    std::string name = f.key.substr(dot + 1);
    if (name.rfind("text_markers.", 0) == 0) {
      out[record]["text_markers"][name.substr(13)] = ValueToJson(f);
    } else {
      out[record][name] = ValueToJson(f);
    }
  }
  return out;
}

}  // namespace

// Only the first '=' splits, so "store.end_of_doc_header=a=b" sets the value "a=b".
void SettingsStore::Set(const std::string& key_equals_value) {
  auto eq = key_equals_value.find('=');
  if (eq == std::string::npos) {
    throw SettingError("\"" + key_equals_value + "\": expected RECORD.FIELD=VALUE (for example text.lcid=1049)");
  }
  Set(key_equals_value.substr(0, eq), key_equals_value.substr(eq + 1));
}

// Works on a copy and moves it back only when SetOne returns, so a refused value leaves the store
// as it was.
void SettingsStore::Set(const std::string& key, const std::string& value) {
  // Applied to a copy so that a refused value leaves the store as it was.
  SettingsStore copy = *this;
  SetOne(copy, key, value);
  *this = std::move(copy);
}

// Fills the three text fields from the language; any of them given later, in the file or by --set,
// overrides it.
void SettingsStore::SetLanguage(const std::string& tag_or_lcid) {
  LanguageInfo info = LanguageFor(tag_or_lcid);
  text_.lcid = info.lcid;
  constexpr size_t kNameUnits = 50;  // the stored field keeps one unit for its terminator
  // The name is cut to 50 UTF-16 units, the same limit text.language_name has in Fields.
  text_.language_name = info.name.substr(0, kNameUnits);
  text_.ansi_codepage = info.ansi_codepage;
  // A derived code page is not a named one, so the flag goes back to false even after an earlier
  // explicit value.
  values_.ansi_codepage_named = false;
}

void SettingsStore::LoadFile(const std::filesystem::path& path) {
  const std::string name = path.string();
  // The file is read whole, up to kSettingsFileLimit bytes, before parsing.
  const std::vector<uint8_t> bytes = ReadUserFile(path, "settings file", kSettingsFileLimit);

  Json j;
  try {
    // Comments are allowed so that the `//` lines DefaultFileText writes parse back without
    // editing.
    j = Json::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/true, /*ignore_comments=*/true);
  } catch (const Json::parse_error& e) {
    // Parse errors become a FileError naming the file, with the library's prefix removed.
    throw FileError(name, ParseErrorCause(e.what()));
  }
  if (!j.is_object()) throw FileError(name, "the settings file must hold one JSON object");

  // Every record is applied to a copy, which replaces the store only when the whole file is
  // accepted.
  SettingsStore copy = *this;
  try {
    // The language goes first so that explicit text fields in the same file override it.
    if (auto it = j.find("language"); it != j.end()) {
      if (it->is_string()) copy.SetLanguage(it->get<std::string>());
      else if (it->is_number_unsigned()) copy.SetLanguage(std::to_string(it->get<uint64_t>()));
      else throw SettingError("language: expected a language tag such as \"ru-RU\" or an LCID number");
    }
    // The records are applied in the order the file lists them.
    for (const auto& [key, value] : j.items()) {
      if (key == "language") continue;
      static const char* const kRecords[] = {"text",    "wordlist", "store",    "consistency",
                                             "moving_window", "cluster", "relation", "keywords"};
      if (std::find(std::begin(kRecords), std::end(kRecords), key) != std::end(kRecords)) ApplyRecord(copy, key, value);
      else throw SettingError(key + ": unknown setting (the file holds \"text\", \"wordlist\", \"store\", \"consistency\", \"moving_window\", \"cluster\", \"relation\", \"keywords\" and \"language\")");
    }
  } catch (const SettingError& e) {
    // The file name is prepended so that the message names both the file and the setting.
    throw SettingError(name + ": " + e.what());
  }
  *this = std::move(copy);
}

// XDG_CONFIG_HOME is used only when it is set, non-empty and absolute; otherwise HOME, then the
// user's passwd entry, give the folder under which .config/orvel/settings.json is found.
std::filesystem::path SettingsStore::DefaultPath() {
  namespace fs = std::filesystem;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg && fs::path(xdg).is_absolute()) {
    return fs::path(xdg) / "orvel" / "settings.json";
  }
  fs::path home;
  if (const char* h = std::getenv("HOME"); h && *h) {
    home = h;
  } else if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) {
    home = pw->pw_dir;
  } else {
    throw SettingError("cannot find the home folder for the settings file (set HOME or XDG_CONFIG_HOME)");
  }
  return home / ".config" / "orvel" / "settings.json";
}

// Two-space indentation and a final newline; keys in Fields order.
std::string SettingsStore::ToJson() const { return ToJsonObject(*this).dump(2) + "\n"; }

// Writes the JSON by hand rather than through the library so that each value can carry its meaning
// as a `//` comment. The values come from a default-constructed store, and the braces and commas
// rely on each record's fields, and the text markers, being consecutive in Fields.
std::string SettingsStore::DefaultFileText() {
  SettingsStore defaults;
  auto fields = Fields(defaults);
  std::ostringstream out;
  out << "// Orvel settings file: JSON with // comments. Remove a line to keep its built-in default.\n"
         "// Precedence: built-in defaults, this file, --language, then each --set in order.\n"
         "{\n"
         "  // A language tag (\"ru-RU\", \"tr\") or LCID sets text.lcid, text.language_name and\n"
         "  // text.ansi_codepage; text fields below override it.\n"
         "  // \"language\": \"en-GB\",\n";
  std::string record;
  bool in_markers = false;
  // Commas are written before a value, not after it, so the last value in each object needs none.
  bool need_comma = false;  // a value was written in the current object
  for (const Field& f : fields) {
    auto dot = f.key.find('.');
    std::string rec = f.key.substr(0, dot);
    std::string name = f.key.substr(dot + 1);
    bool marker = name.rfind("text_markers.", 0) == 0;
    // The markers object is closed as soon as a field that is not a mark follows, before that
    // field's own record check.
    if (in_markers && (!marker || rec != record)) {
      out << "\n    }";
      in_markers = false;
    }
    if (rec != record) {
      // Closes the previous record's object; the first record has none to close.
      if (!record.empty()) out << "\n  },\n";
      out << "  \"" << rec << "\": {\n";
      record = rec;
      need_comma = false;
    }
    std::string comment = f.meaning;
    // Only stored fields (offset >= 0) show an offset.
    if (f.offset >= 0) comment += " [offset " + std::to_string(f.offset) + "]";
    // The code page is written commented out, so an unedited file leaves it unset and the named
    // flag false; its comma goes before the comment and need_comma is cleared, so the next value
    // adds none.
    if (f.key == "text.ansi_codepage") {
      // Left out, so each 8-bit text's code page is decided from its bytes; a value names it.
      if (need_comma) out << ",\n";
      need_comma = false;
      out << "    // " << comment << "; unset: decided from each text's bytes, the language's when unsure\n"
          << "    // \"" << name << "\": " << ValueToJson(f).dump() << ",\n";
      continue;
    }
    if (need_comma) out << ",\n";
    if (marker) {
      if (!in_markers) {
        out << "    // structure marks by code (14 sentence start ... 21 section end)\n"
               "    \"text_markers\": {\n";
        in_markers = true;
      }
      // Mark keys are written by code alone, such as "15", inside the nested text_markers object.
      out << "      // " << comment << "\n      \"" << name.substr(13) << "\": " << ValueToJson(f).dump();
    } else {
      out << "    // " << comment << "\n    \"" << name << "\": " << ValueToJson(f).dump();
    }
    need_comma = true;
  }
  // Closes a markers object when the marks are the last fields, then the last record and the outer
  // object.
  if (in_markers) out << "\n    }";
  out << "\n  }\n}\n";
  return out.str();
}

}  // namespace orvel
