/*
 * Reads the lemma, stop and match list files and holds what they give. ReadListFileLines decodes a
 * file by the format it detects and splits it into trimmed lines. ReadForLoader wraps that call so
 * that a missing or unreadable file becomes a problem message and an empty list. The Load methods
 * record the file name, fill their list and return problem messages rather than throwing.
 * LoadFromSettings runs them in the order lemma, stop, match and gathers their messages. Lemma
 * lines become one head-and-form pair per form, each tagged with its 1-based line number for later
 * messages.
 */
#include "ovm/lemma_match_stop.h"

#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "platform/binary_stream.h"
#include "platform/errors.h"
#include "platform/plain_text.h"
#include "platform/user_file.h"
#include "platform/locale.h"
#include "text/format_detect.h"

namespace orvel {

namespace {

// Lines reaching here are already trimmed, so a semicolon after leading blanks still marks a
// comment.
bool IsComment(std::u16string_view line) { return !line.empty() && line.front() == u';'; }

// Lines that are neither blank nor comments.
std::vector<std::u16string> WordLines(const std::vector<std::u16string>& lines) {
  std::vector<std::u16string> words;
  for (const auto& l : lines) {
    if (l.empty() || IsComment(l)) continue;
    words.push_back(l);
  }
  return words;
}

// Reads a list file for a loader; problems go to `problems` and give an empty result.
std::vector<std::u16string> ReadForLoader(const std::filesystem::path& path, uint16_t codepage,
                                          const char* what, std::vector<std::string>& problems) {
  std::error_code ec;
  // An error while checking the file's existence is treated like a missing file. Only Error
  // exceptions are caught below; any other exception passes to the caller.
  if (!std::filesystem::exists(path, ec)) {
    problems.push_back(fmt::format("{} {}: no such file; the list is not used", what, path.string()));
    return {};
  }
  try {
    return ReadListFileLines(path, codepage);
  } catch (const Error& e) {
    problems.push_back(fmt::format("{} {}; the list is not used", what, e.what()));
    return {};
  }
}

}  // namespace

std::vector<std::u16string> ReadListFileLines(const std::filesystem::path& path, uint16_t codepage) {
  const std::vector<uint8_t> bytes = ReadUserFile(path, "word list file", kWordListFileLimit);

  const FileTypeAnswer type = FileBufferType(bytes);
  // The skip is clamped so that a byte-order mark longer than the file cannot run past its end.
  const size_t skip = std::min(type.bom_length, bytes.size());
  std::span<const uint8_t> body(bytes.data() + skip, bytes.size() - skip);
  std::u16string text;
  switch (type.format) {
    case TOVFileFormat::utf16le: text = Utf16FromBytes(body, false); break;
    case TOVFileFormat::utf16be: text = Utf16FromBytes(body, true); break;
    case TOVFileFormat::utf8:
    case TOVFileFormat::plain8:
      text = DecodeUtf8(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
      break;
    case TOVFileFormat::codepage8:
      text = DecodeCodePage(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()), codepage);
      break;
    // Any other format leaves the text empty, and the split below then gives no lines.
    default: break;
  }

  std::vector<std::u16string> lines;
  size_t start = 0;
  // CR, LF and CR LF each end one line. For example, "a\r\nb\n" gives "a", "b" and a trailing ""
  // that is dropped afterwards. Blank lines in the middle are kept.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != u'\n' && text[i] != u'\r') continue;
    lines.emplace_back(TrimmedBlanks(std::u16string_view(text).substr(start, i - start)));
    if (i + 1 < text.size() && text[i] == u'\r' && text[i + 1] == u'\n') ++i;
    start = i + 1;
  }
  // Only the single empty piece left after a final line break is removed.
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

std::vector<std::string> TLemMatchStopRelHolder::SetLemmaLines(const std::vector<std::u16string>& lines,
                                                               const std::string& source) {
  std::vector<std::string> problems;
  // Pairs from any earlier list are dropped first, so a list with no valid lines leaves no lemmas.
  lemma_pairs_.clear();
  lemma_source_ = source;
  static constexpr std::u16string_view kArrow = u"->";
  for (size_t n = 0; n < lines.size(); ++n) {
    std::u16string_view line = TrimmedBlanks(lines[n]);
    if (line.empty() || IsComment(line)) continue;
    // Only the first "->" splits the line, so a later "->" stays inside a form.
    const size_t arrow = line.find(kArrow);
    if (arrow == std::u16string_view::npos) {
      problems.push_back(fmt::format("lemma list {} line {}: no \"->\" between the head word and its forms; "
                                     "the line is skipped",
                                     source, n + 1));
      continue;
    }
    const std::u16string_view head = TrimmedBlanks(line.substr(0, arrow));
    if (head.empty()) {
      problems.push_back(fmt::format("lemma list {} line {}: no head word before \"->\"; the line is skipped",
                                     source, n + 1));
      continue;
    }
    std::vector<std::u16string> variants;
    std::u16string_view rest = line.substr(arrow + kArrow.size());
    // Empty pieces are skipped: "go -> went, gone,, goes" gives the forms went, gone and goes.
    while (!rest.empty()) {
      const size_t comma = rest.find(u',');
      const std::u16string_view form = TrimmedBlanks(rest.substr(0, comma));
      if (!form.empty()) variants.emplace_back(form);
      if (comma == std::u16string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    if (variants.empty()) {
      problems.push_back(fmt::format("lemma list {} line {}: no forms after \"->\"; the line is skipped",
                                     source, n + 1));
      continue;
    }
    AddLemma(head, variants, n + 1);
  }
  return problems;
}

void TLemMatchStopRelHolder::AddLemma(std::u16string_view head, const std::vector<std::u16string>& variants,
                                      size_t line) {
  // Each form becomes its own pair with the shared head and line number; duplicates are kept.
  for (const auto& v : variants) lemma_pairs_.push_back({std::u16string(head), v, line});
}

std::vector<std::string> TLemMatchStopRelHolder::LoadLemmaFile(const std::filesystem::path& path,
                                                               uint16_t codepage) {
  std::vector<std::string> problems;
  lemma_pairs_.clear();
  lemma_file = path.string();
  const auto lines = ReadForLoader(path, codepage, "lemma list", problems);
  // A failed read returns just its one message, without the "holds no lemmas" one.
  if (!problems.empty()) return problems;
  problems = SetLemmaLines(lines, path.string());
  if (lemma_pairs_.empty()) problems.push_back(fmt::format("lemma list {} holds no lemmas; nothing is joined", path.string()));
  return problems;
}

std::vector<std::string> TLemMatchStopRelHolder::LoadStopFile(const std::filesystem::path& path,
                                                              uint16_t codepage) {
  std::vector<std::string> problems;
  stop_file = path.string();
  // The list is replaced even when reading fails, so it ends up empty in that case; the file name
  // is still recorded.
  stop_words_ = WordLines(ReadForLoader(path, codepage, "stop list", problems));
  // The empty-list message is added only when the file was read without problems.
  if (problems.empty() && stop_words_.empty())
    problems.push_back(fmt::format("stop list {} holds no words; nothing is stopped", path.string()));
  return problems;
}

std::vector<std::string> TLemMatchStopRelHolder::LoadMatchFile(const std::filesystem::path& path,
                                                               uint16_t codepage) {
  std::vector<std::string> problems;
  match_file = path.string();
  // The list is handled like the stop list, including the empty-list message that is added only
  // after a read without problems.
  match_words_ = WordLines(ReadForLoader(path, codepage, "match list", problems));
  if (problems.empty() && match_words_.empty())
    problems.push_back(fmt::format("match list {} holds no words; nothing is matched", path.string()));
  return problems;
}

std::vector<std::string> TLemMatchStopRelHolder::LoadFromSettings(const SettingsStore& store) {
  std::vector<std::string> problems;
  const StoreValues& v = store.values();
  const uint16_t cp = store.GetTextSettings().ansi_codepage;
  lemma_list_settings = v.lemma_list_settings;
  stop_list_settings = v.stop_list_settings;
  auto add = [&](std::vector<std::string> more) { problems.insert(problems.end(), more.begin(), more.end()); };
  // A list whose file name is empty is not loaded, so it keeps what it already held.
  if (!v.lemma_list_file.empty()) add(LoadLemmaFile(v.lemma_list_file, cp));
  if (!v.stop_list_file.empty()) add(LoadStopFile(v.stop_list_file, cp));
  // Typed words take the match list's place.
  if (!v.match_list_file.empty() && v.match_words.empty()) add(LoadMatchFile(v.match_list_file, cp));
  return problems;
}

size_t TLemMatchStopRelHolder::GetWordCount(int kind) const {
  // Only the match and stop kinds have counts here; any other kind, lemmas included, gives 0.
  if (kind == lms_kind::kMatch) return match_words_.size();
  if (kind == lms_kind::kStop) return stop_words_.size();
  return 0;
}

bool TLemMatchStopRelHolder::GetLemmaMatchRelationStoplistCheckAffixes(int kind) const {
  // Kinds outside 0 to 2 read as false, and the setter below ignores them.
  return kind >= 0 && kind < 3 && check_affixes_[kind];
}

void TLemMatchStopRelHolder::SetCheckAffixes(int kind, bool word_part_only) {
  if (kind >= 0 && kind < 3) check_affixes_[kind] = word_part_only;
}

}  // namespace orvel
