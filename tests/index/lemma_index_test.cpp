// Lemma groups kept in an index (the type records' spare bytes), counting by lemma in
// concordances, clusters and relationships, the lemma texts check, and the statistics an older
// index keeps behind its settings block.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "index/clusters.h"
#include "index/index_fixture.h"
#include "index/index_wordlist.h"
#include "index/relationships.h"
#include "platform/binary_stream.h"
#include "platform/errors.h"
#include "platform/locale.h"
#include "platform/user_file.h"
#include "wordlist/list_file.h"

namespace orvel {
namespace {

using testing_index::SmallIndexTest;
namespace fs = std::filesystem;

uint32_t U32At(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 | static_cast<uint32_t>(b[at + 2]) << 16 |
         static_cast<uint32_t>(b[at + 3]) << 24;
}

std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void PutFile(const std::string& path, const std::vector<uint8_t>& b) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(b.data()),
                                                                static_cast<std::streamsize>(b.size()));
}

// Tokens 0-5 text 1, 6-11 text 2. Types by first occurrence: GO 0, WENT 1, HOME 2, SHE 3, GOES 4,
// WE 5, THEY 6, OUT 7.
const std::vector<std::string> kTexts = {"GO WENT HOME SHE GOES HOME", "WE GO HOME THEY WENT OUT"};

class LemmaIndexTest : public SmallIndexTest {
 protected:
  // Builds the index and gives it the group GO -> WENT, GOES; opened again for reading.
  std::unique_ptr<TIndexHandler> BuildWithGroup() {
    auto h = Build(kTexts);
    h->ClearLemmaExtras();
    EXPECT_EQ(h->AddHeadWordToExtras(u"GO", 5), 0);
    EXPECT_EQ(h->AddVariantToExtras(u"WENT"), 1);
    EXPECT_EQ(h->AddVariantToExtras(u"GOES"), 4);
    h->Save(h->Notes(), h->Headings());
    h.reset();
    auto r = std::make_unique<TIndexHandler>(Base(), TIndexFileOpeningMode::read);
    EXPECT_TRUE(r->LoadedTheFiles());
    return r;
  }
  static std::map<std::string, std::pair<int64_t, int64_t>> Clusters(TIndexHandler& h) {
    TClusterSettings s;
    s.min_size = s.max_size = 2;
    s.min_freq = 1;
    s.stop_at = 0;
    TNodeWordSelection sel;
    sel.min_freq = 1;
    sel.max_percent = 100;
    std::map<std::string, std::pair<int64_t, int64_t>> got;
    TClusterComputer c(h, s, sel);
    EXPECT_TRUE(c.Compute([&](const TClusterReport& r) {
                  bool ok = true;
                  got[ToUtf8(h.TypeRecArrayToString(r.cluster->neighbours, ok))] = {r.cluster->freq,
                                                                                    r.cluster->neighbour_n_files};
                }).ok);
    return got;
  }
  static std::map<std::string, std::pair<int64_t, int64_t>> Pairs(TIndexHandler& h) {
    auto& s = h.IndexSettings();
    s.SetI32(s.kMinClusterFreq, 1);
    s.SetF32(s.kMaxFreqPercent, 100);
    TRelation_settings32 r;
    r.span = 1;
    r.left_and_right = false;
    r.min_joint_freq = 1;
    r.stop_at = 0;
    r.any_threshold = true;
    const auto b = r.ToBytes();
    std::copy(b.begin(), b.end(), s.bytes.begin() + TWordlist_index_settings_rec::kRelation);
    TRelationshipsList list;
    ComputeMIAssociation(h, list);
    std::map<std::string, std::pair<int64_t, int64_t>> m;  // pair -> (joint, freq1)
    for (size_t i = 0; i < list.Count(); ++i) {
      const auto& d = list.MIData(i);
      m[ToUtf8(d.word1) + " " + ToUtf8(d.word2)] = {d.joint_freq, d.freq1};
    }
    return m;
  }
};

TEST_F(LemmaIndexTest, GroupsAreKeptInTheSpareBytesOfTheTypeRecords) {
  BuildWithGroup();
  const auto b = FileBytes(Base() + ".types");
  ASSERT_EQ(U32At(b, 57), 8u);
  // Offset table at 61 (8 slots); record 0 (GO) starts right behind it at 93, its spare at 117.
  ASSERT_EQ(U32At(b, 61), 93u);
  EXPECT_EQ(U32At(b, 117), 1u);  // 1 + head type 0
  EXPECT_EQ(b[121], 0);          // the head itself
  for (size_t i = 122; i < 129; ++i) EXPECT_EQ(b[i], 0xFF) << i;
  struct Want {
    uint32_t type, key;
    uint8_t role;
  };
  for (const Want& w : {Want{1, 1, 1}, Want{4, 1, 1}, Want{2, 0xFFFFFFFFu, 0xFF}, Want{7, 0xFFFFFFFFu, 0xFF}}) {
    const uint32_t at = U32At(b, 61 + 4 * w.type);
    EXPECT_EQ(U32At(b, at + 8), w.type);  // the record's own number
    EXPECT_EQ(U32At(b, at + 24), w.key) << w.type;
    EXPECT_EQ(b[at + 28], w.role) << w.type;
  }
  // Read back, the groups are there; saved again unchanged, the file is the same.
  TIndexHandler h(Base(), TIndexFileOpeningMode::read);
  ASSERT_TRUE(h.LoadedTheFiles());
  EXPECT_EQ(h.LemmaGroups(), 1u);
  EXPECT_EQ(h.LemmaGroupOf(4), (std::vector<uint32_t>{0, 1, 4}));
  EXPECT_EQ(h.LemmaGroupOf(2), (std::vector<uint32_t>{2}));
  h.Save(h.Notes(), h.Headings());
  EXPECT_EQ(FileBytes(Base() + ".types"), b);
  // Adding texts keeps the groups of the types already there.
  {
    TIndexHandler add(Base(), TIndexFileOpeningMode::add);
    ASSERT_TRUE(add.LoadedTheFiles());
    add.SetRunningWordsAtFileStart(12);
    add.HandleAWord(u"GOES", 0, 13, 0, 3);
    add.HandleAWord(u"AWAY", 0, 14, 5, 3);
    add.EndOfText(3, {});
    TOVStatsList run;
    TOne_text_stats_rec r;
    r.text_number = 3;
    r.file_name = u"/t/text3.txt";
    run.AddFormatted(r);
    add.ProcessAfterWordHandling({}, run, TTextsett_rec32{});
  }
  TIndexHandler again(Base(), TIndexFileOpeningMode::read);
  ASSERT_TRUE(again.LoadedTheFiles());
  EXPECT_EQ(again.LemmaGroupOf(0), (std::vector<uint32_t>{0, 1, 4}));
  again.CountByLemma(true);
  EXPECT_EQ(again.FreqOf(0), 6);  // GO 2 + WENT 2 + GOES 2
  EXPECT_EQ(again.FreqOf(1), 2);
}

TEST_F(LemmaIndexTest, ExtrasRefuseWhatCannotJoinAGroup) {
  auto h = Build(kTexts);
  h->ClearLemmaExtras();
  EXPECT_EQ(h->AddVariantToExtras(u"WENT"), -1);  // no head yet
  EXPECT_EQ(h->AddHeadWordToExtras(u"SWIM", 0), -1);
  EXPECT_EQ(h->AddVariantToExtras(u"WENT"), -1);  // its head was refused
  EXPECT_EQ(h->AddHeadWordToExtras(u"GO", 0), 0);
  EXPECT_EQ(h->AddVariantToExtras(u"GO"), -1);    // not under itself
  EXPECT_EQ(h->AddVariantToExtras(u"SWAM"), -1);  // not in the index
  EXPECT_EQ(h->AddVariantToExtras(u"WENT"), 1);
  EXPECT_EQ(h->AddHeadWordToExtras(u"HOME", 0), 2);
  EXPECT_EQ(h->AddVariantToExtras(u"WENT"), -1);  // in a group already
  EXPECT_EQ(h->AddHeadWordToExtras(u"WENT", 0), -1);  // a form is no head
  EXPECT_EQ(h->LemmaGroups(), 2u);
}

TEST_F(LemmaIndexTest, DamagedLemmaMarksAreRefused) {
  auto h = Build(kTexts);
  std::vector<TIndexTypeRec> types = h->AllTypes();
  struct Case {
    const char* what;
    void (*damage)(std::vector<TIndexTypeRec>&);
  };
  const Case cases[] = {
      {"form under an unmarked type", [](std::vector<TIndexTypeRec>& t) { t[1].SetLemmaMark(0, true); }},
      {"form under a type beyond the index", [](std::vector<TIndexTypeRec>& t) { t[1].SetLemmaMark(99, true); }},
      {"head of another group", [](std::vector<TIndexTypeRec>& t) { t[1].SetLemmaMark(0, false); }},
      {"form under itself", [](std::vector<TIndexTypeRec>& t) { t[1].SetLemmaMark(1, true); }},
      {"unknown role", [](std::vector<TIndexTypeRec>& t) {
         t[0].SetLemmaMark(0, false);
         t[0].spare[4] = 7;
       }},
  };
  for (const auto& c : cases) {
    auto t = types;
    c.damage(t);
    const auto b = TypesFileBytes(t, {}, {}, true, "x.types");
    try {
      ReadTypesFile(b, "x.types", true);
      ADD_FAILURE() << c.what << " was read";
    } catch (const FileError& e) {
      EXPECT_NE(std::string(e.what()).find("x.types"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("lemma marks"), std::string::npos) << e.what();
    }
  }
}

TEST_F(LemmaIndexTest, TheIndexWordListJoinsItsPendingGroups) {
  BuildWithGroup();
  SettingsStore store;
  RunContext run;
  auto opened = OpenAnIndexAndLoadWords(Base(), store, run);
  ASSERT_TRUE(opened.has_value());
  const TOVWordList& list = *opened->words;
  EXPECT_EQ(list.Count(), 6u);  // eight types, two of them forms under GO
  EXPECT_TRUE(list.lemmatised);
  const int64_t go = list.Find_Word(u"GO");
  ASSERT_GE(go, 0);
  const auto& e = list.Entry(static_cast<size_t>(go));
  EXPECT_EQ(e.MainWordFrequency(), 2);
  ASSERT_EQ(e.JoinedCount(), 2u);
  EXPECT_EQ(e.JoinedTotal(), 3);
  EXPECT_LT(list.Find_Word(u"WENT"), 0);
}

TEST_F(LemmaIndexTest, LemmaListCopiedToTheIndexAndSavedWithItsWordList) {
  Build(kTexts);
  const std::string lemmas = (dir_ / "lemmas.txt").string();
  std::ofstream(lemmas) << "GO -> WENT, GOES\nSWIM -> OUT\n";
  SettingsStore store;
  store.Set("store.lemma_list_file", lemmas);
  RunContext run;
  auto opened = OpenAnIndexAndLoadWords(Base(), store, run);
  ASSERT_TRUE(opened.has_value());
  const TLemmasCopied copied = SaveIndexWordList(*opened);
  EXPECT_EQ(copied.groups, 1);
  EXPECT_EQ(copied.forms, 2);
  EXPECT_EQ(copied.heads_not_in_index, std::vector<std::u16string>{u"SWIM"});
  opened.reset();
  TIndexHandler h(Base(), TIndexFileOpeningMode::read);
  ASSERT_TRUE(h.LoadedTheFiles());
  EXPECT_EQ(h.LemmaGroupOf(1), (std::vector<uint32_t>{0, 1, 4}));
  EXPECT_EQ(h.LemmaGroupOf(7), std::vector<uint32_t>{7});  // OUT stays apart
  // The tokens are not rewritten: the index keeps its identity.
  EXPECT_EQ(h.TotalTokensInIndex(), 12);
}

TEST_F(LemmaIndexTest, ContextsByLemmaFindEveryFormOfTheGroup) {
  auto h = BuildWithGroup();
  auto places = [&](std::u16string_view q) {
    std::vector<int64_t> v;
    for (const auto& j : h->AllContextsOf(q)) v.push_back(j.token_place);
    return v;
  };
  EXPECT_EQ(places(u"GO"), (std::vector<int64_t>{0, 7}));
  EXPECT_EQ(places(u"GO HOME"), std::vector<int64_t>{7});
  h->CountByLemma(true);
  EXPECT_EQ(places(u"GO"), (std::vector<int64_t>{0, 1, 4, 7, 10}));
  EXPECT_EQ(places(u"WENT"), (std::vector<int64_t>{0, 1, 4, 7, 10}));  // a form stands for its group
  EXPECT_EQ(places(u"GO HOME"), (std::vector<int64_t>{1, 4, 7}));
  EXPECT_EQ(places(u"HOME GO"), std::vector<int64_t>{});  // HOME ends text 1; GO opens none after it
  EXPECT_EQ(places(u"WE GO HOME"), std::vector<int64_t>{6});
}

TEST_F(LemmaIndexTest, ClustersByLemmaCountFormsUnderTheirHead) {
  auto h = BuildWithGroup();
  // By heads the texts read GO GO HOME SHE GO HOME | WE GO HOME THEY GO OUT.
  const std::map<std::string, std::pair<int64_t, int64_t>> plain = Clusters(*h);
  EXPECT_EQ(plain.at("GO HOME"), (std::pair<int64_t, int64_t>{1, 1}));
  EXPECT_EQ(plain.at("WENT HOME"), (std::pair<int64_t, int64_t>{1, 1}));
  h->CountByLemma(true);
  const std::map<std::string, std::pair<int64_t, int64_t>> by_lemma = Clusters(*h);
  const std::map<std::string, std::pair<int64_t, int64_t>> want = {
      {"GO GO", {1, 1}},   {"GO HOME", {3, 2}}, {"GO OUT", {1, 1}},    {"HOME SHE", {1, 1}},
      {"HOME THEY", {1, 1}}, {"SHE GO", {1, 1}}, {"THEY GO", {1, 1}}, {"WE GO", {1, 1}}};
  EXPECT_EQ(by_lemma, want);
}

TEST_F(LemmaIndexTest, RelationshipsByLemmaCountFormsUnderTheirHead) {
  auto h = BuildWithGroup();
  const auto plain = Pairs(*h);
  EXPECT_EQ(plain.at("GO HOME"), (std::pair<int64_t, int64_t>{1, 2}));
  h->CountByLemma(true);
  const auto by_lemma = Pairs(*h);
  // GO's group stands at 0, 1, 4, 7, 10; right of them: GO (1), HOME (2, 5, 8), OUT (11). Token 1
  // pairs with 0 as GO GO, and is still a node occurrence of its own for HOME at 2.
  EXPECT_EQ(by_lemma.at("GO HOME"), (std::pair<int64_t, int64_t>{3, 5}));
  EXPECT_EQ(by_lemma.at("GO OUT"), (std::pair<int64_t, int64_t>{1, 5}));
  EXPECT_EQ(by_lemma.count("WENT HOME"), 0u);
  EXPECT_EQ(by_lemma.count("GOES HOME"), 0u);
  EXPECT_EQ(by_lemma.at("THEY GO"), (std::pair<int64_t, int64_t>{1, 1}));
}

TEST_F(LemmaIndexTest, CountingByLemmaWithoutGroupsIsAClearError) {
  auto h = Build(kTexts);
  try {
    h->CountByLemma(true);
    FAIL() << "counted by lemma without lemmas";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("holds no lemmas"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("orvel index lemmas"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(h->ByLemma());
  h->CountByLemma(false);  // asking for the plain counts is always fine
}

TEST_F(LemmaIndexTest, LemmaTextsAreCountedAgainInTheIndex) {
  Build(kTexts);
  TOVWordList list;
  for (const char* w : {"GO", "WENT", "GOES", "SWIM", "SWAM", "HOME"}) {
    list.AddRow(TWordListRow{FromUtf8(w), 2, 1, -0.5f});
  }
  list.Join(0, 2);  // GOES under GO
  list.Join(0, 1);  // WENT under GO
  list.Join(1, 2);  // SWAM under SWIM (now at 1 and 2)
  ASSERT_EQ(list.Count(), 3u);
  list.n_texts_checked = false;
  const TLemmaTextsCheck check = CheckLemmasForConsistency(list, Base(), nullptr);
  ASSERT_TRUE(check.opened);
  EXPECT_EQ(check.entries, 2);
  ASSERT_EQ(check.changed.size(), 2u);
  EXPECT_EQ(check.changed[0].head, u"GO");  // GO, WENT, GOES: texts 1 and 2
  EXPECT_EQ(check.changed[0].before, 1);
  EXPECT_EQ(check.changed[0].after, 2);
  EXPECT_EQ(check.changed[1].head, u"SWIM");  // none of its words is in the index
  EXPECT_EQ(check.changed[1].after, 0);
  EXPECT_EQ(check.missing, (std::vector<std::u16string>{u"SWIM", u"SWAM"}));
  EXPECT_EQ(list.Entry(0).MainNTexts(), 2);
  EXPECT_FLOAT_EQ(list.Entry(0).GetDispersion(), 0.5f);
  EXPECT_EQ(list.Entry(2).MainNTexts(), 1);  // HOME has no forms: left as it was
  EXPECT_TRUE(list.has_dispersion_data);
  EXPECT_TRUE(list.n_texts_checked);
  // No index there: nothing changes.
  EXPECT_FALSE(CheckLemmasForConsistency(list, Base("none"), nullptr).opened);
}

// --- older indexes: statistics behind the settings block ---

class OlderIndexTest : public SmallIndexTest {
 protected:
  // Makes the index at Base() look as an older one did: no identity, no manifest, no ".stats"
  // or ".markup", and the statistics directly behind the settings block of ".tokens".
  std::vector<uint8_t> MakeOlder() {
    auto h = Build(kTexts);
    std::vector<uint8_t> stats_block;
    ByteWriter w(stats_block);
    SaveStatsBlock(w, h->Stats());
    h.reset();
    for (const char* ext : {".tokens", ".types"}) {
      auto b = FileBytes(Base() + ext);
      StampIndexFile(b, TIndexStamp{});
      if (std::string(ext) == ".tokens") b.insert(b.end(), stats_block.begin(), stats_block.end());
      PutFile(Base() + ext, b);
    }
    for (const char* ext : {".stats", ".markup", ".manifest"}) fs::remove(Base() + ext);
    return stats_block;
  }
};

TEST_F(OlderIndexTest, StatisticsBehindTheSettingsAreRead) {
  const auto block = MakeOlder();
  const auto tokens = FileBytes(Base() + ".tokens");
  // 12 tokens: the settings block at 61 + 16 x 12 = 253, the statistics at 253 + 3352 = 3605.
  ASSERT_EQ(tokens.size(), 3605u + block.size());
  EXPECT_EQ(U32At(tokens, 57), 12u);
  EXPECT_TRUE(std::equal(block.begin(), block.end(), tokens.begin() + 3605));
  TIndexHandler h(Base(), TIndexFileOpeningMode::read);
  ASSERT_TRUE(h.LoadedTheFiles());
  ASSERT_EQ(h.Stats().Count(), 2u);
  EXPECT_EQ(h.Stats().FullName(0), u"/t/text1.txt");
  EXPECT_EQ(h.Stats().FullName(1), u"/t/text2.txt");
  EXPECT_TRUE(h.SectionStarts().empty());
  EXPECT_EQ(h.ListOfAllContextsToAWord(u"HOME").size(), 3u);

  // Saved, the statistics go to ".stats" (and the section starts to ".markup"); read back from
  // there, they are the same; saved again, the same bytes.
  h.Save(h.Notes(), h.Headings());
  ASSERT_TRUE(fs::exists(Base() + ".stats"));
  ASSERT_TRUE(fs::exists(Base() + ".markup"));
  const auto stats_file = FileBytes(Base() + ".stats");
  TIndexHandler again(Base(), TIndexFileOpeningMode::read);
  ASSERT_TRUE(again.LoadedTheFiles());
  ASSERT_EQ(again.Stats().Count(), 2u);
  EXPECT_EQ(again.Stats().FullName(1), u"/t/text2.txt");
  EXPECT_EQ(again.Stats().Overall().tokens_in_text, h.Stats().Overall().tokens_in_text);
  again.Save(again.Notes(), again.Headings());
  EXPECT_EQ(FileBytes(Base() + ".stats"), stats_file);
}

TEST_F(OlderIndexTest, AddingToAnOlderIndexMovesItsStatisticsToTheirFile) {
  MakeOlder();
  {
    TIndexHandler add(Base(), TIndexFileOpeningMode::add);
    ASSERT_TRUE(add.LoadedTheFiles());
    add.SetRunningWordsAtFileStart(12);
    add.HandleAWord(u"HOME", 0, 13, 0, 3);
    add.EndOfText(3, {});
    TOVStatsList run;
    TOne_text_stats_rec r;
    r.text_number = 3;
    r.file_name = u"/t/text3.txt";
    run.AddFormatted(r);
    add.ProcessAfterWordHandling({}, run, TTextsett_rec32{});
  }
  // The token file ends with its settings block again.
  EXPECT_EQ(fs::file_size(Base() + ".tokens"), 61u + 16u * 13u + 3352u);
  TIndexHandler h(Base(), TIndexFileOpeningMode::read);
  ASSERT_TRUE(h.LoadedTheFiles());
  ASSERT_EQ(h.Stats().Count(), 3u);
  EXPECT_EQ(h.Stats().FullName(0), u"/t/text1.txt");
  EXPECT_EQ(h.Stats().FullName(2), u"/t/text3.txt");
}

TEST_F(OlderIndexTest, DamagedOrMissingStatisticsAreRefused) {
  const auto block = MakeOlder();
  const auto good = FileBytes(Base() + ".tokens");
  auto expect_refused = [&](const std::vector<uint8_t>& tokens, const std::string& want) {
    PutFile(Base() + ".tokens", tokens);
    TIndexHandler h(Base(), TIndexFileOpeningMode::read);
    try {
      h.LoadedTheFiles();
      ADD_FAILURE() << "read: " << want;
    } catch (const FileError& e) {
      EXPECT_NE(std::string(e.what()).find(want), std::string::npos) << e.what();
    }
  };
  auto longer = good;
  longer.push_back(0);
  expect_refused(longer, "statistics behind the settings block");
  const std::vector<uint8_t> cut(good.begin(), good.end() - 10);
  expect_refused(cut, "statistics behind the settings block");
  // Nothing behind the settings and no ".stats": the index is incomplete.
  const std::vector<uint8_t> bare(good.begin(), good.begin() + 3605);
  expect_refused(bare, "is missing");
}

TEST_F(OlderIndexTest, AnIndexWithAnIdentityNeedsItsStatisticsFile) {
  auto h = Build(kTexts);
  std::vector<uint8_t> block;
  ByteWriter w(block);
  SaveStatsBlock(w, h->Stats());
  h.reset();
  auto tokens = FileBytes(Base() + ".tokens");
  tokens.insert(tokens.end(), block.begin(), block.end());
  PutFile(Base() + ".tokens", tokens);
  fs::remove(Base() + ".stats");
  TIndexHandler again(Base(), TIndexFileOpeningMode::read);
  EXPECT_THROW(again.LoadedTheFiles(), FileError);
}

}  // namespace
}  // namespace orvel
