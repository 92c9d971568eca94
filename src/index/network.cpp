/*
 * Builds a collocation graph breadth-first and writes it out as GraphML or JSON. The asked-for
 * words are found in the index and form the first frontier at depth 0. For each level, one
 * association pass is run over the frontier words. For each frontier node, its strongest collocate
 * rows by the chosen statistic are kept, and each kept row becomes an edge. Nodes are unique per
 * type through the `at` map, and a collocate joins the next frontier only when it first appears.
 * Both writers refer to nodes by their position in `nodes`, so edge source and target are those
 * positions.
 */
#include "index/network.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "index/relationships.h"
#include "platform/locale.h"
#include "platform/runtime.h"

namespace orvel {

TCollocationNetwork BuildCollocationNetwork(TIndexHandler& index, const TNetworkRequest& request) {
  TCollocationNetwork net;
  net.statistic = request.statistic;
  net.index = index.Base().string();
  std::unordered_map<uint32_t, size_t> at;  // type -> node
  // Gives a type's node index, adding the node at the current end of `nodes` the first time;
  // try_emplace stores that index only when the type is new, so a node keeps the depth at which it
  // was first met.
  auto node_of = [&](uint32_t type, int32_t depth) -> size_t {
    auto [it, fresh] = at.try_emplace(type, net.nodes.size());
    if (fresh) {
      const TIndexTypeRec& t = index.AllTypes()[type];
      net.nodes.push_back({t.w, type, t.freq, depth, false});
    }
    return it->second;
  };
  std::vector<size_t> frontier;
  for (const auto& w : request.words) {
    const int64_t type = index.WordNumberFromWord(w);
    // A word unknown to the index, or whose type is not loaded, is reported in words_not_found and
    // becomes no node.
    if (type < 0 || !index.Loaded(static_cast<uint32_t>(type))) {
      net.words_not_found.push_back(ToUtf8(w));
      continue;
    }
    const size_t k = node_of(static_cast<uint32_t>(type), 0);
    // The same word asked for twice, or two spellings giving one type, is walked once.
    if (std::find(frontier.begin(), frontier.end(), k) == frontier.end()) frontier.push_back(k);
  }
  const auto stat = static_cast<size_t>(request.statistic);
  // A depth below 1 still walks one level; the loop also stops early once a level adds no new
  // nodes.
  for (int32_t level = 0; level < std::max(request.depth, 1) && !frontier.empty(); ++level) {
    std::vector<std::u16string> selection;
    for (size_t k : frontier) selection.push_back(net.nodes[k].word);
    TRelationshipsList list;
    const TMIOutcome out = ComputeMIAssociation(index, list, request.stop, selection);
    // Each level overwrites total_tokens; only the first level's settings lines are kept.
    net.total_tokens = out.total_tokens;
    if (net.settings.empty()) net.settings = list.settings_details;
    // A cancelled pass stops the walk, and the network built so far is returned with cancelled
    // set.
    if (out.cancelled) {
      net.cancelled = true;
      break;
    }
    // The rows of each node word, strongest first by the chosen statistic (then the more
    // frequent pair, then the collocate's word), at most max_collocates of them.
    std::unordered_map<uint32_t, std::vector<const TMutualInfo_recFeb2016*>> rows;
    for (size_t i = 0; i < list.Count(); ++i) {
      const auto& d = list.MIData(i);
      if (d.type1 == d.type2) continue;  // a word with itself is no edge of the graph
      rows[d.type1].push_back(&d);
    }
    std::vector<size_t> next;
    for (size_t k : frontier) {
      net.nodes[k].expanded = true;
      // operator[] gives an empty list for a node word with no rows, so such a node is marked
      // expanded but gets no edges.
      auto& r = rows[net.nodes[k].type];
      std::sort(r.begin(), r.end(), [&](const TMutualInfo_recFeb2016* a, const TMutualInfo_recFeb2016* b) {
        if (a->stats[stat] != b->stats[stat]) return a->stats[stat] > b->stats[stat];
        if (a->joint_freq != b->joint_freq) return a->joint_freq > b->joint_freq;
        return a->word2 < b->word2;
      });
      if (r.size() > request.max_collocates) r.resize(request.max_collocates);
      for (const auto* d : r) {
        // Checked before node_of, which would add the type: an edge to an existing node is still
        // added, but only a newly made node is expanded at the next level.
        const bool known = at.count(d->type2) != 0;
        const size_t c = node_of(d->type2, level + 1);
        net.edges.push_back({k, c, static_cast<double>(d->stats[stat]), *d});
        if (!known) next.push_back(c);
      }
    }
    frontier = std::move(next);
  }
  return net;
}

namespace {

// Replaces the five XML special characters so words and names can sit in element text.
std::string XmlEscaped(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

// A float that reads back as the same 32-bit value; never "nan" or "inf" (the statistics have
// none, but a reader must not meet them).
std::string Number(double v) { return std::isfinite(v) ? fmt::format("{}", static_cast<float>(v)) : "0"; }

}  // namespace

// Node ids are "n" plus the node's position, and edge ids are "e" plus the edge's position; each
// edge points from the node word to its collocate.
std::string NetworkGraphML(const TCollocationNetwork& net) {
  std::string s =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<graphml xmlns=\"http://graphml.graphdrawing.org/xmlns\" "
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
      "xsi:schemaLocation=\"http://graphml.graphdrawing.org/xmlns "
      "http://graphml.graphdrawing.org/xmlns/1.0/graphml.xsd\">\n"
      "  <key id=\"statistic\" for=\"graph\" attr.name=\"statistic\" attr.type=\"string\"/>\n"
      "  <key id=\"tokens\" for=\"graph\" attr.name=\"tokens\" attr.type=\"long\"/>\n"
      "  <key id=\"label\" for=\"node\" attr.name=\"label\" attr.type=\"string\"/>\n"
      "  <key id=\"freq\" for=\"node\" attr.name=\"freq\" attr.type=\"long\"/>\n"
      "  <key id=\"depth\" for=\"node\" attr.name=\"depth\" attr.type=\"int\"/>\n"
      "  <key id=\"expanded\" for=\"node\" attr.name=\"expanded\" attr.type=\"boolean\"/>\n"
      "  <key id=\"weight\" for=\"edge\" attr.name=\"weight\" attr.type=\"double\"/>\n"
      "  <key id=\"joint\" for=\"edge\" attr.name=\"joint\" attr.type=\"long\"/>\n"
      "  <key id=\"texts\" for=\"edge\" attr.name=\"texts\" attr.type=\"long\"/>\n"
      "  <key id=\"gap\" for=\"edge\" attr.name=\"gap\" attr.type=\"int\"/>\n"
      "  <graph id=\"collocations\" edgedefault=\"directed\">\n";
  // Graph-level data holds the statistic's name and the token count of the last association pass.
  s += fmt::format("    <data key=\"statistic\">{}</data>\n", XmlEscaped(RelationshipStatName(net.statistic)));
  s += fmt::format("    <data key=\"tokens\">{}</data>\n", net.total_tokens);
  for (size_t i = 0; i < net.nodes.size(); ++i) {
    const auto& n = net.nodes[i];
    s += fmt::format(
        "    <node id=\"n{}\"><data key=\"label\">{}</data><data key=\"freq\">{}</data><data key=\"depth\">{}</data>"
        "<data key=\"expanded\">{}</data></node>\n",
        i, XmlEscaped(ToUtf8(n.word)), n.freq, n.depth, n.expanded ? "true" : "false");
  }
  for (size_t i = 0; i < net.edges.size(); ++i) {
    const auto& e = net.edges[i];
    s += fmt::format(
        "    <edge id=\"e{}\" source=\"n{}\" target=\"n{}\"><data key=\"weight\">{}</data><data key=\"joint\">{}</data>"
        "<data key=\"texts\">{}</data><data key=\"gap\">{}</data></edge>\n",
        i, e.source, e.target, Number(e.weight), e.pair.joint_freq, e.pair.pair_texts, e.pair.main_gap);
  }
  s += "  </graph>\n</graphml>\n";
  return s;
}

// ordered_json keeps keys in insertion order, so the fields appear as written here.
std::string NetworkJson(const TCollocationNetwork& net) {
  nlohmann::ordered_json j;
  j["format"] = "orvel-collocation-network";
  j["version"] = 1;
  j["index"] = net.index;
  j["tokens"] = net.total_tokens;
  j["statistic"] = RelationshipStatName(net.statistic);
  j["settings"] = net.settings;
  j["nodes"] = nlohmann::ordered_json::array();
  for (size_t i = 0; i < net.nodes.size(); ++i) {
    const auto& n = net.nodes[i];
    j["nodes"].push_back({{"id", i}, {"word", ToUtf8(n.word)}, {"freq", n.freq}, {"depth", n.depth},
                          {"expanded", n.expanded}});
  }
  j["edges"] = nlohmann::ordered_json::array();
  for (const auto& e : net.edges) {
    nlohmann::ordered_json stats;
    for (int k = 0; k < kRelationshipStatCount; ++k) {
      const double v = e.pair.stats[static_cast<size_t>(k)];
      // Every statistic of the pair is written under its name; a non-finite value is written as 0
      // so the output stays valid JSON.
      stats[RelationshipStatName(static_cast<TRelationshipStats>(k))] = std::isfinite(v) ? v : 0.0;
    }
    j["edges"].push_back({{"source", e.source},
                          {"target", e.target},
                          {"weight", std::isfinite(e.weight) ? e.weight : 0.0},
                          {"joint", e.pair.joint_freq},
                          {"texts", e.pair.pair_texts},
                          {"gap", e.pair.main_gap},
                          {"freq1", e.pair.freq1},
                          {"freq2", e.pair.freq2},
                          {"stats", stats}});
  }
  // dump(1) indents each level by one space; a final newline ends the file.
  return j.dump(1) + "\n";
}

}  // namespace orvel
