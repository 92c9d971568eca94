// The files of one index belong together: each carries the identity of its save, a manifest
// written last names the set, and a save is all or nothing. Also: index files are opened as user
// files (never waiting on a FIFO), and added texts are cut and folded as the index's own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "index_fixture.h"
#include "index/index_handler.h"
#include "platform/errors.h"
#include "wordlist/list_file.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;
using testing_index::SmallIndexTest;

class IndexIdentityTest : public SmallIndexTest {
 protected:
  fs::path File(const std::string& name, const char* ext) const { return fs::path(Base(name) + ext); }
  // The error opening the index `name` for reading gives ("" when it opens).
  std::string OpenError(const std::string& name = "ix") const {
    try {
      TIndexHandler h(Base(name), TIndexFileOpeningMode::read);
      return h.LoadedTheFiles() ? "" : "not opened";
    } catch (const FileError& e) {
      return e.what();
    }
  }
  // Builds the index `name` afresh, whatever was there.
  void Fresh(const std::vector<std::string>& texts, const std::string& name = "ix") {
    for (const char* ext : {".tokens", ".types", ".stats", ".markup", ".manifest"}) fs::remove(File(name, ext));
    Build(texts, name);
  }
};

TEST_F(IndexIdentityTest, TheFourFilesAndTheManifestCarryOneIdentity) {
  Build({"a b a c", "d a"});
  TIndexHandler h(Base(), TIndexFileOpeningMode::read);
  ASSERT_TRUE(h.LoadedTheFiles());
  EXPECT_NE(h.Stamp().id, 0u);
  EXPECT_EQ(h.Stamp().tokens, 6);
  for (const char* ext : {".tokens", ".types", ".stats", ".markup"}) {
    const auto bytes = ReadWholeFile(File("ix", ext));
    EXPECT_EQ(IndexFileStamp(bytes), h.Stamp()) << ext;
    // The stamp lies behind the name: the signature block still reads as before.
    ByteReader r(bytes, ext);
    const TCheckSignature sig = TCheckSignature::FromBytes(r);
    EXPECT_EQ(sig.signature, kOrvelToolSignature) << ext;
    EXPECT_EQ(sig.mark, 0) << ext;
  }
  const auto m = ReadManifestFile(ReadWholeFile(File("ix", ".manifest")), "m",
                                  {"ix.tokens", "ix.types", "ix.stats", "ix.markup"});
  EXPECT_EQ(m.stamp, h.Stamp());
  EXPECT_EQ(m.types, 4);
  EXPECT_EQ(m.texts, 2);
  EXPECT_FALSE(m.Pending());
  // Bytes at their offsets: identity at 57, counts at 65, 73 and 81, then four empty names.
  const auto mb = ReadWholeFile(File("ix", ".manifest"));
  ASSERT_EQ(mb.size(), 93u);
  EXPECT_EQ(mb[65], 6);
  EXPECT_EQ(mb[73], 4);
  EXPECT_EQ(mb[81], 2);
  for (size_t k = 89; k < 93; ++k) EXPECT_EQ(mb[k], 0) << k;
  // A new save draws a new identity.
  Build({"a b a c", "d a"});
  TIndexHandler again(Base(), TIndexFileOpeningMode::read);
  ASSERT_TRUE(again.LoadedTheFiles());
  EXPECT_NE(again.Stamp().id, h.Stamp().id);
}

TEST_F(IndexIdentityTest, AFileOfAnotherIndexIsRefusedNamingIt) {
  for (const char* ext : {".tokens", ".types", ".stats", ".markup"}) {
    Fresh({"one two three one", "two one"}, "a");
    Fresh({"four five", "five six six", "seven"}, "b");
    fs::copy_file(File("b", ext), File("a", ext), fs::copy_options::overwrite_existing);
    const std::string e = OpenError("a");
    EXPECT_NE(e.find(File("a", ext).string()), std::string::npos) << ext << ": " << e;
    EXPECT_NE(e.find("belongs to another index"), std::string::npos) << ext << ": " << e;
  }
}

TEST_F(IndexIdentityTest, AMissingFileIsRefusedNamingIt) {
  for (const char* ext : {".stats", ".markup"}) {
    Fresh({"one two"});
    fs::remove(File("ix", ext));
    const std::string e = OpenError();
    EXPECT_NE(e.find(File("ix", ext).string() + ": is missing"), std::string::npos) << ext << ": " << e;
  }
}

// An index saved before files carried an identity: no manifest, zeros behind the names.
TEST_F(IndexIdentityTest, AnOlderIndexOpensAndItsCountsAreStillChecked) {
  auto make_old = [&](const std::string& name) {
    fs::remove(File(name, ".manifest"));
    for (const char* ext : {".tokens", ".types", ".stats", ".markup"}) {
      auto bytes = ReadWholeFile(File(name, ext));
      StampIndexFile(bytes, TIndexStamp{});
      std::ofstream(File(name, ext), std::ios::binary | std::ios::trunc)
          .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
  };
  Build({"x y", "y z", "z x"}, "a");
  Build({"x y"}, "b");
  make_old("a");
  make_old("b");
  EXPECT_EQ(OpenError("a"), "");
  // Statistics of one text beside tokens of three texts.
  fs::copy_file(File("b", ".stats"), File("a", ".stats"), fs::copy_options::overwrite_existing);
  const std::string e = OpenError("a");
  EXPECT_NE(e.find("a.stats: holds 1 texts, but the tokens of"), std::string::npos) << e;
  EXPECT_NE(e.find("reach text 3"), std::string::npos) << e;
}

// A save stopped at each of its steps, as a crash would stop it (the child process ends itself
// there, running no destructor): the index then opens wholly old or wholly new.
TEST_F(IndexIdentityTest, ASaveKilledAtAnyStepLeavesOneWholeIndex) {
  using Step = TIndexHandler::SaveStep;
  struct Case {
    Step step;
    int nth;  // the nth time the step comes (renames: one per file)
    bool new_index;
  };
  const Case cases[] = {{Step::written, 1, false},  {Step::committed, 1, true}, {Step::renamed, 1, true},
                        {Step::renamed, 2, true},   {Step::renamed, 3, true},   {Step::renamed, 4, true},
                        {Step::finished, 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.step) * 10 + c.nth);
    Build({"old text of the old index"});
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int seen = 0;
      TIndexHandler h(Base(), TIndexFileOpeningMode::create);
      h.StartAfresh();
      h.SetSaveHook([&](Step s) {
        if (s == c.step && ++seen == c.nth) ::_exit(0);
      });
      if (!h.LoadedTheFiles()) ::_exit(2);
      h.SetRunningWordsAtFileStart(0);
      int64_t running = 0;
      for (const char* w : {"brand", "new", "words"}) {
        ++running;
        h.HandleAWord(std::u16string(w, w + std::strlen(w)), 0, running, running * 6, 1);
      }
      h.EndOfText(1, {});
      TOVStatsList stats;
      TOne_text_stats_rec r;
      r.text_number = 1;
      stats.AddFormatted(r);
      try {
        h.ProcessAfterWordHandling({}, stats, TTextsett_rec32{});
      } catch (...) {
        ::_exit(3);
      }
      ::_exit(4);  // the step never came
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    TIndexHandler h(Base(), TIndexFileOpeningMode::read);
    ASSERT_TRUE(h.LoadedTheFiles());
    EXPECT_EQ(h.TotalTokensInIndex(), c.new_index ? 3 : 6);
    EXPECT_EQ(h.WordNumberFromWord(u"brand") >= 0, c.new_index);
    EXPECT_EQ(h.WordNumberFromWord(u"old") >= 0, !c.new_index);
    // Once open, nothing of the save waits: the manifest names no file, and a second open agrees.
    const auto m = ReadManifestFile(ReadWholeFile(File("ix", ".manifest")), "m",
                                    {"ix.tokens", "ix.types", "ix.stats", "ix.markup"});
    EXPECT_FALSE(m.Pending());
    EXPECT_EQ(OpenError(), "");
    // Files of a save cut short before it happened stay as temporary files; the index ignores them.
    for (const auto& e : fs::directory_iterator(dir_)) fs::remove(e.path());
  }
}

TEST_F(IndexIdentityTest, AManifestNamingAFileElsewhereIsRefused) {
  Build({"one two"});
  TIndexManifest m;
  m.pending[1] = "../../etc/passwd";
  const auto bytes = ManifestFileBytes(m);
  try {
    ReadManifestFile(bytes, "ix.manifest", {"ix.tokens", "ix.types", "ix.stats", "ix.markup"});
    ADD_FAILURE() << "read";
  } catch (const FileError& e) {
    EXPECT_NE(std::string(e.what()).find("is not a temporary file of ix.types"), std::string::npos) << e.what();
  }
}

TEST_F(IndexIdentityTest, AFifoAtAnIndexNameIsRefusedAtOnce) {
  for (const char* ext : {".tokens", ".types", ".stats", ".markup", ".manifest"}) {
    Fresh({"one two"});
    fs::remove(File("ix", ext));
    ASSERT_EQ(::mkfifo(File("ix", ext).c_str(), 0600), 0);
    const std::string e = OpenError();
    EXPECT_NE(e.find(File("ix", ext).string() + ": is a pipe (FIFO)"), std::string::npos) << ext << ": " << e;
    fs::remove(File("ix", ext));
  }
}

// What `orvel index add` checks before it reads new texts: a setting asked for that cuts or
// folds words otherwise is named; one not asked for takes the index's value.
TEST_F(IndexIdentityTest, WordCuttingDifferencesAndTheIndexsOwnSettings) {
  SettingsStore turkish;
  turkish.SetLanguage("tr");
  {
    TIndexHandler h(Base(), TIndexFileOpeningMode::create, &turkish);
    ASSERT_TRUE(h.LoadedTheFiles());
    h.SetRunningWordsAtFileStart(0);
    h.HandleAWord(u"THİS", 0, 1, 0, 1);
    h.EndOfText(1, {});
    TOVStatsList stats;
    stats.AddFormatted(TOne_text_stats_rec{});
    h.ProcessAfterWordHandling({}, stats, turkish.GetTextSettings());
  }
  TIndexHandler h(Base(), TIndexFileOpeningMode::add);
  ASSERT_TRUE(h.LoadedTheFiles());
  struct Case {
    const char* what;
    std::function<void(SettingsStore&)> set;
    std::vector<std::pair<std::string, bool>> differences;  // name, given
  };
  const std::vector<Case> cases = {
      // The language brings its code page along: not asked for by itself.
      {"the defaults", [](SettingsStore&) {}, {{"text.lcid (--language)", false}, {"text.ansi_codepage", false}}},
      {"the same language", [](SettingsStore& s) { s.SetLanguage("tr"); }, {}},
      {"case-sensitive",
       [](SettingsStore& s) {
         s.SetLanguage("tr");
         auto w = s.GetWordlistSettings();
         w.case_sensitive = true;
         s.SetWordlistSettings(w);
       },
       {{"wordlist.case_sensitive", true}}},
      {"another language and hyphens",
       [](SettingsStore& s) {
         s.SetLanguage("de");
         auto t = s.GetTextSettings();
         t.hyphens_separate_words = true;
         s.SetTextSettings(t);
       },
       {{"text.lcid (--language)", true}, {"text.hyphens_separate_words", true}, {"text.ansi_codepage", false}}},
  };
  for (const auto& c : cases) {
    SettingsStore s;
    c.set(s);
    std::vector<std::pair<std::string, bool>> got;
    for (const auto& d : h.WordCuttingDifferences(s)) got.emplace_back(d.name, d.given);
    EXPECT_EQ(got, c.differences) << c.what;
    h.ApplyWordCutting(s);
    EXPECT_TRUE(h.WordCuttingDifferences(s).empty()) << c.what;
    EXPECT_EQ(s.GetTextSettings().lcid, turkish.GetTextSettings().lcid) << c.what;
  }
}

}  // namespace
}  // namespace orvel
