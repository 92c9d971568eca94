#include "viewer/viewer_data.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "compare/detailed_consistency.h"
#include "index/concordance.h"
#include "index/index_handler.h"
#include "index/moving_window.h"
#include "index/network.h"
#include "index/node_words.h"
#include "ovm/export.h"
#include "ovm/export_stats.h"
#include "ovm/lemma_match_stop.h"
#include "platform/errors.h"
#include "platform/locale.h"
#include "platform/word_pattern.h"
#include "viewer/confine.h"
#include "wordlist/holder.h"
#include "wordlist/keyword_list.h"
#include "wordlist/list_edits.h"
#include "wordlist/list_file.h"
#include "wordlist/list_file_grid.h"
#include "wordlist/list_kinds.h"
#include "index/relationships_list.h"

namespace orvel::viewer {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr size_t kListsKept = 4;
constexpr size_t kIndexesKept = 4;
constexpr size_t kFilesListed = 5000;
constexpr int64_t kAroundBytes = 6000;  // bytes of text each side of a hit in the text view

// The list types the viewer knows files of, for telling list files by their extension.
constexpr uint8_t kListTypes[] = {0, 1, 3, 4, 17, 19, 23, 28};

bool IsListExtension(const std::string& ext) {
  if (ext == ".lst") return true;
  for (uint8_t t : kListTypes) {
    if (DefaultExtension(t) == ext) return true;
  }
  return false;
}

// Files of an index other than the ".tokens" one that stands for it.
bool IsIndexSideFile(const std::string& ext) {
  return ext == ".types" || ext == ".stats" || ext == ".markup" || ext == ".tokens";
}

// A tab-delimited report the program wrote: UTF-16 LE with a byte-order mark, a first line of
// tab-separated headings, and rows that end in a tab (the export adds one for the row's mark).
bool IsTabbedReport(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string head(4096, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<size_t>(in.gcount()));
  if (!head.starts_with("\xFF\xFE")) return false;
  const std::u16string text =
      Utf16FromBytes(std::span(reinterpret_cast<const uint8_t*>(head.data()), head.size()).subspan(2), false);
  const size_t first = text.find(u"\r\n");
  if (first == std::u16string::npos || text.substr(0, first).find(u'\t') == std::u16string::npos) return false;
  const size_t second = text.find(u"\r\n", first + 2);
  return second != std::u16string::npos && second > first + 2 && text[second - 1] == u'\t';
}

// The program's own results, never offered or read as texts: lists, index files, plot data and
// drawings, spreadsheets, the moving-window report beside its plot data and tab-delimited exports.
bool IsOwnOutput(const fs::path& file) {
  const std::string ext = file.extension().string();
  if (IsListExtension(ext) || IsIndexSideFile(ext) || ext == ".plotdata" || ext == ".xlsx" || ext == ".svg") return true;
  if (ext != ".txt") return false;
  fs::path plot = file;
  plot.replace_extension(".plotdata");
  std::error_code ec;
  return fs::exists(plot, ec) || IsTabbedReport(file);
}

std::string DateText(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return {};
  struct tm tm {};
  localtime_r(&st.st_mtime, &tm);
  char buf[32];
  strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
  return buf;
}

// Cell as JSON: numbers as numbers, blanks as null.
json CellJson(const ExportColumn& col, const ExportCell& cell) {
  if (col.kind != ExportCellKind::Text) {
    if (cell.value == kNoValue) return nullptr;
    if (col.kind == ExportCellKind::Integer) return static_cast<int64_t>(cell.value);
    return cell.value;
  }
  std::string text = cell.TextWithAffixes();
  if (text.empty()) return nullptr;
  return text;
}

json ColumnsJson(const std::vector<ExportColumn>& cols) {
  json out = json::array();
  for (const auto& c : cols) {
    out.push_back({{"heading", c.heading},
                   {"number", c.number},
                   {"kind", c.kind == ExportCellKind::Text ? "text" : c.kind == ExportCellKind::Integer ? "integer" : "decimal"}});
  }
  return out;
}

// A network request's bounds, said before any work is done.
void CheckNetworkQuery(const NetworkQuery& q) {
  if (q.words.empty()) throw RequestError{400, "name at least one word to start the network from"};
  if (q.words.size() > kMaxNetworkWords) {
    throw RequestError{400, fmt::format("a network starts from at most {} words", kMaxNetworkWords)};
  }
  if (q.depth < 1 || q.depth > kMaxNetworkDepth) {
    throw RequestError{400, fmt::format("depth must be 1 to {}", kMaxNetworkDepth)};
  }
  if (q.max_collocates < 1 || q.max_collocates > kMaxNetworkCollocates) {
    throw RequestError{400, fmt::format("collocates kept per word must be 1 to {}", kMaxNetworkCollocates)};
  }
  int64_t most = 0, level = static_cast<int64_t>(q.words.size());
  for (int64_t d = 0; d <= q.depth; ++d, level *= q.max_collocates) most += level;
  if (most > kMaxNetworkNodes) {
    throw RequestError{400, fmt::format("that network could hold {} words, more than the {} drawn at most: ask for fewer "
                                        "words, a smaller depth or fewer collocates per word", most, kMaxNetworkNodes)};
  }
  if (q.span < 0 || q.span > 25) throw RequestError{400, "span must be 1 to 25 tokens"};
  if (q.min_joint < 0 || q.min_joint > INT32_MAX) throw RequestError{400, "minimum joint frequency must be 1 or more"};
  if (RelationshipStatFromName(q.statistic) < 0) {
    std::string names;
    for (int k = 0; k < kRelationshipStatCount; ++k) {
      names += (k ? ", " : "") + std::string(RelationshipStatName(static_cast<TRelationshipStats>(k)));
    }
    throw RequestError{400, "no statistic \"" + q.statistic + "\" (" + names + ")"};
  }
}

}  // namespace

struct ViewerData::ListDoc {
  std::mutex m;
  fs::path file;
  fs::file_time_type mtime;
  uintmax_t size = 0;
  SettingsStore store;
  std::unique_ptr<T_WholeWordlistHolder> holder;
  // How the word list's entries and the key words are ordered now (column, sense; -2: as read).
  int wl_column = -2;
  bool wl_descending = false;
  int kw_column = -2;
  bool kw_descending = false;
  int rel_column = -2;
  bool rel_descending = false;
  // Row orders of other views and of searches, kept for the next page.
  std::string order_key;
  std::vector<size_t> order;
  std::string filter_key;
  std::vector<size_t> filtered;
  std::mutex index_m;  // guards the two below, apart from m: finding the index reads the folder
  bool index_checked = false;
  std::string index;

  std::vector<std::string> Views() {
    std::vector<std::string> v;
    if (ConsistencyListOf(*holder)) return {"consistency", "relations", "stats", "notes"};
    if (RelationshipsListOf(*holder)) {
      if (holder->Stats().Count() > 0) return {"relationships", "stats", "notes"};
      return {"relationships", "notes"};
    }
    if (holder->KeyWords()) v.push_back("keywords");
    if (holder->WordList().Count() > 0 || !holder->KeyWords()) {
      v.push_back("freq");
      v.push_back("alpha");
    }
    v.push_back("stats");
    v.push_back("notes");
    return v;
  }

  std::unique_ptr<ExportSource> Source(const std::string& view, bool by_frequency) {
    const auto views = Views();
    if (std::find(views.begin(), views.end(), view) == views.end()) {
      throw RequestError{400, "this list has no view \"" + view + "\""};
    }
    if (view == "consistency") return std::make_unique<ConsistencyExportSource>(*ConsistencyListOf(*holder));
    if (view == "relationships") return std::make_unique<RelationshipsExportSource>(*RelationshipsListOf(*holder));
    if (view == "relations") return std::make_unique<RelationsExportSource>(ConsistencyListOf(*holder)->relations);
    if (view == "stats") return std::make_unique<StatsExportSource>(holder->Stats());
    if (view == "notes") return std::make_unique<NotesExportSource>(holder->Notes());
    if (view == "keywords") return std::make_unique<KeyWordsExportSource>(*holder->KeyWords());
    return std::make_unique<WordListExportSource>(holder->WordList(), by_frequency);
  }

  std::set<std::u16string> TextNames() const {
    std::set<std::u16string> names;
    for (size_t k = 0; k < holder->Stats().Count(); ++k) names.insert(holder->Stats().FullName(k));
    return names;
  }

  // Entries of the list's main view.
  size_t EntryCount() {
    if (const TRelationshipsList* rel = RelationshipsListOf(*holder)) return rel->Count();
    return holder->WordList().Count();
  }

  // A data set that holds key words is shown as a key-words list (it keeps its study list too).
  std::string KindName() const {
    if (holder->KeyWords()) return "key words";
    if (holder->ListType() == list_type::kWordList && holder->WordList().based_on_clusters) return "cluster list";
    return ListTypeName(holder->ListType());
  }
};

struct ViewerData::NetworkMade {
  TCollocationNetwork net;
  std::string file_stem;  // the downloads' name without the extension
  std::vector<std::string> warnings;  // trouble with the stop list the settings name
};

struct ViewerData::IndexDoc {
  std::mutex m;
  fs::path base;
  fs::file_time_type mtime;
  std::unique_ptr<TIndexHandler> index;
  std::unique_ptr<TConcordance> concordance;
  std::string query;
  std::string sort;
  json plot;  // the dispersion of the query's hits, made once
  size_t sorted_first = 0;  // places of the order sorted (0: all)
  // The last network made, for the downloads that follow its drawing.
  std::string network_key;
  std::shared_ptr<const NetworkMade> network;

  std::set<std::u16string> TextNames() const {
    std::set<std::u16string> names;
    for (size_t k = 0; k < index->Stats().Count(); ++k) names.insert(index->Stats().FullName(k));
    return names;
  }
};

ViewerData::ViewerData(const fs::path& root, const SettingsStore& store) : store_(store) {
  std::error_code ec;
  root_ = fs::canonical(root, ec);
  if (ec || !fs::is_directory(root_)) throw FileError(root.string(), "is not a folder that can be served");
}

ViewerData::~ViewerData() = default;

fs::path ViewerData::Confined(const std::string& relative, bool may_be_new) const {
  auto p = ConfinedPath(root_, relative, may_be_new);
  if (!p) throw RequestError{403, "\"" + relative + "\" is not a file inside the served folder"};
  return *p;
}

std::vector<fs::path> ViewerData::ConfinedTexts(const std::vector<std::string>& chosen) const {
  std::vector<fs::path> texts;
  std::error_code ec;
  for (const auto& given : chosen) {
    const fs::path p = Confined(given);
    if (!fs::is_directory(p, ec)) {
      if (!fs::is_regular_file(p, ec)) throw RequestError{403, "\"" + given + "\" is not a text file"};
      texts.push_back(p);
      continue;
    }
    // A folder's own files, each confined itself: a link inside the folder may lead out.
    std::vector<fs::path> found;
    for (fs::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec)) {
      const auto real = ConfinedPath(root_, RelativeName(root_, it->path()));
      std::error_code ec2;
      if (real && fs::is_regular_file(*real, ec2) && !IsOwnOutput(*real)) found.push_back(*real);
    }
    std::sort(found.begin(), found.end());
    texts.insert(texts.end(), found.begin(), found.end());
  }
  return texts;
}

fs::path ViewerData::ResultPath(const std::string& relative) const {
  if (!IsPlainRelativeName(relative)) throw RequestError{403, "\"" + relative + "\" is not a name inside the served folder"};
  // The deepest folder on the way that exists must lie inside (through its links); the folders
  // below it are made one by one. The last check resolves the whole path again, so a link put
  // in the way meanwhile is still refused.
  fs::path folder = fs::path(relative).parent_path();
  std::vector<fs::path> missing;
  std::error_code ec;
  while (!folder.empty() && !fs::exists(fs::symlink_status(root_ / folder, ec))) {
    missing.push_back(folder);
    folder = folder.parent_path();
  }
  if (!folder.empty()) {
    const auto real = ConfinedPath(root_, folder.generic_string());
    if (!real) throw RequestError{403, "\"" + folder.generic_string() + "\" is not a folder inside the served folder"};
    if (!fs::is_directory(*real, ec)) throw RequestError{403, "\"" + folder.generic_string() + "\" is not a folder"};
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (!fs::create_directory(root_ / *it, ec) && ec) {
      throw RequestError{403, it->generic_string() + ": cannot make the folder: " + ec.message()};
    }
  }
  return Confined(relative, true);
}

std::string ViewerData::ListKind(const fs::path& file) {
  auto doc = OpenList(file, false);
  std::lock_guard lock(doc->m);
  return doc->KindName();
}

bool ViewerData::IsOpen(const fs::path& file) {
  std::lock_guard lock(mutex_);
  return std::any_of(lists_.begin(), lists_.end(), [&](const auto& d) { return d->file == file; });
}

void ViewerData::Forget(const fs::path& file) {
  std::lock_guard lock(mutex_);
  lists_.remove_if([&](const auto& d) { return d->file == file; });
}

std::shared_ptr<ViewerData::ListDoc> ViewerData::OpenList(const fs::path& file, bool keep) {
  std::error_code ec;
  // A pipe or a device is never opened: it could hold the reading for ever.
  if (fs::exists(file, ec) && !fs::is_regular_file(file, ec)) {
    throw RequestError{403, RelativeName(root_, file) + ": not a regular file"};
  }
  const auto mtime = fs::last_write_time(file, ec);
  const auto size = fs::file_size(file, ec);
  if (ec) throw RequestError{404, RelativeName(root_, file) + ": no such list file"};
  {
    std::lock_guard lock(mutex_);
    for (auto it = lists_.begin(); it != lists_.end(); ++it) {
      if ((*it)->file == file && (*it)->mtime == mtime && (*it)->size == size) {
        auto doc = *it;
        lists_.erase(it);
        lists_.push_front(doc);
        return doc;
      }
    }
  }
  auto doc = std::make_shared<ListDoc>();
  doc->file = file;
  doc->mtime = mtime;
  doc->size = size;
  doc->store = store_;
  doc->holder = std::make_unique<T_WholeWordlistHolder>(doc->store);
  try {
    OpenListFile(file, *doc->holder);
  } catch (const Error& e) {
    throw RequestError{422, "not available: " + std::string(e.what())};
  }
  ApplyDisplaySettings(*doc->holder, doc->store);
  if (TDetailedConsistencyList* c = ConsistencyListOf(*doc->holder)) ApplyConsistencyDisplay(*c, doc->store);
  if (!keep) return doc;
  std::lock_guard lock(mutex_);
  lists_.remove_if([&](const auto& d) { return d->file == file; });
  lists_.push_front(doc);
  if (lists_.size() > kListsKept) lists_.pop_back();
  return doc;
}

std::shared_ptr<ViewerData::IndexDoc> ViewerData::OpenIndex(const fs::path& base) {
  fs::path tokens = base;
  tokens += ".tokens";
  std::error_code ec;
  const auto mtime = fs::last_write_time(tokens, ec);
  if (ec) throw RequestError{404, RelativeName(root_, base) + ": no index there"};
  {
    std::lock_guard lock(mutex_);
    for (auto it = indexes_.begin(); it != indexes_.end(); ++it) {
      if ((*it)->base == base && (*it)->mtime == mtime) {
        auto doc = *it;
        indexes_.erase(it);
        indexes_.push_front(doc);
        return doc;
      }
    }
  }
  // Every file of the index is read, not only the ".tokens" one that named it: each must be a
  // regular file inside the folder (a link beside it may lead out; a pipe would never end).
  for (const char* ext : {".tokens", ".types", ".stats", ".markup"}) {
    fs::path f = base;
    f += ext;
    if (!fs::exists(fs::symlink_status(f, ec))) continue;
    const auto real = ConfinedPath(root_, RelativeName(root_, f));
    if (!real || !fs::is_regular_file(*real, ec)) {
      throw RequestError{403, RelativeName(root_, f) + ": not a regular file inside the served folder"};
    }
  }
  auto doc = std::make_shared<IndexDoc>();
  doc->base = base;
  doc->mtime = mtime;
  try {
    doc->index = std::make_unique<TIndexHandler>(base, TIndexFileOpeningMode::read, &store_);
    if (!doc->index->LoadedTheFiles()) throw RequestError{404, RelativeName(root_, base) + ": no index there"};
  } catch (const Error& e) {
    throw RequestError{422, "not available: " + std::string(e.what())};
  }
  std::lock_guard lock(mutex_);
  indexes_.remove_if([&](const auto& d) { return d->base == base; });
  indexes_.push_front(doc);
  if (indexes_.size() > kIndexesKept) indexes_.pop_back();
  return doc;
}

json ViewerData::Files() {
  json files = json::array();
  std::error_code ec, entry_ec;  // entry_ec: one entry's trouble does not end the walk
  auto it = fs::recursive_directory_iterator(root_, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator() && files.size() < kFilesListed; it.increment(ec)) {
    const fs::path& p = it->path();
    if (p.filename().string().starts_with(".")) {
      if (it->is_directory(entry_ec)) it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file(entry_ec)) continue;
    const std::string ext = p.extension().string();
    std::string kind;
    if (ext == ".tokens") kind = "index";
    else if (ext == ".plotdata") kind = "plot";
    else if (IsListExtension(ext)) kind = "list";
    else continue;
    // A link out of the folder is not shown.
    const auto real = ConfinedPath(root_, RelativeName(root_, p));
    if (!real) continue;
    const auto mtime = fs::last_write_time(p, entry_ec);
    const auto size = fs::file_size(p, entry_ec);
    {
      std::lock_guard lock(mutex_);
      auto cached = std::find_if(summaries_.begin(), summaries_.end(), [&](const auto& s) { return s.first == p; });
      if (cached != summaries_.end() && cached->second.mtime == mtime && cached->second.size == size) {
        files.push_back(cached->second.entry);
        continue;
      }
    }
    json e = {{"path", RelativeName(root_, p)}, {"kind", kind}, {"date", DateText(p)}, {"size", size},
              {"texts", nullptr}, {"available", true}};
    try {
      if (kind == "index") {
        fs::path base = *real;
        base.replace_extension();
        e["path"] = RelativeName(root_, p.parent_path() / p.stem());
        e["kind_name"] = "index";
        auto doc = OpenIndex(base);
        std::lock_guard lock(doc->m);
        e["texts"] = doc->index->Stats().Count();
        e["tokens"] = doc->index->TotalTokensInIndex();
      } else if (kind == "plot") {
        e["kind_name"] = "moving-window plot data";
        const auto d = ReadPlot(*real);
        e["tokens"] = d.Total_Tokens;
        e["runs"] = d.PlannedRuns;
      } else {
        const auto type = ListFileType(*real);
        if (!type) continue;  // not one of our list files
        e["type"] = *type;
        e["kind_name"] = ListTypeName(*type);
        auto doc = OpenList(*real, false);
        std::lock_guard lock(doc->m);
        e["texts"] = doc->holder->Stats().Count();
        e["kind_name"] = doc->KindName();
      }
    } catch (const RequestError& err) {
      e["available"] = false;
      e["message"] = err.message;
    }
    files.push_back(e);
    std::lock_guard lock(mutex_);
    summaries_.erase(std::remove_if(summaries_.begin(), summaries_.end(), [&](const auto& s) { return s.first == p; }),
                     summaries_.end());
    summaries_.push_back({p, Summary{mtime, size, e}});
  }
  std::sort(files.begin(), files.end(), [](const json& a, const json& b) { return a["path"] < b["path"]; });
  return {{"folder", root_.string()}, {"files", files}};
}

json ViewerData::Texts() {
  json texts = json::array();
  std::error_code ec, entry_ec;  // entry_ec: one entry's trouble does not end the walk
  auto it = fs::recursive_directory_iterator(root_, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator() && texts.size() < kFilesListed; it.increment(ec)) {
    const fs::path& p = it->path();
    if (p.filename().string().starts_with(".")) {
      if (it->is_directory(entry_ec)) it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file(entry_ec)) continue;
    if (!ConfinedPath(root_, RelativeName(root_, p)) || IsOwnOutput(p)) continue;
    texts.push_back({{"path", RelativeName(root_, p)}, {"size", fs::file_size(p, entry_ec)}});
  }
  std::sort(texts.begin(), texts.end(), [](const json& a, const json& b) { return a["path"] < b["path"]; });
  return {{"texts", texts}};
}

std::string ViewerData::MatchingIndex(ListDoc& doc) {
  std::lock_guard index_lock(doc.index_m);
  if (doc.index_checked) return doc.index;
  doc.index_checked = true;
  std::set<std::u16string> names;
  std::u16string source;  // a relationships list's own index
  {
    std::lock_guard lock(doc.m);
    names = doc.TextNames();
    if (const TRelationshipsList* rel = RelationshipsListOf(*doc.holder)) source = rel->fSourceIndexFilename;
  }
  if (names.empty() && !source.empty()) {
    // The index a relationships list was made from, when it lies inside the folder (a name
    // relative to where the list was made is taken as relative to the folder).
    fs::path tokens = fs::path(ToUtf8(source));
    if (tokens.is_relative()) tokens = root_ / tokens;
    tokens += ".tokens";
    std::error_code ec;
    const fs::path real = fs::canonical(tokens, ec);
    if (!ec) {
      const std::string rel = RelativeName(root_, real);  // "../..." (refused below) when outside
      if (ConfinedPath(root_, rel) && fs::is_regular_file(real, ec)) {
        doc.index = rel.substr(0, rel.size() - std::string(".tokens").size());
      }
    }
    return doc.index;
  }
  if (names.empty()) return {};
  // Every index under the folder (found by its ".tokens" file), compared by its texts' names.
  std::error_code ec, entry_ec;  // entry_ec: one entry's trouble does not end the walk
  auto it = fs::recursive_directory_iterator(root_, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::path& p = it->path();
    if (p.filename().string().starts_with(".")) {
      if (it->is_directory(entry_ec)) it.disable_recursion_pending();
      continue;
    }
    if (p.extension() != ".tokens" || !it->is_regular_file(entry_ec)) continue;
    const std::string rel = RelativeName(root_, p.parent_path() / p.stem());
    try {
      auto idx = OpenIndex(Confined(rel + ".tokens").replace_extension());
      std::lock_guard lock(idx->m);
      if (idx->TextNames() == names) {
        doc.index = rel;
        break;
      }
    } catch (const RequestError&) {
      // not this one: the next is tried
    }
  }
  return doc.index;
}

json ViewerData::List(const std::string& path) {
  auto doc = OpenList(Confined(path));
  const std::string index = MatchingIndex(*doc);
  std::lock_guard lock(doc->m);
  T_WholeWordlistHolder& h = *doc->holder;
  json texts = json::array();
  for (size_t k = 0; k < h.Stats().Count(); ++k) texts.push_back(ToUtf8(h.Stats().FullName(k)));
  return {{"path", path},
          {"type", h.ListType()},
          {"kind_name", doc->KindName()},
          {"views", doc->Views()},
          {"entries", doc->EntryCount()},
          {"notes", h.Notes()},
          {"texts", texts},
          {"index", index.empty() ? json(nullptr) : json(index)}};
}

// A view of a list as asked: its source, and which of the source's rows it shows in which order.
// The row vectors belong to the document: valid while its lock is held.
struct ViewerData::View {
  std::unique_ptr<ExportSource> src;
  const std::vector<size_t>* order = nullptr;  // the order shown, when not the source's own
  const std::vector<size_t>* rows = nullptr;   // the rows a search found, in the order shown
  size_t count = 0;                            // rows of the source
  const TOVWordList* words = nullptr;          // a word view's list, its rows one entry each
  bool by_frequency = false;                   // ... through its frequency order
  size_t Total() const { return rows ? rows->size() : count; }
  size_t At(size_t i) const { return rows ? (*rows)[i] : order ? (*order)[i] : i; }
};

// Rows of a view ordered and chosen as shown, for an export.
class ShownRowsSource : public ExportSource {
 public:
  ShownRowsSource(const ExportSource& src, std::vector<size_t> rows) : src_(src), rows_(std::move(rows)) {}
  std::string ListTypeName() const override { return src_.ListTypeName(); }
  std::vector<ExportColumn> Columns() const override { return src_.Columns(); }
  size_t RowCount() const override { return rows_.size(); }
  bool RowExportable(size_t row) const override { return src_.RowExportable(rows_[row]); }
  ExportRowKind RowKind(size_t row) const override { return src_.RowKind(rows_[row]); }
  ExportCell Cell(size_t row, size_t column_index) const override { return src_.Cell(rows_[row], column_index); }
  size_t EntryCount() const override { return rows_.size(); }
  std::vector<ExportTotalLine> ColumnTotalLines() const override { return src_.ColumnTotalLines(); }

 private:
  const ExportSource& src_;
  std::vector<size_t> rows_;
};

ViewerData::View ViewerData::Prepare(ListDoc& doc, const RowsQuery& q) {
  T_WholeWordlistHolder& h = *doc.holder;
  bool by_frequency = false;
  const bool word_view = q.view == "freq" || q.view == "alpha";
  std::string state = q.view;
  if (word_view && h.WordList().Count() > 0) {
    TOVWordList& list = h.WordList();
    // The library's own sort kinds reorder the entries; the frequency view reads through the
    // list's frequency order instead, so it needs no sort.
    int column = q.sort_column;
    bool descending = q.descending;
    if (column == wl_col::kRow || column < 0) {
      column = q.view == "alpha" ? wl_col::kWord : -1;
      descending = false;
    }
    if (column < 0) {
      by_frequency = true;
    } else if (column != doc.wl_column || descending != doc.wl_descending) {
      const auto cols = list.Columns();
      if (std::none_of(cols.begin(), cols.end(), [&](const auto& c) { return c.number == column; })) {
        throw RequestError{400, "no such column"};
      }
      list.SortByColumn(column, !descending);
      doc.wl_column = column;
      doc.wl_descending = descending;
    }
    state += fmt::format(":{}:{}", by_frequency ? -1 : doc.wl_column, doc.wl_descending);
  } else if (q.view == "keywords" && q.sort_column >= 0 &&
             (q.sort_column != doc.kw_column || q.descending != doc.kw_descending)) {
    // Only a column the view has: the key-word list's own sort takes any number.
    const auto kw_cols = doc.Source(q.view, false)->Columns();
    if (std::none_of(kw_cols.begin(), kw_cols.end(), [&](const auto& c) { return c.number == q.sort_column; })) {
      throw RequestError{400, "no such column"};
    }
    TKeyWordList& kw = *h.KeyWords();
    kw.SortBy(TKeyWordList::ColumnToSortKind(q.sort_column), !q.descending);
    doc.kw_column = q.sort_column;
    doc.kw_descending = q.descending;
  }
  if (q.view == "keywords") state += fmt::format(":{}:{}", doc.kw_column, doc.kw_descending);
  TRelationshipsList* rel = RelationshipsListOf(h);
  if (q.view == "relationships" && rel) {
    // The list's own sort, by any column; the row number (or none) goes back to its default order.
    int column = q.sort_column;
    if (column >= rel_col::kCount) throw RequestError{400, "no such column"};
    if (column <= rel_col::kRow) {
      if (doc.rel_column != -2 && doc.rel_column != -1) {
        rel->SetSortSettingsToDefault(false);
        rel->DoASort();
      }
      if (doc.rel_column != -2) doc.rel_column = -1;
    } else if (column != doc.rel_column || q.descending != doc.rel_descending) {
      rel->SortByColumn(column, !q.descending);
      doc.rel_column = column;
      doc.rel_descending = q.descending;
    }
    state += fmt::format(":{}:{}", doc.rel_column, doc.rel_descending);
  }
  if (q.view == "consistency" && !q.cells.empty()) {
    if (TDetailedConsistencyList* c = ConsistencyListOf(h)) {
      try {
        ShowConsistencyCells(*c, ConsistencyCellsFromName(q.cells), doc.store.GetDisplayWordsPerMillion());
      } catch (const SettingError& e) {
        throw RequestError{400, e.what()};
      }
      state += ":" + q.cells;
    }
  }
  View v;
  v.src = doc.Source(q.view, by_frequency);
  if (word_view) {
    v.words = &h.WordList();
    v.by_frequency = by_frequency;
  }
  auto& src = v.src;
  const auto cols = src->Columns();
  const size_t count = src->RowCount();
  v.count = count;

  // Other views are ordered by their cells.
  const std::vector<size_t>* order = nullptr;
  if (!word_view && q.view != "keywords" && q.view != "relationships" && q.sort_column >= 0) {
    auto col = std::find_if(cols.begin(), cols.end(), [&](const auto& c) { return c.number == q.sort_column; });
    if (col == cols.end()) throw RequestError{400, "no such column"};
    state += fmt::format(":{}:{}", q.sort_column, q.descending);
    if (doc.order_key != state) {
      doc.order = SortedRowOrder(*src, static_cast<size_t>(col - cols.begin()), q.descending);
      doc.order_key = state;
    }
    order = &doc.order;
  }
  auto row_at = [&](size_t i) { return order ? (*order)[i] : i; };

  const std::vector<size_t>* rows = nullptr;
  if (!q.search.empty()) {
    const std::string key = state + "\n" + q.search;
    if (doc.filter_key != key) {
      doc.filtered.clear();
      if (q.search[0] == '#') {
        // "#N": row N of the order shown.
        size_t n = 0;
        try {
          n = static_cast<size_t>(std::stoull(q.search.substr(1)));
        } catch (const std::exception&) {
          throw RequestError{400, "\"#\" takes a row number, as in #120"};
        }
        if (n >= 1 && n <= count) doc.filtered.push_back(row_at(n - 1));
      } else {
        auto text_col = std::find_if(cols.begin(), cols.end(), [](const auto& c) { return c.kind == ExportCellKind::Text; });
        if (text_col == cols.end()) throw RequestError{400, "this view has no words to search"};
        const size_t k = static_cast<size_t>(text_col - cols.begin());
        const uint32_t lcid = rel ? rel->lcid : h.WordList().Lcid();
        // Wildcards and alternatives as every search takes them (WHALE|WHAL*).
        const auto alternatives = SplitAlternatives(UpperCased(FromUtf8(q.search), lcid));
        // A list that ignores case holds its words upper-cased already.
        const bool fold = !word_view || h.WordList().CaseSensitive();
        for (size_t i = 0; i < count; ++i) {
          const size_t r = row_at(i);
          const std::u16string text = FromUtf8(src->Cell(r, k).text);
          const std::u16string folded = fold ? UpperCased(text, lcid) : text;
          if (std::any_of(alternatives.begin(), alternatives.end(),
                          [&](const std::u16string& a) { return WordPatternMatches(a, folded); }))
            doc.filtered.push_back(r);
        }
      }
      doc.filter_key = key;
    }
    rows = &doc.filtered;
  }
  v.order = order;
  v.rows = rows;
  return v;
}

json ViewerData::Rows(const std::string& path, const RowsQuery& q) {
  auto doc = OpenList(Confined(path));
  std::lock_guard lock(doc->m);
  const View v = Prepare(*doc, q);
  const auto cols = v.src->Columns();
  const size_t total = v.Total();
  const size_t limit = std::min(q.limit, kMaxRows);
  json out_rows = json::array();
  // A word view names each row's word as the list holds it, for the edits to name entries by.
  json words = json::array();
  for (size_t i = q.offset; i < total && i < q.offset + limit; ++i) {
    const size_t r = v.At(i);
    json cells = json::array();
    for (size_t k = 0; k < cols.size(); ++k) cells.push_back(CellJson(cols[k], v.src->Cell(r, k)));
    out_rows.push_back(std::move(cells));
    if (v.words) {
      const int64_t e = v.by_frequency ? v.words->Converted_Freq_Overall(static_cast<int64_t>(r), kFrequencyWindow)
                                       : static_cast<int64_t>(r);
      words.push_back(ToUtf8(v.words->ItemText(static_cast<size_t>(e), true)));
    }
  }
  // Lines of column totals: a label and a number (or null) for each column.
  json totals = json::array();
  for (const ExportTotalLine& line : v.src->ColumnTotalLines()) {
    json values = json::array();
    for (size_t k = 0; k < cols.size(); ++k) {
      const double x = k < line.values.size() ? line.values[k] : kNoValue;
      if (x == kNoValue) values.push_back(nullptr);
      else values.push_back(x);
    }
    totals.push_back({{"label", line.label}, {"values", values}});
  }
  json out = {{"view", q.view}, {"columns", ColumnsJson(cols)}, {"total", total}, {"entries", v.count},
              {"offset", q.offset}, {"rows", out_rows}, {"totals", totals}};
  if (v.words) out["words"] = std::move(words);
  return out;
}

json ViewerData::Edit(const std::string& path, const json& request) {
  const fs::path file = Confined(path);
  if (!request.contains("actions") || !request["actions"].is_array() || request["actions"].empty()) {
    throw RequestError{400, "choose at least one edit"};
  }
  // The words of an action, each a string.
  auto words_of = [](const json& action) {
    if (!action.contains("words") || !action["words"].is_array() || action["words"].empty()) {
      throw RequestError{400, "choose the rows to " + action.value("op", std::string("edit")) + " first"};
    }
    std::vector<std::u16string> words;
    for (const auto& w : action["words"]) {
      if (!w.is_string()) throw RequestError{400, "words are given as text"};
      words.push_back(FromUtf8(w.get<std::string>()));
    }
    return words;
  };
  fs::path target = file;
  std::error_code ec;
  const std::string output = request.value("output", std::string());
  if (!output.empty() && output != path) {
    std::string name = output;
    if (!fs::path(name).has_extension()) name += ".lst";
    if (fs::path(name).extension() != ".lst") throw RequestError{400, "the edited list's name must end in .lst"};
    target = ResultPath(name);
    if (fs::exists(fs::symlink_status(target, ec)) && !fs::equivalent(target, file, ec)) {
      throw RequestError{409, name + " exists already; choose another name"};
    }
  }
  if (!fs::is_regular_file(file, ec)) throw RequestError{404, path + ": no such list file"};

  std::lock_guard edit_lock(edit_mutex_);
  SettingsStore store = store_;
  T_WholeWordlistHolder holder(store);
  try {
    OpenListFile(file, holder);
  } catch (const Error& e) {
    throw RequestError{422, "not available: " + std::string(e.what())};
  }
  // Messages name the list as the folder does: the server's own path stays on the server.
  auto relative = [&](std::string message) {
    for (const fs::path& p : {file, target}) {
      for (size_t at; (at = message.find(p.string())) != std::string::npos;) {
        message.replace(at, p.string().size(), RelativeName(root_, p));
      }
    }
    return message;
  };
  std::string summary;
  try {
    TListEditor editor(holder);
    for (const auto& action : request["actions"]) {
      if (!action.is_object()) throw RequestError{400, "each edit is an object with an \"op\""};
      const std::string op = action.value("op", std::string());
      if (op == "delete" || op == "keep") editor.DeleteWords(words_of(action), op == "keep");
      else if (op == "unique") editor.MakeUnique(words_of(action));
      else if (op == "merge") editor.MergeEqualWords();
      else if (op == "delete-tagged" || op == "keep-tagged") editor.DeleteTagged(op == "delete-tagged");
      else if (op == "sort") editor.Sort(action.value("keys", std::string()));
      else throw RequestError{400, "no edit \"" + op + "\" (delete, keep, unique, merge, delete-tagged, keep-tagged, sort)"};
    }
    summary = editor.Summary();
    holder.SaveToFile(target);
  } catch (const FileError& e) {
    // The save failed: the list stays as it was.
    throw RequestError{500, relative(e.what())};
  } catch (const Error& e) {
    throw RequestError{holder.ListType() == list_type::kWordList ? 400 : 422, relative(e.what())};
  }
  Forget(file);
  Forget(target);
  return {{"path", RelativeName(root_, target)}, {"summary", summary}, {"entries", holder.WordList().Count()}};
}

json ViewerData::Statistics(const std::string& path) {
  auto doc = OpenList(Confined(path));
  std::lock_guard lock(doc->m);
  const TOVStatsList& stats = doc->holder->Stats();
  const auto cols = stats.Columns();
  json texts = json::array();
  for (size_t r = 0; r < stats.RowCount(); ++r) texts.push_back(stats.Cell(r, stats_col::kName).text);
  json rows = json::array();
  for (const auto& c : cols) {
    if (c.number == stats_col::kRow || c.number == stats_col::kName) continue;
    json values = json::array();
    for (size_t r = 0; r < stats.RowCount(); ++r) {
      const TStatsCell cell = stats.Cell(r, c.number);
      if (!cell.HasValue()) values.push_back(nullptr);
      else values.push_back(cell.value);
    }
    rows.push_back({{"name", c.name}, {"decimals", c.decimals}, {"values", values}});
  }
  return {{"texts", texts}, {"rows", rows}};
}

ViewerData::Download ViewerData::Export(const std::string& path, const RowsQuery& q, const std::string& format) {
  const fs::path file = Confined(path);
  auto doc = OpenList(file);
  std::lock_guard lock(doc->m);
  std::string ext, media;
  if (format == "tsv") {
    ext = ".txt";
    media = "text/tab-separated-values; charset=utf-16";
  } else if (format == "xlsx") {
    ext = ".xlsx";
    media = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
  } else if (format == "xml") {
    ext = ".xml";
    media = "application/xml";
  } else {
    throw RequestError{400, "export format must be tsv, xlsx or xml"};
  }
  const View v = Prepare(*doc, q);
  std::vector<size_t> shown(v.Total());
  for (size_t i = 0; i < shown.size(); ++i) shown[i] = v.At(i);
  auto src = std::make_unique<ShownRowsSource>(*v.src, std::move(shown));
  ExportSettings settings;
  // The list as the folder names it: the server's own path stays on the server.
  settings.opened_filename = RelativeName(root_, file);
  const auto& colours = doc->holder->Colours();
  settings.text_colour = colours[colour_slot::kText];
  settings.heading_colour = colours[colour_slot::kHeading];
  settings.prefix_colour = colours[colour_slot::kPrefix];
  settings.suffix_colour = colours[colour_slot::kSuffix];
  // The export is made in a hidden file of the served folder (nothing is written outside it),
  // read back and removed.
  std::string tmpl = (root_ / ".orvel-export-XXXXXX").string();
  const int fd = ::mkstemp(tmpl.data());
  if (fd < 0) throw RequestError{500, root_.string() + ": cannot make a file for the export: " + ErrnoText(errno)};
  ::close(fd);
  const fs::path tmp = tmpl;
  const fs::path out = tmp.string() + ext;
  Download d;
  try {
    bool written = false;
    if (format == "tsv") written = SaveListAsTXT(*src, out, settings);
    else if (format == "xlsx") written = SaveListAsExcel(*src, out, settings);
    else written = SaveListAsXML(*src, out, settings);
    if (!written) throw RequestError{422, "nothing to export: the view has no exportable rows"};
    std::ifstream in(out, std::ios::binary);
    d.bytes.assign(std::istreambuf_iterator<char>(in), {});
  } catch (...) {
    std::error_code ec;
    fs::remove(tmp, ec);
    fs::remove(out, ec);
    throw;
  }
  std::error_code ec;
  fs::remove(tmp, ec);
  fs::remove(out, ec);
  d.filename = file.stem().string() + "_" + q.view + ext;
  d.media_type = media;
  return d;
}

std::string ViewerData::PlotSvg(const std::string& path) { return MovingWindowSvg(ReadPlot(Confined(path))); }

json ViewerData::PlotData(const std::string& path) {
  const auto d = ReadPlot(Confined(path));
  json columns = json::array();
  for (const char* h : kMovingWindowSummaryHeadings) columns.push_back(h);
  json rows = json::array();
  for (const auto& r : MovingWindowRunSummaries(d)) {
    rows.push_back({r.run, r.first_start, r.overlaps, r.mean, r.sd, r.min, r.max});
  }
  json sections = json::array();
  for (const auto& [name, at] : d.Sections_Info) sections.push_back({{"name", ToUtf8(name)}, {"token", at}});
  return {{"path", path}, {"tokens", d.Total_Tokens}, {"runs", d.PlannedRuns}, {"window", d.window_size},
          {"columns", columns}, {"rows", rows}, {"sections", sections},
          {"section_near_mean", d.mean_section_near_overlaps}, {"section_near_sd", d.sd_section_near_overlaps},
          {"section_far_mean", d.mean_section_far_overlaps}, {"section_far_sd", d.sd_section_far_overlaps}};
}

TMovingWindowPlotDataHolder ViewerData::ReadPlot(const fs::path& file) const {
  if (file.extension() != ".plotdata") throw RequestError{400, RelativeName(root_, file) + ": not a plot-data file"};
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) throw RequestError{403, RelativeName(root_, file) + ": not a regular file"};
  try {
    return TMovingWindowPlotDataHolder::ReadPlotData(ReadWholeFile(file), RelativeName(root_, file));
  } catch (const Error& e) {
    throw RequestError{422, "not available: " + std::string(e.what())};
  }
}

TConcordance& ViewerData::Prepared(IndexDoc& doc, const ConcordQuery& q) {
  std::vector<TConcordSortKey> keys;
  std::string sort;
  for (const auto& k : q.sort) {
    if (k.empty()) continue;
    const auto key = ConcordSortKeyFromName(k);
    if (!key) throw RequestError{400, "sort takes L3, L2, L1, R1, R2 or R3, not \"" + k + "\""};
    keys.push_back(*key);
    sort += k + ",";
  }
  // A phrase longer than the index looks up is the request's fault, said before the look-up.
  if (TIndexHandler::PhraseWords(FromUtf8(q.query)).size() > kMaxPhraseWords) {
    throw RequestError{400, fmt::format("a phrase is at most {} words", kMaxPhraseWords)};
  }
  try {
    // The options are part of the query as kept: another option is another query.
    const std::string asked = q.query + (q.regex ? "\x01regex" : "") + (q.case_sensitive ? "\x01case" : "");
    if (!doc.concordance || doc.query != asked || doc.index->ByLemma() != q.lemmas) {
      doc.concordance.reset();
      doc.plot = nullptr;
      doc.index->CountByLemma(q.lemmas);
      TQueryOptions options;
      options.regex = q.regex;
      options.case_sensitive = q.case_sensitive;
      doc.concordance = std::make_unique<TConcordance>(*doc.index, FromUtf8(q.query), TConcordHits::held, options);
      doc.query = asked;
      doc.sort.clear();
      doc.sorted_first = 0;
    }
  } catch (const SettingError& e) {
    throw RequestError{400, e.what()};
  } catch (const Error& e) {
    if (!q.lemmas || doc.index->LemmaGroups() > 0) throw;
    throw RequestError{422, e.what()};  // by lemma in an index without lemmas
  }
  TConcordance& c = *doc.concordance;
  // Only the places up to the page asked for are put in order (a million hits need not be sorted
  // whole for their first page); a page further on sorts again, at least twice as far.
  const size_t need = q.offset + std::min(q.limit, kMaxRows);
  const bool sorted_far_enough = doc.sorted_first == 0 || doc.sorted_first >= need;
  if (doc.sort != sort || !sorted_far_enough) {
    size_t first = keys.empty() ? 0 : std::max(need, doc.sort == sort ? 2 * doc.sorted_first : size_t{0});
    if (first >= c.Count()) first = 0;  // all
    c.Sort(keys, first);
    doc.sort = sort;
    doc.sorted_first = first;
  }
  return c;
}

json ViewerData::Concordance(const std::string& index_path, const ConcordQuery& q) {
  // The index is named by its base; the ".tokens" file stands for it when confining.
  const fs::path base = Confined(index_path + ".tokens").replace_extension();
  auto doc = OpenIndex(base);
  std::lock_guard lock(doc->m);
  if (q.width < 1 || q.width > 1000) throw RequestError{400, "width must be 1 to 1000 characters"};
  TConcordance& c = Prepared(*doc, q);
  const TIndexHandler& index = *doc->index;
  json lines = json::array();
  const size_t limit = std::min(q.limit, kMaxRows);
  for (size_t i = q.offset; i < c.Count() && i < q.offset + limit; ++i) {
    const TJumpTo& h = c.Hit(i);
    json l = {{"n", i + 1}, {"text", h.text}, {"text_name", c.TextName(h.text)},
              {"position", h.byte_position}, {"token", h.token_place}};
    if (auto line = c.Line(i, q.width)) {
      l["line"] = line->line;
      l["column"] = line->column;
      l["left"] = ToUtf8(line->left);
      l["node"] = ToUtf8(line->node);
      l["right"] = ToUtf8(line->right);
    } else {
      l["missing"] = true;
    }
    lines.push_back(std::move(l));
  }
  json out = {{"phrase", ToUtf8(c.Phrase())}, {"total", c.Count()}, {"offset", q.offset}, {"lines", lines},
              {"texts_in_index", index.Stats().Count()}, {"unmatched", c.Unmatched()}};
  // How the hits spread over each text, made once a query: the count of its hits and of those in
  // each of kConcordBins equal parts of its bytes. A few numbers a text, however many the hits.
  if (doc->plot.is_null()) {
    std::vector<std::vector<uint32_t>> bins(index.Stats().Count());
    for (const TJumpTo& h : c.Hits()) {
      const size_t k = static_cast<size_t>(h.text);
      if (k >= bins.size()) continue;
      if (bins[k].empty()) bins[k].assign(kConcordBins, 0);
      const double size = static_cast<double>(index.Stats().Entry(k).Data().file_size);
      const double share = size > 0 ? static_cast<double>(h.byte_position) / size : 0.0;
      ++bins[k][std::min(kConcordBins - 1, static_cast<size_t>(std::max(0.0, share) * kConcordBins))];
    }
    json texts = json::array();
    for (size_t k = 0; k < bins.size(); ++k) {
      if (bins[k].empty()) continue;
      uint64_t hits = 0;
      for (uint32_t n : bins[k]) hits += n;
      texts.push_back({{"text", k}, {"name", c.TextName(static_cast<int32_t>(k))}, {"hits", hits},
                       {"bins", bins[k]}});
    }
    doc->plot = std::move(texts);
  }
  out["texts_with_hits"] = doc->plot.size();
  if (q.offset == 0) out["plot"] = doc->plot;
  return out;
}

json ViewerData::Around(const std::string& index_path, const ConcordQuery& q, size_t n) {
  const fs::path base = Confined(index_path + ".tokens").replace_extension();
  auto doc = OpenIndex(base);
  std::lock_guard lock(doc->m);
  ConcordQuery page = q;
  page.offset = n;
  page.limit = 1;
  TConcordance& c = Prepared(*doc, page);
  if (n >= c.Count()) throw RequestError{404, "there is no hit " + std::to_string(n + 1)};
  const TJumpTo& h = c.Hit(n);
  const auto around = c.Around(n, kAroundBytes, kAroundBytes);
  if (!around) throw RequestError{422, "the text of this hit is not available (it has changed or gone)"};
  // The stretch as pieces in order: the hit (1), the query's other hits (2), the text between (0).
  std::vector<std::tuple<size_t, size_t, int>> marks = {{around->hit_start, around->hit_end, 1}};
  for (const auto& [from, to] : around->others) marks.emplace_back(from, to, 2);
  std::sort(marks.begin(), marks.end());
  json pieces = json::array();
  const std::u16string_view body(around->body);
  size_t at = 0;
  for (const auto& [from, to, kind] : marks) {
    if (from < at || to > body.size() || from >= to) continue;  // overlapping or outside: left plain
    if (from > at) pieces.push_back({{"text", ToUtf8(body.substr(at, from - at))}, {"hit", 0}});
    pieces.push_back({{"text", ToUtf8(body.substr(from, to - from))}, {"hit", kind}});
    at = to;
  }
  if (at < body.size()) pieces.push_back({{"text", ToUtf8(body.substr(at))}, {"hit", 0}});
  return {{"n", n + 1}, {"text_name", c.TextName(h.text)}, {"position", h.byte_position}, {"line", around->line},
          {"column", around->column}, {"pieces", pieces}};
}

std::shared_ptr<const ViewerData::NetworkMade> ViewerData::PreparedNetwork(const std::string& index_path,
                                                                           const NetworkQuery& q) {
  if (index_path.empty()) throw RequestError{400, "choose an index to draw a network from"};
  // An index that is not there (its folder inside) is "not found", not "outside".
  const fs::path base = Confined(index_path + ".tokens", true).replace_extension();
  CheckNetworkQuery(q);
  auto doc = OpenIndex(base);
  std::lock_guard lock(doc->m);
  TIndexHandler& index = *doc->index;
  // The network counts words as they stand, whatever the last concordance asked for; that
  // concordance is made again when asked for next.
  if (index.ByLemma()) {
    index.CountByLemma(false);
    doc->concordance.reset();
  }
  TNetworkRequest req;
  for (const auto& w : q.words) req.words.push_back(WordAsIndexed(index, FromUtf8(w)));
  req.depth = static_cast<int32_t>(q.depth);
  req.statistic = static_cast<TRelationshipStats>(RelationshipStatFromName(q.statistic));
  req.max_collocates = static_cast<size_t>(q.max_collocates);
  // The served settings' relationship settings, with the span and minimum the page gives.
  TRelation_settings32 rel = store_.GetRelationSettings();
  if (q.span > 0) rel.span = static_cast<int16_t>(q.span);
  if (q.min_joint > 0) rel.min_joint_freq = static_cast<int32_t>(q.min_joint);
  const auto rel_bytes = rel.ToBytes();
  // The stop list the served settings name keeps its words from being node words, as in
  // `orvel network`; what went wrong reading it is told with the network.
  TLemMatchStopRelHolder lists;
  std::vector<std::string> problems = lists.LoadFromSettings(store_);
  const TStopWordSet stop(lists, index.TextSettings().lcid);
  req.stop = stop.Empty() ? nullptr : &stop;

  std::string key(rel_bytes.begin(), rel_bytes.end());
  key += fmt::format("|{}|{}|{}|", req.depth, static_cast<int>(req.statistic), req.max_collocates);
  for (const auto& w : req.words) key += ToUtf8(w) + '\n';
  key += '|';
  for (size_t i = 0; i < lists.GetWordCount(2); ++i) key += ToUtf8(lists.GetStoplistWord(i)) + '\n';
  if (doc->network && doc->network_key == key) return doc->network;

  auto made = std::make_shared<NetworkMade>();
  made->warnings = std::move(problems);
  try {
    auto& ix = index.IndexSettings();
    std::copy(rel_bytes.begin(), rel_bytes.end(), ix.bytes.begin() + TWordlist_index_settings_rec::kRelation);
    made->net = BuildCollocationNetwork(index, req);
  } catch (const Error& e) {
    throw RequestError{422, "not available: " + std::string(e.what())};
  }
  TCollocationNetwork& net = made->net;
  const std::string name = RelativeName(root_, base);
  if (net.cancelled) throw RequestError{503, "the network was stopped before it was done; ask again"};
  if (net.nodes.empty()) {
    std::string words;
    for (const auto& w : net.words_not_found) words += (words.empty() ? "" : ", ") + w;
    throw RequestError{404, fmt::format("none of the words asked for ({}) is in the index {}", words, name)};
  }
  // The index as requests name it: no path of the server's goes into an answer or a download.
  net.index = name;
  made->file_stem = base.filename().string();
  for (const auto& w : req.words) made->file_stem += "-" + ToUtf8(w);
  doc->network_key = std::move(key);
  doc->network = made;
  return made;
}

json ViewerData::Network(const std::string& index_path, const NetworkQuery& q) {
  const auto made = PreparedNetwork(index_path, q);
  json out = json::parse(NetworkJson(made->net));
  out["not_found"] = made->net.words_not_found;
  out["warnings"] = made->warnings;
  return out;
}

ViewerData::Download ViewerData::NetworkFile(const std::string& index_path, const NetworkQuery& q,
                                             const std::string& format) {
  if (format != "graphml" && format != "json") throw RequestError{400, "a network downloads as graphml or json"};
  const auto made = PreparedNetwork(index_path, q);
  if (format == "graphml") {
    return {NetworkGraphML(made->net), made->file_stem + ".graphml", "application/graphml+xml; charset=utf-8"};
  }
  return {NetworkJson(made->net), made->file_stem + ".json", "application/json; charset=utf-8"};
}

}  // namespace orvel::viewer
