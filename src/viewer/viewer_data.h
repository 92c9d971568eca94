#pragma once
// What the web viewer shows, as JSON: the files of the served folder, lists as grids of the
// library's columns (sorted by the library's sort kinds, searched, a page of rows at a time),
// statistics, notes, exports and concordances of indexes. No HTTP here: the server maps
// requests onto these calls and their errors onto statuses.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/settings.h"

namespace orvel {
class TMovingWindowPlotDataHolder;
class TConcordance;
class TIndexHandler;
}

namespace orvel::viewer {

// A request that cannot be answered: the status and a one-line message.
// `confirm`: the request may be sent again with the user's consent (the page asks).
struct RequestError {
  int status;
  std::string message;
  bool confirm = false;
};

// A page of rows: where it starts, how many (at most kMaxRows).
struct RowsQuery {
  std::string view = "freq";  // freq, alpha, stats, notes, keywords, consistency, relations
  int sort_column = -1;       // the column's own number; -1: the view's own order
  bool descending = false;
  std::string search;         // word*, *word, *word*, word, ?: one character; #N: row N
  // Consistency view: how the list cells are shown (values, percent, column-totals); empty: as
  // the settings say.
  std::string cells;
  size_t offset = 0;
  size_t limit = 200;
};
inline constexpr size_t kMaxRows = 5000;
// Positions of a concordance's hits in a text are counted in this many equal parts of the text.
inline constexpr size_t kConcordBins = 100;

// A collocation network as the viewer asks for it: node words, depth, the statistic that ranks
// and weighs the edges, how many collocates a node keeps, and two relationship settings the page
// may change (the rest are the served settings').
struct NetworkQuery {
  std::vector<std::string> words;
  int64_t depth = 1;
  std::string statistic = "MI";
  int64_t max_collocates = 10;
  int64_t span = 0;       // 0: the settings' own
  int64_t min_joint = 0;  // 0: the settings' own
};
// Bounds a drawing stays readable within (and a browser draws in seconds): the words asked for,
// and the most words their network could hold (each word and, to the depth, its collocates).
inline constexpr int64_t kMaxNetworkDepth = 3;
inline constexpr int64_t kMaxNetworkCollocates = 20;
inline constexpr size_t kMaxNetworkWords = 20;
inline constexpr int64_t kMaxNetworkNodes = 10000;

struct ConcordQuery {
  std::string query;
  std::vector<std::string> sort;  // L3..R3
  size_t offset = 0;
  size_t limit = 100;
  size_t width = 60;
  bool lemmas = false;  // each word finds every form of its lemma group
  bool regex = false;   // the words are regular expressions (docs/queries.md)
  bool case_sensitive = false;
};

class ViewerData {
 public:
  // `root` must be a folder; `store` gives the settings lists are read with.
  ViewerData(const std::filesystem::path& root, const SettingsStore& store);
  ~ViewerData();

  const std::filesystem::path& Root() const { return root_; }
  const SettingsStore& Settings() const { return store_; }

  // The saved lists, indexes and plot data under the folder (sub-folders too): path, kind, texts,
  // date and size. Each file is opened once (again when it changes) to learn its texts.
  nlohmann::json Files();
  // Texts under the folder a word list can be made from (files that are not our own results).
  nlohmann::json Texts();
  // A list file: its kind, views, row count, notes, texts and an index of the same texts.
  nlohmann::json List(const std::string& path);
  nlohmann::json Rows(const std::string& path, const RowsQuery& q);
  // The statistics as read: one statistic a row, one text a column.
  nlohmann::json Statistics(const std::string& path);
  // Exports a view as tsv, xlsx or xml, in the order and with the search of `q` (its offset and
  // limit are not used: every matching row goes); returns the file's bytes, its name and media type.
  struct Download {
    std::string bytes, filename, media_type;
  };
  Download Export(const std::string& path, const RowsQuery& q, const std::string& format);
  // An index's concordance page, and how its hits spread over each text: per text the count and
  // kConcordBins counts of hits by position (never every hit's position).
  nlohmann::json Concordance(const std::string& index_path, const ConcordQuery& q);
  // The text around hit `n` (0-based, in the order asked): pieces of text in order, each marked
  // as the hit (1), another hit of the query (2) or neither (0), and where the hit stands.
  nlohmann::json Around(const std::string& index_path, const ConcordQuery& q, size_t n);

  // A collocation network of an index, made by the library's network code: the JSON form
  // `orvel network` writes (its index named as requests name it) and the words asked for that the
  // index lacks. RequestError 400 for a request out of bounds, 404 when none of the words is there.
  nlohmann::json Network(const std::string& index_path, const NetworkQuery& q);
  // The same network as a file to download: format "graphml" or "json", the bytes the program writes.
  Download NetworkFile(const std::string& index_path, const NetworkQuery& q, const std::string& format);

  // A moving-window plot-data file drawn as SVG on the server (image/svg+xml), the drawing
  // `orvel moving-window` writes; and its per-run summary. A damaged file answers 422.
  std::string PlotSvg(const std::string& path);
  nlohmann::json PlotData(const std::string& path);

  // Edits of a word list (TListEditor), run in the order given and saved safely: over the list, or
  // under "output" (a .lst name inside the folder that names no other file yet). Each action is
  // {"op": "delete"|"keep"|"unique", "words": [...]} (words as the rows' "words" give them),
  // {"op": "merge"} (entries with equal words), {"op": "delete-tagged"|"keep-tagged"} or
  // {"op": "sort", "keys": "-freq,word"}. Answers what changed, the name saved and the entries.
  // RequestError 400 for an edit that cannot be made (nothing is saved then), 403 outside the
  // folder, 409 for an output that exists, 422 for a file that is not a word list.
  nlohmann::json Edit(const std::string& path, const nlohmann::json& request);

  // The file `relative` names inside the folder; RequestError 403 when it would leave it.
  std::filesystem::path Confined(const std::string& relative, bool may_be_new = false) const;
  // The texts a run reads for the paths chosen: a file as it is, a folder's files (not its
  // sub-folders, as a folder given to a run is read), every one resolved through its links and
  // inside the folder, a regular file and none of the program's own results. RequestError 403
  // when a path given leaves the folder; links inside a folder that lead out are left out.
  std::vector<std::filesystem::path> ConfinedTexts(const std::vector<std::string>& chosen) const;
  // Where a run's result goes: `relative` inside the folder, its missing folders made (never
  // through a link, never outside). RequestError 403 when it would leave the folder.
  std::filesystem::path ResultPath(const std::string& relative) const;
  // Whether a list file is open in the viewer now (kept for its pages).
  bool IsOpen(const std::filesystem::path& file);
  // What kind of list a list file holds, as the home page names it ("word list", "cluster
  // list", "key words", ...); RequestError 422 when it cannot be read.
  std::string ListKind(const std::filesystem::path& file);
  // Forgets an opened file (after a run replaced it).
  void Forget(const std::filesystem::path& file);

 private:
  struct ListDoc;
  struct IndexDoc;
  // A list document; kept for the next request unless `keep` is false (summaries, checks).
  std::shared_ptr<ListDoc> OpenList(const std::filesystem::path& file, bool keep = true);
  std::shared_ptr<IndexDoc> OpenIndex(const std::filesystem::path& base);
  std::string MatchingIndex(ListDoc& doc);
  // The query's concordance in the order asked (the document's lock held).
  TConcordance& Prepared(IndexDoc& doc, const ConcordQuery& q);
  // The request's network, made once: the last one of each index is kept for the downloads that
  // follow its drawing.
  struct NetworkMade;
  std::shared_ptr<const NetworkMade> PreparedNetwork(const std::string& index_path, const NetworkQuery& q);
  struct View;
  View Prepare(ListDoc& doc, const RowsQuery& q);
  TMovingWindowPlotDataHolder ReadPlot(const std::filesystem::path& file) const;

  std::filesystem::path root_;
  SettingsStore store_;
  std::mutex mutex_;  // guards the caches, not the documents
  std::mutex edit_mutex_;  // one edit at a time: each reads the file the one before saved
  // The most recently used documents first; a few are kept open.
  std::list<std::shared_ptr<ListDoc>> lists_;
  std::list<std::shared_ptr<IndexDoc>> indexes_;
  struct Summary {
    std::filesystem::file_time_type mtime;
    uintmax_t size = 0;
    nlohmann::json entry;
  };
  std::vector<std::pair<std::filesystem::path, Summary>> summaries_;
};

}  // namespace orvel::viewer
