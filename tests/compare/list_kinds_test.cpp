// Opening list files of every kind through the one registry of list kinds: each saved kind opens
// as itself and saves again to the same bytes; anything else is refused with one FileError
// naming the file. Here because the consistency list (the highest of the kinds) lives in compare/.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "compare/detailed_consistency.h"
#include "platform/binary_stream.h"
#include "platform/errors.h"
#include "text/check_signature.h"
#include "wordlist/holder.h"
#include "wordlist/keyword_list.h"
#include "wordlist/list_file.h"
#include "wordlist/list_kinds.h"
#include "index/relationships_list.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;

// Fixture that gives each test its own empty folder and one settings store; the helpers below each
// save one list kind into that folder and return the saved path.
class ListKindsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name joins the process id and the test's name, so tests and concurrent test
    // processes never share a folder.
    dir_ = fs::temp_directory_path() /
           ("orvel-kinds-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clearing first removes anything left under the same name by an earlier run, so every test
    // starts from an empty folder.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A word list of THE 5, CAT 2 from one text, saved as `name`; `with_key_words` gives it a
  // key-words list of one word.
  fs::path WordList(const std::string& name, bool with_key_words = false) {
    T_WholeWordlistHolder h(store_);
    h.WordList().AddRow(TWordListRow{u"THE", 5, 1, 0});
    h.WordList().AddRow(TWordListRow{u"CAT", 2, 1, 0});
    // The list is sorted and frequency-sorted before saving; the round-trip test compares these
    // saved bytes with a save of what was read back.
    h.WordList().SetSortSettingsToDefault(true);
    h.WordList().DoASort();
    h.WordList().DoAnyFreqSorting();
    TOne_text_stats_rec rec;
    rec.file_name = u"/corpus/t.txt";
    h.Stats().AddFormatted(rec);
    h.Stats().Overall().tokens_in_text = 7;
    if (with_key_words) {
      auto kw = std::make_unique<TKeyWordList>(h.TextSettings().lcid);
      TKeyword_entry_rec k;
      k.kw_freq = 5;
      k.kw_ref_freq = 1;
      k.keyness = 12.5f;
      k.kw_texts = 1;
      kw->Add(std::make_unique<TKeyWordEntry>(k, u"THE"));
      kw->n_actually_obtained = 1;  // as a key-words run says
      h.TakeKeyWords(std::move(kw));
    }
    return h.SaveToFile(dir_ / name);
  }

  fs::path Relationships() {
    T_WholeWordlistHolder h(store_);
    // RelationshipsListOf(h) is dereferenced below without a null check, so the holder must be
    // prepared for relationships first; the test's row counter checks for null, so an unprepared
    // holder may have no such list.
    PrepareForRelationshipsFiles(h);
    TMutualInfo_recFeb2016 d;
    d.pair_texts = 1;
    d.freq1 = 5;
    d.freq2 = 2;
    d.joint_freq = 2;
    d.total_tokens = 7;
    d.window = 5;
    d.word1 = u"THE";
    d.word2 = u"CAT";
    RelationshipsListOf(h)->Add(std::make_unique<TRelationshipEntry>(d));
    return h.SaveToFile(dir_ / "r.rel");
  }

  fs::path Consistency() {
    // Both inputs are the same two-word list (THE, CAT), so the consistency list made from them
    // has two rows, the count the round-trip case expects.
    const auto a = WordList("a.lst");
    const auto b = WordList("b.lst");
    T_WholeWordlistHolder h(store_);
    MakeDetailedConsistencyList(h, store_, {a, b});
    return h.SaveToFile(dir_ / "c.dcl");
  }

  // A file of `bytes` in the test's folder.
  fs::path Bytes(const std::string& name, const std::vector<uint8_t>& bytes) {
    const fs::path p = dir_ / name;
    // Binary mode keeps the bytes as given, and the temporary stream closes at the end of the
    // statement, so the file is complete before the path is returned.
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<std::streamsize>(bytes.size()));
    return p;
  }

  // The 57-byte header of one of our files naming `signature_name`, then `body` zero bytes.
  static std::vector<uint8_t> Header(const std::string& signature_name, size_t body = 0) {
    std::vector<uint8_t> out;
    ByteWriter w(out);
    TCheckSignature h;
    h.signature = kOrvelToolSignature;
    h.name = signature_name;
    h.mark = list_file::kHolderMark;
    // ToBytes writes the signature, name and mark; with `body` 0 the result is the bare header
    // that the "nothing after it" case uses.
    h.ToBytes(w);
    w.PutZeros(body);
    return out;
  }

  fs::path dir_;
  SettingsStore store_;
};

TEST_F(ListKindsTest, EachSavedKindOpensAsItselfAndSavesTheSameBytes) {
  struct Case {
    const char* kind;
    std::function<fs::path()> make;
    uint8_t type;
    // For the kinds whose list may be absent, the counter gives 0 instead of dereferencing null,
    // so a missing list fails the count check rather than crashing.
    std::function<size_t(T_WholeWordlistHolder&)> rows;  // rows of the kind's own list
    size_t want_rows;
  };
  const std::vector<Case> cases = {
      {"word list", [&] { return WordList("w.lst"); }, list_type::kWordList,
       [](T_WholeWordlistHolder& h) { return h.WordList().Count(); }, 2},
      {"word list with key words", [&] { return WordList("k.lst", true); }, list_type::kWordList,
       [](T_WholeWordlistHolder& h) { return h.KeyWords() ? h.KeyWords()->Count() : 0; }, 1},
      {"relationships", [&] { return Relationships(); }, list_type::kRelationships,
       [](T_WholeWordlistHolder& h) { return RelationshipsListOf(h) ? RelationshipsListOf(h)->Count() : 0; }, 1},
      {"detailed consistency", [&] { return Consistency(); }, list_type::kConsistency,
       [](T_WholeWordlistHolder& h) { return ConsistencyListOf(h) ? ConsistencyListOf(h)->Count() : 0; }, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const fs::path saved = c.make();
    // ListFileType names the kind from the header alone, before anything is opened.
    EXPECT_EQ(ListFileType(saved), c.type);
    T_WholeWordlistHolder h(store_);  // a plain holder: the registry prepares it
    ASSERT_NO_THROW(OpenListFile(saved, h));
    EXPECT_EQ(h.ListType(), c.type);
    EXPECT_EQ(c.rows(h), c.want_rows);
    const fs::path again = h.SaveToFile(dir_ / ("again-" + saved.filename().string()));
    const auto a = ReadWholeFile(saved), b = ReadWholeFile(again);
    // The four-iterator mismatch stops at the shorter range, so the files are equal only when both
    // iterators reach their ends; this also catches a file that is a prefix of the other.
    const auto at = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    EXPECT_TRUE(at.first == a.end() && at.second == b.end())
        << "sizes " << a.size() << " and " << b.size() << ", first difference at " << (at.first - a.begin());
  }
}

TEST_F(ListKindsTest, AFileThatIsNoOpenableListIsRefusedWithOneFileErrorNamingIt) {
  std::vector<uint8_t> cut = ReadWholeFile(Relationships());
  // Halving keeps the header intact but truncates the body, so the error is only required to name
  // the file.
  cut.resize(cut.size() / 2);
  std::vector<uint8_t> not_ours = Header(ListSignatureText(list_type::kWordList), 20);
  // Flipping every bit of the first byte breaks the signature while the rest of the header stays
  // well formed.
  not_ours[0] ^= 0xFF;
  struct Case {
    const char* what;
    fs::path file;
    const char* says;
  };
  // Each case must put the file's name in the message as well as `says`; for the missing file,
  // `says` is the name itself.
  const std::vector<Case> cases = {
      {"missing", dir_ / "missing.lst", "missing.lst"},
      {"empty", Bytes("empty.lst", {}), "shorter than the 57-byte header"},
      {"shorter than a header", Bytes("short.lst", std::vector<uint8_t>(20, 'x')), "shorter than the 57-byte header"},
      {"not ours", Bytes("other.lst", not_ours), "not a list file of this tool"},
      {"unknown signature", Bytes("unknown.lst", Header("ORVEL_NO_SUCH_LIST", 20)), "unknown list signature"},
      {"a kind no reader opens", Bytes("stats.sts", Header(ListSignatureText(list_type::kStatistics), 20)),
       "cannot be opened"},
      {"a relationships list cut in half", Bytes("cut.rel", cut), "cut.rel"},
      {"a word list header with nothing after it", Bytes("bare.lst", Header(ListSignatureText(list_type::kWordList))),
       "bare.lst"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    T_WholeWordlistHolder h(store_);
    try {
      OpenListFile(c.file, h);
      // Reaching this line means the file opened; an exception of any type other than FileError is
      // not caught here and fails the test.
      ADD_FAILURE() << "opened";
    } catch (const FileError& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find(c.file.filename().string()), std::string::npos) << message;
      EXPECT_NE(message.find(c.says), std::string::npos) << message;
    }
  }
  // Neither a missing path nor a folder makes ListFileType throw; both give no kind.
  EXPECT_EQ(ListFileType(dir_ / "missing.lst"), std::nullopt);
  EXPECT_EQ(ListFileType(dir_), std::nullopt);  // a folder is never read
}

}  // namespace
}  // namespace orvel
