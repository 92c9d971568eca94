// Collocation networks: which words and edges a depth and a cap give, and the two file forms.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "index/network.h"
#include "index/relationships.h"
#include "index_fixture.h"
#include "platform/locale.h"

namespace orvel {
namespace {

using testing_index::SmallIndexTest;

class NetworkTest : public SmallIndexTest {
 protected:
  std::unique_ptr<TIndexHandler> Index() {
    // sea's neighbours: whale (3), ship (2); whale's: boat (2) besides sea; r&d sits by boat.
    auto h = Build({"sea whale x sea whale y sea whale", "sea ship z sea ship", "whale boat r&d whale boat"});
    TRelation_settings32 r;
    r.span = 1;
    r.min_joint_freq = 2;
    r.stop_at = 0;
    r.any_threshold = true;
    const auto b = r.ToBytes();
    auto& s = h->IndexSettings();
    s.SetI32(s.kMinClusterFreq, 1);
    std::copy(b.begin(), b.end(), s.bytes.begin() + TWordlist_index_settings_rec::kRelation);
    return h;
  }
  static std::vector<std::string> Words(const TCollocationNetwork& n) {
    std::vector<std::string> v;
    for (const auto& x : n.nodes) v.push_back(ToUtf8(x.word) + "@" + std::to_string(x.depth));
    return v;
  }
};

TEST_F(NetworkTest, DepthAndCapChooseTheWordsAndEdgesCarryTheStatistic) {
  auto h = Index();
  TNetworkRequest req;
  req.words = {u"sea"};
  req.statistic = TRelationshipStats::MutualInfo;
  const auto one = BuildCollocationNetwork(*h, req);
  EXPECT_EQ(Words(one), (std::vector<std::string>{"sea@0", "ship@1", "whale@1"}));  // ship's MI is higher
  ASSERT_EQ(one.edges.size(), 2u);
  // The weights are the relationships list's values.
  TRelationshipsList l;
  ComputeMIAssociation(*h, l, nullptr, {u"sea"});
  for (const auto& e : one.edges) {
    bool found = false;
    for (size_t i = 0; i < l.Count(); ++i) {
      const auto& d = l.MIData(i);
      if (d.word2 == one.nodes[e.target].word) {
        found = true;
        EXPECT_EQ(e.weight, d.stats[static_cast<size_t>(TRelationshipStats::MutualInfo)]);
        EXPECT_EQ(e.pair.joint_freq, d.joint_freq);
      }
    }
    EXPECT_TRUE(found);
  }
  // Depth 2 walks the collocates too; with a cap of one, sea keeps ship, whose own is sea.
  req.depth = 2;
  req.max_collocates = 1;
  const auto two = BuildCollocationNetwork(*h, req);
  EXPECT_EQ(Words(two), (std::vector<std::string>{"sea@0", "ship@1"}));
  EXPECT_EQ(two.edges.size(), 2u);  // sea -> ship and ship -> sea
  req.max_collocates = 10;
  const auto wide = BuildCollocationNetwork(*h, req);
  EXPECT_EQ(Words(wide), (std::vector<std::string>{"sea@0", "ship@1", "whale@1", "boat@2"}));
  for (const auto& n : wide.nodes) EXPECT_EQ(n.expanded, n.depth < 2) << ToUtf8(n.word);
  // A word not in the index is named, and the others still make a network.
  req.words = {u"sea", u"kraken"};
  EXPECT_EQ(BuildCollocationNetwork(*h, req).words_not_found, std::vector<std::string>{"kraken"});
}

TEST_F(NetworkTest, GraphMLAndJsonForms) {
  auto h = Index();
  TNetworkRequest req;
  req.words = {u"boat"};
  req.statistic = TRelationshipStats::Dice;
  const auto net = BuildCollocationNetwork(*h, req);
  ASSERT_EQ(net.nodes.size(), 2u);  // boat and whale (r&d is met once only)
  const std::string g = NetworkGraphML(net);
  EXPECT_EQ(g.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<graphml", 0), 0u);
  EXPECT_NE(g.find("<key id=\"weight\" for=\"edge\" attr.name=\"weight\" attr.type=\"double\"/>"), std::string::npos);
  EXPECT_NE(g.find("<node id=\"n0\"><data key=\"label\">boat</data><data key=\"freq\">2</data>"), std::string::npos);
  EXPECT_NE(g.find("<edge id=\"e0\" source=\"n0\" target=\"n1\"><data key=\"weight\">"), std::string::npos);
  EXPECT_NE(g.find("<data key=\"statistic\">Dice</data>"), std::string::npos);
  const auto j = nlohmann::json::parse(NetworkJson(net));
  EXPECT_EQ(j["format"], "orvel-collocation-network");
  EXPECT_EQ(j["version"], 1);
  EXPECT_EQ(j["statistic"], "Dice");
  ASSERT_EQ(j["nodes"].size(), 2u);
  EXPECT_EQ(j["nodes"][1]["word"], "whale");
  ASSERT_EQ(j["edges"].size(), 1u);
  EXPECT_EQ(j["edges"][0]["source"], 0);
  EXPECT_EQ(j["edges"][0]["target"], 1);
  EXPECT_EQ(j["edges"][0]["joint"], 2);
  EXPECT_DOUBLE_EQ(j["edges"][0]["weight"].get<double>(), j["edges"][0]["stats"]["Dice"].get<double>());
  // Words are escaped: a node holding "&" keeps the file well formed.
  req.words = {u"r&d"};
  auto amp = BuildCollocationNetwork(*h, req);
  ASSERT_EQ(amp.nodes.size(), 1u);
  EXPECT_NE(NetworkGraphML(amp).find("<data key=\"label\">r&amp;d</data>"), std::string::npos);
}

}  // namespace
}  // namespace orvel
