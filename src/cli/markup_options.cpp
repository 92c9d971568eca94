/*
 * Binds a subcommand's mark-up options into one shared MarkupOptions record while the command line
 * is parsed. Only afterwards, through the context's apply hook, does it copy whatever was given
 * into the settings store: some values go straight into the store's value fields, others through
 * Set with a setting key. Every field is optional or a flag that only switches something on, so an
 * option not given leaves the settings as they were. The three select-within options fill one run
 * of context slots, in the order keep, keep-only, cut.
 */
#include "cli/markup_options.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/cli_common.h"
#include "platform/errors.h"
#include "platform/locale.h"
#include "platform/settings.h"
#include "text/tag_lists.h"

namespace orvel::cli {

namespace {

struct MarkupOptions {
  std::optional<std::string> keep_tags, exclude_tags, translate_tags, entities;
  std::optional<std::string> ignore_tags;  // pairs such as "<>[]"
  bool no_ignore = false;
  // These are optional so that a value not given keeps whatever the settings file or --set chose.
  std::optional<int> tag_span, tag_treatment, cut_line_start;
  bool tags_as_descriptions = false;
  std::vector<std::string> keep_within, cut_within, keep_only_within;  // START END pairs
};

void Apply(SettingsStore& s, const MarkupOptions& o) {
  StoreValues& v = s.values();
  if (o.keep_tags) v.tags_keep_file = *o.keep_tags;
  if (o.exclude_tags) v.tags_exclude_file = *o.exclude_tags;
  if (o.translate_tags) v.tags_translate_file = *o.translate_tags;
  if (o.entities) v.entity_file = *o.entities;
  if (o.tag_span) s.Set("store.ignore_tags_span", std::to_string(*o.tag_span));
  if (o.tag_treatment) s.Set("text.tag_treatment", std::to_string(*o.tag_treatment));
  if (o.tags_as_descriptions) v.tags_as_descriptions = true;
  // --no-ignore-tags wins over --ignore-tags: both the starts and the ends are emptied, and the
  // pairs given are not checked.
  if (o.no_ignore) {
    s.Set("text.ignore_tag_starts", "");
    s.Set("text.ignore_tag_ends", "");
  } else if (o.ignore_tags) {
    const std::u16string pairs = FromUtf8(*o.ignore_tags);
    // The count is in UTF-16 code units. An even count from 2 to 10 makes one to five pairs.
    if (pairs.size() % 2 != 0 || pairs.empty() || pairs.size() > 10)
      throw SettingError("--ignore-tags takes one to five pairs of start and end characters, such as \"<>\" or "
                         "\"<>[]\", not \"" + *o.ignore_tags + "\"");
    // Alternating characters go to two strings: "<>[]" gives starts "<[" and ends ">]".
    std::u16string starts, ends;
    for (size_t i = 0; i < pairs.size(); i += 2) {
      starts.push_back(pairs[i]);
      ends.push_back(pairs[i + 1]);
    }
    s.Set("text.ignore_tag_starts", ToUtf8(starts));
    s.Set("text.ignore_tag_ends", ToUtf8(ends));
  }
  if (o.cut_line_start) {
    s.Set("store.cut_start_of_text_line", std::to_string(*o.cut_line_start));
    // Zero leaves select_within as it was. -1, -2 or a count of characters turns it on.
    if (*o.cut_line_start != 0) v.select_within = true;
  }
  // One counter runs across the three calls below, so all kinds of context share the slots of
  // select_within_types. Each pair's START and END go to slots 2*pair and 2*pair+1 of the context
  // strings.
  size_t pair = 0;
  auto add_contexts = [&](const std::vector<std::string>& values, uint8_t type, const char* name) {
    // The values are read two at a time, each START with its END.
    for (size_t i = 0; i + 1 < values.size(); i += 2) {
      if (pair >= v.select_within_types.size())
        throw SettingError(std::string(name) + ": at most 14 select-within contexts can be given");
      v.text_select_within_contexts[2 * pair] = FromUtf8(values[i]);
      v.text_select_within_contexts[2 * pair + 1] = FromUtf8(values[i + 1]);
      v.select_within_types[pair] = type;
      v.select_within = true;
      ++pair;
    }
  };
  // The number passed is the context's type: 1 keep, 3 keep only, 2 cut. The calling order decides
  // which slots each kind takes.
  add_contexts(o.keep_within, 1, "--keep-within");
  add_contexts(o.keep_only_within, 3, "--keep-only-within");
  add_contexts(o.cut_within, 2, "--cut-within");
}

}  // namespace

void AddMarkupOptions(CLI::App& cmd, CliContext& ctx) {
  // The record is shared so that it outlives this call: CLI11 writes into its fields during
  // parsing, and the apply callback reads it later.
  auto o = std::make_shared<MarkupOptions>();
  auto* g = cmd.add_option_group("Mark-up", "mark-up tags, entities and parts of texts");
  g->add_option("--keep-tags", o->keep_tags, "file of tags to keep as tag words (colours, descriptions, sections)")
      ->type_name("FILE");
  g->add_option("--exclude-tags", o->exclude_tags,
                 "file of start/end tag pairs removed with everything between them, e.g. <note>*</note>")
      ->type_name("FILE");
  g->add_option("--translate-tags", o->translate_tags, "file of long forms each replaced by one character")
      ->type_name("FILE");
  g->add_option("--entities", o->entities, "entity file (entity, a space, its character or number)")
      ->type_name("FILE");
  g->add_option("--ignore-tags", o->ignore_tags,
                 "pairs of start and end characters of tags to ignore (default \"<>\")")
      ->type_name("PAIRS");
  g->add_flag("--no-ignore-tags", o->no_ignore, "count the words inside tags too");
  g->add_option("--tag-span", o->tag_span, "most characters an ignored tag may span (default 1000)")
      ->check(CLI::Range(1, 1000000));
  g->add_option("--tag-treatment", o->tag_treatment,
                 "0 blank ignored tags (default); 1 keep the tag with the word; 2 list the tag instead; "
                 "3 list only words carrying a tag")
      ->check(CLI::Range(0, 3));
  g->add_flag("--tags-as-descriptions", o->tags_as_descriptions, "show kept tags by their descriptions")
      ;
  g->add_option("--keep-within", o->keep_within,
                 "START END: read only the parts between START and END (when the text has them)")
      ->expected(2)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)->allow_extra_args(false);
  g->add_option("--keep-only-within", o->keep_only_within,
                 "START END: read only the parts between START and END; a text without them gives nothing")
      ->expected(2)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)->allow_extra_args(false);
  g->add_option("--cut-within", o->cut_within, "START END: leave out the parts between START and END")
      ->expected(2)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)->allow_extra_args(false);
  g->add_option("--cut-line-start", o->cut_line_start,
                 "cut the start of every line: -1 up to its first letter, -2 up to its first tab, N its first N "
                 "characters")
      ->check(CLI::Range(-2, 100));
  // Apply runs at the context's apply time, once the parsed values are in, not now.
  ctx.OnApply(cmd, [o](SettingsStore& s) { Apply(s, *o); });
}

}  // namespace orvel::cli
