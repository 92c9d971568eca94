#pragma once
// A collocation network: from a few node words, their strongest collocates by one statistic,
// then (to the depth asked) the collocates of those collocates, as a graph of words joined by
// weighted edges. Written as GraphML (read by Gephi, networkx, yEd) and as a small JSON form for
// the viewer; both described in docs/file-formats.md ("Collocation network").
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "index/index_handler.h"
#include "index/node_words.h"
#include "index/relationships_list.h"

namespace orvel {

struct TNetworkRequest {
  std::vector<std::u16string> words;  // the first node words, as the index holds them
  int32_t depth = 1;                  // 1: their collocates; 2: also the collocates' collocates; ...
  TRelationshipStats statistic = TRelationshipStats::MutualInfo;  // the edges' weight
  size_t max_collocates = 10;         // strongest collocates kept per node word
  const TStopWordSet* stop = nullptr;
};

struct TNetworkNode {
  std::u16string word;
  uint32_t type = 0;
  int64_t freq = 0;
  int32_t depth = 0;       // 0 a word asked for, 1 its collocate, ...
  bool expanded = false;   // its own collocates were looked for
};

struct TNetworkEdge {
  size_t source = 0;  // node index: the node word
  size_t target = 0;  // node index: the collocate
  double weight = 0;  // the chosen statistic
  TMutualInfo_recFeb2016 pair;  // the relationship row (joint frequency, texts, statistics)
};

struct TCollocationNetwork {
  std::vector<TNetworkNode> nodes;
  std::vector<TNetworkEdge> edges;
  TRelationshipStats statistic = TRelationshipStats::MutualInfo;
  int64_t total_tokens = 0;
  std::string index;                  // the index base name
  std::vector<std::string> settings;  // the relationship settings lines
  std::vector<std::string> words_not_found;
  bool cancelled = false;
};

// Builds the network with the relation settings in the index's settings block (a pair passes as
// it would in `orvel relationships`); every word asked for is walked whatever its share.
TCollocationNetwork BuildCollocationNetwork(TIndexHandler& index, const TNetworkRequest& request);

// The two file forms; each saved safely (a failed save leaves the old file).
std::string NetworkGraphML(const TCollocationNetwork& net);
std::string NetworkJson(const TCollocationNetwork& net);

}  // namespace orvel
