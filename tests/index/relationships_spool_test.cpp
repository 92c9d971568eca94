// A relationships list written as it streams from a spool: the file is the same to the byte as the
// in-memory list's, whether the spool fits its budget or spills to many runs; its temporary
// folder goes after a save, a failed save and a stop, and a failed save keeps the older file.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "corpora_dir.h"
#include "index/relationships.h"
#include "index/relationships_spool.h"
#include "index_fixture.h"
#include "platform/errors.h"
#include "platform/locale.h"
#include "platform/settings.h"
#include "platform/string_io.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;
using testing_index::SmallIndexTest;

struct Case {
  const char* name;
  int span;
  bool left_and_right;
  int min_joint;
  bool both_ways;
  bool omit_same_word;
  uint8_t stop_at;
  const char* query;  // empty: every word a node word
};

class RelationshipsSpoolTest : public SmallIndexTest {
 protected:
  static void Configure(TIndexHandler& h, const Case& c) {
    auto& s = h.IndexSettings();
    s.SetI32(s.kMinClusterFreq, 1);
    s.SetF32(s.kMaxFreqPercent, 100);
    TRelation_settings32 r;
    r.span = static_cast<int16_t>(c.span);
    r.left_and_right = c.left_and_right;
    r.min_joint_freq = c.min_joint;
    r.both_ways = c.both_ways;
    r.omit_same_word = c.omit_same_word;
    r.stop_at = c.stop_at;
    r.any_threshold = true;  // with the minimums at 0 every pair passes
    const auto b = r.ToBytes();
    std::copy(b.begin(), b.end(), s.bytes.begin() + TWordlist_index_settings_rec::kRelation);
  }

  // The list made in memory and saved whole: what the spooled list must give.
  std::vector<uint8_t> InMemory(TIndexHandler& h, const Case& c, size_t& count) {
    Configure(h, c);
    SettingsStore store;
    T_WholeWordlistHolder holder(store);
    PrepareForRelationshipsFiles(holder);
    TRelationshipsList& l = *RelationshipsListOf(holder);
    if (*c.query != '\0') ComputeQueryCollocates(h, l, FromUtf8(c.query));
    else ComputeMIAssociation(h, l);
    count = l.Count();
    return ReadWholeFile(holder.SaveToFile(Base("memory.lst")));
  }

  std::vector<uint8_t> Spooled(TIndexHandler& h, const Case& c, uint64_t memory, size_t& count, size_t& runs) {
    Configure(h, c);
    h.Run().spill().memory_bytes = memory;
    SettingsStore store;
    T_WholeWordlistHolder holder(store);
    auto owned = std::make_unique<TRelationshipsSpooledList>(h.Run().spill(), Base("spooled.lst"));
    TRelationshipsSpooledList& l = *owned;
    holder.SetMainList(std::move(owned));
    const TMIOutcome out =
        *c.query != '\0' ? ComputeQueryCollocates(h, l, FromUtf8(c.query)) : ComputeMIAssociation(h, l);
    EXPECT_FALSE(out.cancelled);
    count = l.Count();
    runs = l.Runs();
    EXPECT_TRUE(HasTempFolder()) << "the spool's folder lives until the list is saved";
    return ReadWholeFile(holder.SaveToFile(Base("spooled.lst")));
  }

  // Whether a temporary folder or file of a run is in the test's folder.
  bool HasTempFolder() const {
    for (const auto& e : fs::directory_iterator(dir_)) {
      if (e.path().filename().string().rfind(".orvel", 0) == 0) return true;
    }
    return false;
  }

  // Each case in memory, spooled within the default budget and spooled in a budget of a few
  // records, which spills them to many runs.
  void ExpectTheSameFiles(TIndexHandler& h, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      size_t n_memory = 0, n_fits = 0, n_spills = 0, runs_fits = 0, runs_spills = 0;
      const auto memory = InMemory(h, c, n_memory);
      const auto fits = Spooled(h, c, SpillSettings::kDefaultMemory, n_fits, runs_fits);
      const auto spills = Spooled(h, c, 2048, n_spills, runs_spills);
      ASSERT_GT(n_memory, 0u);
      EXPECT_EQ(n_fits, n_memory);
      EXPECT_EQ(n_spills, n_memory);
      EXPECT_EQ(runs_fits, 0u);
      if (n_memory > 50) {
        EXPECT_GT(runs_spills, 2u);
      }
      EXPECT_TRUE(fits == memory) << "within the budget the file differs from the in-memory list's";
      EXPECT_TRUE(spills == memory) << "spilled to " << runs_spills << " runs the file differs";
      EXPECT_FALSE(HasTempFolder());
    }
  }
};

// Texts of a small vocabulary with words differing only in case (equal to the collation, which
// ignores case, and then ordered by their units), many equal joint frequencies, sentence ends and
// texts that stop spans, in a fixed pseudo-random order.
std::vector<std::string> MixedTexts() {
  static const char* const kWords[] = {"the", "The", "THE", "cat", "Cat", "sat", "on", "mat", "a", "A",
                                       "dog", "ran", "and", "in", "house", "of", "cats", "to", "b", "B"};
  std::vector<std::string> texts;
  uint32_t x = 12345;
  for (int t = 0; t < 4; ++t) {
    std::string text;
    for (int i = 0; i < 700; ++i) {
      x = x * 1103515245u + 12345u;
      text += kWords[(x >> 16) % 20];
      if ((x >> 8) % 11 == 0) text += '.';
      text += ' ';
    }
    texts.push_back(text);
  }
  return texts;
}

TEST_F(RelationshipsSpoolTest, TheFileIsTheInMemoryListsWhetherItFitsOrSpills) {
  auto h = Build(MixedTexts());
  ExpectTheSameFiles(*h, {
                             {"span 5 both sides", 5, true, 1, false, false, 0, ""},
                             {"span 3 right only, joint 2", 3, false, 2, false, false, 0, ""},
                             {"both ways", 4, true, 1, true, false, 0, ""},
                             {"same word left out, stop at sentences", 5, true, 1, false, true, 2, ""},
                             {"query of one word", 5, true, 1, false, false, 0, "cat"},
                             {"query of a phrase, both ways", 5, true, 1, true, false, 0, "the cat"},
                         });
}

TEST_F(RelationshipsSpoolTest, ARealCorpusGivesTheSameFile) {
  const fs::path file = testing_corpora::CorporaDir() / "en" / "blake-poems.txt";
  if (!fs::exists(file)) GTEST_SKIP() << "no corpus at " << file;
  std::ifstream in(file, std::ios::binary);
  std::vector<std::string> texts;
  std::string line, text;
  while (std::getline(in, line)) {
    // A blank line ends a text; the words are what lies between spaces.
    if (line.empty() || line == "\r") {
      if (!text.empty()) texts.push_back(text);
      text.clear();
      continue;
    }
    for (char& ch : line) {
      if (ch == '\r' || ch == '\t') ch = ' ';
    }
    text += line + ' ';
  }
  if (!text.empty()) texts.push_back(text);
  auto h = Build(texts);
  ExpectTheSameFiles(*h, {{"span 5 both sides", 5, true, 1, false, false, 0, ""},
                          {"both ways, joint 2", 5, true, 2, true, false, 2, ""}});
}

TEST_F(RelationshipsSpoolTest, AFailedSaveKeepsTheOlderFileAndLeavesNoTemporaryFiles) {
  auto h = Build(MixedTexts());
  const fs::path target = Base("pairs.lst");
  {
    std::ofstream old(target, std::ios::binary);
    old << "the older list";
  }
  {
    SettingsStore store;
    T_WholeWordlistHolder holder(store);
    SpillSettings spill;
    spill.memory_bytes = 2048;
    auto owned = std::make_unique<TRelationshipsSpooledList>(spill, target);
    TRelationshipsSpooledList& l = *owned;
    holder.SetMainList(std::move(owned));
    l.Start(*h, u"");
    TMutualInfo_recFeb2016 d;
    d.freq1 = d.freq2 = d.joint_freq = 3;
    d.pair_texts = 1;
    const auto types = static_cast<uint32_t>(h->AllTypes().size());
    for (uint32_t t = 0; t < 200; ++t) {
      d.type1 = t % types;
      d.type2 = (t * 7) % types;
      l.Add(d);
    }
    // A count the file's 32-bit field cannot hold: the save fails part way through the entries.
    d.joint_freq = int64_t{1} << 40;
    l.Add(d);
    l.Finish();
    EXPECT_GT(l.Runs(), 2u);
    EXPECT_THROW(holder.SaveToFile(target), Error);
    const auto kept = ReadWholeFile(target);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "the older list");
    // Only the spool's own folder is left while the list lives.
    size_t left = 0;
    for (const auto& e : fs::directory_iterator(dir_)) {
      left += e.path().filename().string().rfind(".orvel-tmp-", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(left, 1u);
  }
  EXPECT_FALSE(HasTempFolder());
}

TEST_F(RelationshipsSpoolTest, AStopLeavesNoTemporaryFolder) {
  // More hits than the walk takes between looks at the stop request.
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "q x y ";
  auto h = Build({text});
  Configure(*h, {"query", 2, true, 1, false, false, 0, "q"});
  h->Run().spill().memory_bytes = 2048;
  {
    auto l = std::make_unique<TRelationshipsSpooledList>(h->Run().spill(), Base("q.lst"));
    h->Run().cancel().Raise(CancelToken::kSoon);
    const TMIOutcome out = ComputeQueryCollocates(*h, *l, u"q");
    EXPECT_TRUE(out.cancelled);
    EXPECT_EQ(l->Count(), 0u);
    EXPECT_TRUE(HasTempFolder());
  }
  EXPECT_FALSE(HasTempFolder());
}

TEST_F(RelationshipsSpoolTest, AListIsFilledAndWrittenOnce) {
  auto h = Build({"a b a b"});
  Configure(*h, {"", 1, true, 1, false, false, 0, ""});
  TRelationshipsSpooledList l(SpillSettings{}, Base("once.lst"));
  ComputeMIAssociation(*h, l);
  ASSERT_GT(l.Count(), 0u);
  EXPECT_THROW(l.Start(*h, u""), Error);
  std::vector<uint8_t> bytes;
  ByteWriter w(bytes);
  l.SaveToStream(w);
  EXPECT_THROW(l.SaveToStream(w), Error);
}

}  // namespace
}  // namespace orvel
