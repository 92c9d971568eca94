// The web viewer's server over real HTTP: who may ask (token, Host), which paths it answers for
// (only inside the served folder), and what its JSON endpoints give for a list and an index made
// by the program itself.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "viewer/confine.h"
#include "viewer/viewer_server.h"

namespace orvel::viewer {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kToken = "0123456789abcdef0123456789abcdef";

void Write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// A served folder with two texts, their word list and index, and next to it (outside) a list
// that links and paths try to reach.
class ViewerServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    top_ = fs::temp_directory_path() / ("orvel-viewer-test-" + std::to_string(::getpid()));
    fs::remove_all(top_);
    root_ = top_ / "served";
    Write(root_ / "texts/a.txt", "The cat sat on the mat. The dog sat on the log. The end.\n");
    Write(root_ / "texts/b.txt", "A cat and the dog and the bird: the cat ran.\n");
    fs::create_directories(root_ / "lists");
    const std::string orvel = ORVEL_BINARY;
    ASSERT_EQ(std::system((orvel + " wordlist " + (root_ / "texts").string() + " -o " + (root_ / "lists/both.lst").string() +
                           " --index " + (root_ / "both").string() + " --progress none >/dev/null 2>&1").c_str()), 0);
    ASSERT_EQ(std::system((orvel + " wordlist " + (root_ / "texts/a.txt").string() + " -o " + (top_ / "outside.lst").string() +
                           " --progress none >/dev/null 2>&1").c_str()), 0);
    ASSERT_EQ(std::system((orvel + " keywords " + (root_ / "lists/both.lst").string() + " " + (top_ / "outside.lst").string() +
                           " -o " + (root_ / "lists/kw.lst").string() + " --max-p 1 --min-freq 1 --two-pass >/dev/null 2>&1").c_str()), 0);
    Write(root_ / "windows.plotdata", "not read yet");
    // An index of the English sample (twice) and a text whose clusters share a frame, and from it a
    // cluster list, a relationships list and moving-window plot data.
    const fs::path english = fs::path(ORVEL_TEST_DATA) / ".." / ".." / "samples" / "english.txt";
    fs::create_directories(root_ / "corpus");
    fs::copy_file(english, root_ / "corpus/a.txt");
    fs::copy_file(english, root_ / "corpus/b.txt");
    Write(root_ / "corpus/c.txt", "Anna saw big dogs. Anna saw red dogs. Anna saw big dogs. Anna saw red dogs.\n");
    const std::string c = (root_ / "corpus").string();
    ASSERT_EQ(std::system((orvel + " index build " + c + "/a.txt " + c + "/b.txt " + c + "/c.txt -o " + c + "/eng --progress none"
                           " >/dev/null 2>&1 && " + orvel + " clusters " + c + "/eng -o " + c + "/clusters.lst --min-freq 2 --max-percent 100"
                           " >/dev/null 2>&1 && " + orvel + " relationships " + c + "/eng --any --min-joint 2 -o " + c + "/pairs.lst"
                           " >/dev/null 2>&1 && " + orvel + " moving-window " + c + "/eng --window 50 --runs 2 -o " + c + "/mw"
                           " >/dev/null 2>&1").c_str()), 0);
    fs::create_symlink(top_ / "outside.lst", root_ / "link.lst");
    fs::create_symlink(top_, root_ / "up");
    ServerOptions o;
    o.folder = root_;
    o.token = kToken;
    server_ = new ViewerServer(o, SettingsStore());
    port_ = server_->Bind();
    thread_ = new std::thread([] { server_->Listen(); });
  }
  static void TearDownTestSuite() {
    if (server_) server_->Stop();
    if (thread_) thread_->join();
    delete thread_;
    delete server_;
    fs::remove_all(top_);
  }

  static httplib::Result Get(const std::string& target, const std::string& host = "") {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(30, 0);
    httplib::Headers h;
    if (!host.empty()) h.emplace("Host", host);
    return c.Get(target, h);
  }
  static std::string T(const std::string& target) {
    return target + (target.find('?') == std::string::npos ? "?" : "&") + "token=" + kToken;
  }
  static json GetJson(const std::string& target, int status = 200) {
    auto r = Get(T(target));
    EXPECT_TRUE(r) << target;
    if (!r) return {};
    EXPECT_EQ(r->status, status) << target << ": " << r->body;
    return json::parse(r->body);
  }
  static json Post(const std::string& target, const json& body, int status = 200) {
    httplib::Client c("127.0.0.1", port_);
    auto r = c.Post(T(target), body.dump(), "application/json");
    EXPECT_TRUE(r);
    if (!r) return {};
    EXPECT_EQ(r->status, status) << target << ": " << r->body;
    return json::parse(r->body);
  }

  static inline fs::path top_, root_;
  static inline ViewerServer* server_ = nullptr;
  static inline std::thread* thread_ = nullptr;
  static inline int port_ = 0;
};

TEST(ConfinedPath, KeepsEveryPathInsideTheFolder) {
  const fs::path top = fs::temp_directory_path() / ("orvel-confine-" + std::to_string(::getpid()));
  fs::remove_all(top);
  Write(top / "root/sub/x.lst", "x");
  Write(top / "secret.lst", "s");
  fs::create_symlink(top / "secret.lst", top / "root/out.lst");
  fs::create_symlink(top / "root/sub/x.lst", top / "root/in.lst");
  fs::create_symlink(top / "nowhere.lst", top / "root/dangling.lst");
  const fs::path root = fs::canonical(top / "root");
  struct Case {
    const char* path;
    bool may_be_new;
    bool allowed;
  } cases[] = {
      {"sub/x.lst", false, true},        {"in.lst", false, true},           {"sub/new.lst", true, true},
      {"../secret.lst", false, false},   {"sub/../../secret.lst", false, false}, {"sub/../x.lst", false, false},
      {"/etc/passwd", false, false},     {"out.lst", false, false},         {"dangling.lst", true, false},
      {"./sub/x.lst", false, false},     {"sub//x.lst", false, false},      {"", false, false},
      {"missing.lst", false, false},     {"nofolder/new.lst", true, false}, {"sub\\..\\x.lst", false, false},
      {"..", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ConfinedPath(root, c.path, c.may_be_new).has_value(), c.allowed) << c.path;
  }
  EXPECT_EQ(*ConfinedPath(root, "in.lst"), root / "sub/x.lst");
  fs::remove_all(top);
}

TEST_F(ViewerServerTest, RefusesRequestsWithoutTheTokenOrForAnotherHost) {
  const std::string own = "127.0.0.1:" + std::to_string(port_);
  struct Case {
    std::string target, host;
    int status;
  } cases[] = {
      {"/api/files", "", 401},
      {"/api/files?token=wrong", "", 401},
      {"/api/files?token=" + std::string(kToken).substr(0, 31), "", 401},
      {"/", "", 401},
      {"/app.js", "", 401},
      {T("/api/files"), "evil.example:" + std::to_string(port_), 403},
      {T("/api/files"), "127.0.0.1:1", 403},
      {T("/api/files"), "", 200},
      {T("/api/files"), "localhost:" + std::to_string(port_), 200},
      {T("/"), own, 200},
  };
  for (const auto& c : cases) {
    auto r = Get(c.target, c.host);
    ASSERT_TRUE(r) << c.target;
    EXPECT_EQ(r->status, c.status) << c.target << " Host " << c.host;
  }
  // The token also comes as a header (for scripts).
  httplib::Client c("127.0.0.1", port_);
  auto r = c.Get("/api/files", {{"X-Orvel-Token", kToken}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  // The page carries the token into its own links and forbids outside scripts.
  r = Get(T("/"));
  EXPECT_NE(r->body.find(std::string("app.js?token=") + kToken), std::string::npos);
  EXPECT_NE(r->get_header_value("Content-Security-Policy").find("default-src 'self'"), std::string::npos);
}

TEST_F(ViewerServerTest, AnswersOnlyForPathsInsideTheFolder) {
  struct Case {
    std::string target;
    int status;
  } cases[] = {
      {"/api/list?path=lists/both.lst", 200},
      {"/api/list?path=../outside.lst", 403},
      {"/api/list?path=lists/../../outside.lst", 403},
      {"/api/list?path=%2e%2e%2foutside.lst", 403},
      {"/api/list?path=lists%2f..%2f..%2foutside.lst", 403},
      {"/api/list?path=%252e%252e%252foutside.lst", 403},
      {"/api/list?path=" + (top_ / "outside.lst").string(), 403},
      {"/api/list?path=%2fetc%2fpasswd", 403},
      {"/api/list?path=link.lst", 403},
      {"/api/list?path=up/outside.lst", 403},
      {"/api/rows?path=link.lst", 403},
      {"/api/export?path=..%2Foutside.lst&format=tsv", 403},
      {"/api/concord?index=..%2Fboth&q=the", 403},
      {"/api/plot?path=..%2Fwindows.plotdata", 403},
      {"/..%2f..%2fetc%2fpasswd", 404},
      {"/api/list?path=lists/missing.lst", 403},
  };
  for (const auto& c : cases) {
    auto r = Get(T(c.target));
    ASSERT_TRUE(r) << c.target;
    EXPECT_EQ(r->status, c.status) << c.target << ": " << r->body;
  }
  // A run may not write outside either.
  Post("/api/run", {{"texts", {"texts/a.txt"}}, {"output", "../escaped.lst"}}, 403);
  Post("/api/run", {{"texts", {"../outside.lst"}}, {"output", "x.lst"}}, 403);
  Post("/api/run", {{"texts", {"texts/a.txt"}}, {"output", "up/escaped.lst"}}, 403);
  Post("/api/run", {{"texts", {"texts/a.txt"}}, {"output", "texts/a.txt"}}, 400);
  EXPECT_FALSE(fs::exists(top_ / "escaped.lst"));
  // Settings that name files or programs cannot be set from a request.
  Post("/api/run", {{"texts", {"texts/a.txt"}}, {"output", "x.lst"}, {"settings", {{"store.user_filter_library", "/tmp/x.so"}}}},
       400);
  // The listing leaves out what lies outside, even through links.
  const json files = GetJson("/api/files")["files"];
  for (const auto& f : files) EXPECT_NE(f["path"], "link.lst");
}

TEST_F(ViewerServerTest, ListsGridsSortsSearchesAndExports) {
  const json files = GetJson("/api/files")["files"];
  bool list = false, index = false;
  for (const auto& f : files) {
    if (f["path"] == "lists/both.lst") {
      list = true;
      EXPECT_EQ(f["kind"], "list");
      EXPECT_EQ(f["texts"], 2);
    }
    if (f["path"] == "both") {
      index = true;
      EXPECT_EQ(f["kind"], "index");
      EXPECT_EQ(f["texts"], 2);
    }
  }
  EXPECT_TRUE(list && index) << files.dump();
  // A damaged plot-data file is listed as not available, and says so when asked.
  auto plot = std::find_if(files.begin(), files.end(), [](const json& f) { return f["path"] == "windows.plotdata"; });
  ASSERT_NE(plot, files.end());
  EXPECT_EQ((*plot)["kind"], "plot");
  EXPECT_FALSE((*plot)["available"].get<bool>());
  EXPECT_NE(GetJson("/api/plot?path=windows.plotdata", 422)["error"].get<std::string>().find("not available"),
            std::string::npos);
  EXPECT_EQ(GetJson("/api/plotdata?path=windows.plotdata", 422)["error"].get<std::string>().find("not available"), 0u);

  const json meta = GetJson("/api/list?path=lists/both.lst");
  EXPECT_EQ(meta["index"], "both");  // an index of the same texts
  EXPECT_EQ(meta["texts"].size(), 2u);
  EXPECT_FALSE(meta["notes"].empty());

  // Frequency order: THE first (8 times).
  json rows = GetJson("/api/rows?path=lists/both.lst&view=freq&limit=3");
  ASSERT_GE(rows["rows"].size(), 1u);
  const auto& cols = rows["columns"];
  size_t word = 0, freq = 0;
  for (size_t k = 0; k < cols.size(); ++k) {
    if (cols[k]["number"] == 1) word = k;
    if (cols[k]["number"] == 2) freq = k;
  }
  EXPECT_EQ(rows["rows"][0][word], "THE");
  EXPECT_EQ(rows["rows"][0][freq], 8);
  const size_t total = rows["total"];

  // The library's sort by frequency, ascending and descending, over every row.
  for (const char* desc : {"0", "1"}) {
    rows = GetJson(std::string("/api/rows?path=lists/both.lst&view=alpha&sort=2&desc=") + desc + "&limit=1000");
    ASSERT_EQ(rows["rows"].size(), total);
    for (size_t i = 1; i < total; ++i) {
      const double a = rows["rows"][i - 1][freq], b = rows["rows"][i][freq];
      if (desc[0] == '0') EXPECT_LE(a, b);
      else EXPECT_GE(a, b);
    }
  }
  // Alphabetical by word.
  rows = GetJson("/api/rows?path=lists/both.lst&view=alpha&sort=1&limit=1000");
  EXPECT_EQ(rows["rows"][0][word], "A");

  // Searches: a start, an end, a part, a row number.
  struct Case {
    const char* q;
    std::vector<std::string> words;
  } cases[] = {{"ca*", {"CAT"}}, {"*og", {"DOG", "LOG"}}, {"*i*", {"BIRD"}}, {"the", {"THE"}}, {"%23%31", {"THE"}}, {"zz*", {}}};
  for (const auto& c : cases) {
    rows = GetJson(std::string("/api/rows?path=lists/both.lst&view=freq&limit=100&q=") + c.q);
    std::vector<std::string> got;
    for (const auto& r : rows["rows"]) got.push_back(r[word]);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.words) << c.q;
  }

  // The statistics: one statistic a row, one text a column (the overall column first).
  const json stats = GetJson("/api/stats?path=lists/both.lst");
  EXPECT_EQ(stats["texts"].size(), 3u);
  EXPECT_FALSE(stats["rows"].empty());
  GetJson("/api/rows?path=lists/both.lst&view=stats&sort=2&desc=1");
  GetJson("/api/rows?path=lists/both.lst&view=nosuch", 400);

  // Exports: UTF-16 tab-delimited text, a spreadsheet (a zip), XML; nothing left behind.
  auto r = Get(T("/api/export?path=lists/both.lst&view=freq&format=tsv"));
  ASSERT_EQ(r->status, 200);
  ASSERT_GE(r->body.size(), 2u);
  EXPECT_EQ(r->body.substr(0, 2), std::string("\xFF\xFE"));
  EXPECT_NE(r->get_header_value("Content-Disposition").find("both_freq.txt"), std::string::npos);
  r = Get(T("/api/export?path=lists/both.lst&view=freq&format=xlsx"));
  ASSERT_EQ(r->status, 200);
  EXPECT_EQ(r->body.substr(0, 2), "PK");
  r = Get(T("/api/export?path=lists/both.lst&view=stats&format=xml"));
  ASSERT_EQ(r->status, 200);
  EXPECT_NE(r->body.find("<?xml"), std::string::npos);
  EXPECT_EQ(Get(T("/api/export?path=lists/both.lst&format=exe"))->status, 400);
  for (const auto& e : fs::directory_iterator(root_)) EXPECT_FALSE(e.path().filename().string().starts_with(".orvel-export"));
}

TEST_F(ViewerServerTest, KeyWordsSortByTheListsOwnSortKinds) {
  bool found = false;
  const json files = GetJson("/api/files")["files"];
  for (const auto& f : files) {
    if (f["path"] != "lists/kw.lst") continue;
    found = true;
    EXPECT_EQ(f["kind_name"], "key words");
  }
  EXPECT_TRUE(found) << files.dump();
  const json meta = GetJson("/api/list?path=lists/kw.lst");
  EXPECT_EQ(meta["views"][0], "keywords");
  json rows = GetJson("/api/rows?path=lists/kw.lst&view=keywords&sort=1&limit=100");
  ASSERT_GE(rows["rows"].size(), 2u);
  size_t word = 0, ll = 0;
  for (size_t k = 0; k < rows["columns"].size(); ++k) {
    if (rows["columns"][k]["number"] == 1) word = k;
    if (rows["columns"][k]["heading"] == "Log-likelihood") ll = k;
  }
  ASSERT_GT(ll, 0u);
  for (size_t i = 1; i < rows["rows"].size(); ++i) {
    EXPECT_LE(rows["rows"][i - 1][word].get<std::string>(), rows["rows"][i][word].get<std::string>());
  }
  rows = GetJson("/api/rows?path=lists/kw.lst&view=keywords&sort=" + std::to_string(rows["columns"][ll]["number"].get<int>()) +
                 "&desc=1&limit=100");
  for (size_t i = 1; i < rows["rows"].size(); ++i) {
    EXPECT_GE(rows["rows"][i - 1][ll].get<double>(), rows["rows"][i][ll].get<double>());
  }
}

TEST_F(ViewerServerTest, ConcordanceWithSortsAndDispersion) {
  json c = GetJson("/api/concord?index=both&q=the&limit=100");
  EXPECT_EQ(c["total"], 8);
  EXPECT_EQ(c["lines"].size(), 8u);
  for (const auto& l : c["lines"]) EXPECT_EQ(l.value("node", std::string()).size(), 3u) << l.dump();
  ASSERT_EQ(c["plot"].size(), 2u);  // one strip for each text with hits
  size_t ticks = 0;
  for (const auto& t : c["plot"]) {
    for (double f : t["hits"]) {
      EXPECT_GE(f, 0.0);
      EXPECT_LE(f, 1.0);
      ++ticks;
    }
  }
  EXPECT_EQ(ticks, 8u);
  // Sorted by the next word: BIRD CAT CAT DOG DOG END LOG MAT.
  c = GetJson("/api/concord?index=both&q=the&sort=R1&limit=100");
  std::vector<std::string> firsts;
  for (const auto& l : c["lines"]) firsts.push_back(l["right"].get<std::string>().substr(1, 3));
  EXPECT_TRUE(std::is_sorted(firsts.begin(), firsts.end(), [](const std::string& a, const std::string& b) {
    std::string x = a, y = b;
    for (auto& ch : x) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    for (auto& ch : y) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return x < y;
  })) << c.dump();
  // A page further on, a phrase, and a word with no hits.
  c = GetJson("/api/concord?index=both&q=the&offset=5&limit=100");
  EXPECT_EQ(c["lines"].size(), 3u);
  EXPECT_EQ(c["lines"][0]["n"], 6);
  EXPECT_EQ(GetJson("/api/concord?index=both&q=the%20cat")["total"], 2);
  EXPECT_EQ(GetJson("/api/concord?index=both&q=zebra")["total"], 0);
  GetJson("/api/concord?index=both&q=the&sort=X9", 400);
  GetJson("/api/concord?index=both&q=", 400);
}

TEST_F(ViewerServerTest, RunsAWordListWithProgressAndSavesItInside) {
  json started = Post("/api/run", {{"texts", {"texts/a.txt", "texts/b.txt"}}, {"output", "made/new"},
                                    {"settings", {{"wordlist.min_frequency", "2"}}}},
                      403);  // the folder "made" does not exist
  started = Post("/api/run", {{"texts", {"texts/a.txt", "texts/b.txt"}}, {"output", "new"},
                              {"settings", {{"wordlist.min_frequency", "2"}}}});
  EXPECT_EQ(started["output"], "new.lst");
  // The events come as server-sent events, the last one saying what was saved.
  httplib::Client c("127.0.0.1", port_);
  c.set_read_timeout(60, 0);
  auto r = c.Get(T("/api/run/events"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_NE(r->get_header_value("Content-Type").find("text/event-stream"), std::string::npos);
  const size_t last = r->body.rfind("data: ");
  ASSERT_NE(last, std::string::npos);
  const json done = json::parse(r->body.substr(last + 6, r->body.find("\n\n", last) - last - 6));
  EXPECT_EQ(done["kind"], "done");
  EXPECT_TRUE(done["ok"].get<bool>()) << done.dump();
  EXPECT_NE(r->body.find("\"code\":"), std::string::npos) << "the progress lines of --progress json";
  EXPECT_TRUE(fs::exists(root_ / "new.lst"));
  // Words at least twice only.
  const json rows = GetJson("/api/rows?path=new.lst&view=freq&limit=1000");
  for (const auto& row : rows["rows"]) EXPECT_GE(row[2].get<double>(), 2.0);
  // A cancel with nothing running is harmless.
  Post("/api/run/cancel", json::object());
}

TEST_F(ViewerServerTest, ACancelledRunStopsAndSavesNothing) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "word" + std::to_string(i % 997) + " and more words here\n";
  json texts = json::array();
  for (int k = 0; k < 40; ++k) {
    Write(root_ / "many" / ("t" + std::to_string(k) + ".txt"), text);
    texts.push_back("many/t" + std::to_string(k) + ".txt");
  }
  Post("/api/run", {{"texts", texts}, {"output", "cancelled.lst"}});
  // A second run while one goes is refused.
  Post("/api/run", {{"texts", texts}, {"output", "other.lst"}}, 409);
  Post("/api/run/cancel", json::object());
  httplib::Client c("127.0.0.1", port_);
  c.set_read_timeout(120, 0);
  auto r = c.Get(T("/api/run/events"));
  ASSERT_TRUE(r);
  const size_t last = r->body.rfind("data: ");
  ASSERT_NE(last, std::string::npos);
  const json done = json::parse(r->body.substr(last + 6, r->body.find("\n\n", last) - last - 6));
  EXPECT_FALSE(done["ok"].get<bool>()) << done.dump();
  EXPECT_TRUE(done.value("stopped", false)) << done.dump();
  EXPECT_FALSE(fs::exists(root_ / "cancelled.lst"));
  fs::remove_all(root_ / "many");
}

}  // namespace
// Column index of a heading in a rows answer.
size_t ColumnOf(const json& rows, const std::string& heading) {
  const auto& cols = rows["columns"];
  for (size_t k = 0; k < cols.size(); ++k) {
    if (cols[k]["heading"] == heading) return k;
  }
  ADD_FAILURE() << "no column " << heading << " in " << cols.dump();
  return 0;
}

TEST_F(ViewerServerTest, RelationshipsListIsAGridOfItsOwnColumnsSortedByTheList) {
  const json files = GetJson("/api/files")["files"];
  auto f = std::find_if(files.begin(), files.end(), [](const json& f) { return f["path"] == "corpus/pairs.lst"; });
  ASSERT_NE(f, files.end()) << files.dump();
  EXPECT_TRUE((*f)["available"].get<bool>()) << f->dump();
  EXPECT_EQ((*f)["kind_name"], "relationships");

  const json meta = GetJson("/api/list?path=corpus/pairs.lst");
  ASSERT_FALSE(meta["views"].empty());
  EXPECT_EQ(meta["views"][0], "relationships");
  const size_t entries = meta["entries"].get<size_t>();
  ASSERT_GE(entries, 2u);

  // The columns `orvel show --view relationships --format tsv` prints.
  json rows = GetJson("/api/rows?path=corpus/pairs.lst&view=relationships&limit=5000");
  std::vector<std::string> headings;
  for (const auto& c : rows["columns"]) headings.push_back(c["heading"]);
  const std::vector<std::string> expected = {"N", "Word 1", "Freq. 1", "Word 2", "Freq. 2", "Texts", "Gap", "Joint",
      "Mutual info", "Z score", "MI3", "Log likelihood", "T score", "Dice", "Log Ratio", "CProbA", "CProbB",
      "DeltaPA", "DeltaPB", "Set"};
  EXPECT_EQ(headings, expected);
  EXPECT_EQ(rows["total"], entries);

  // Sorted by any statistic, on the server, by the list's own sort.
  for (const std::string heading : {"T score", "Log likelihood", "Freq. 2"}) {
    const size_t k = ColumnOf(rows, heading);
    const int number = rows["columns"][k]["number"];
    for (const bool desc : {true, false}) {
      const json sorted = GetJson("/api/rows?path=corpus/pairs.lst&view=relationships&limit=5000&sort=" +
                                  std::to_string(number) + "&desc=" + (desc ? "1" : "0"));
      ASSERT_EQ(sorted["rows"].size(), entries);
      for (size_t i = 1; i < entries; ++i) {
        const double a = sorted["rows"][i - 1][k], b = sorted["rows"][i][k];
        EXPECT_TRUE(desc ? a >= b : a <= b) << heading << " row " << i;
      }
    }
  }
  // By word 2, descending.
  const size_t w2 = ColumnOf(rows, "Word 2");
  json by_word = GetJson("/api/rows?path=corpus/pairs.lst&view=relationships&limit=5000&sort=3&desc=1");
  EXPECT_GE(by_word["rows"][0][w2].get<std::string>(), by_word["rows"][entries - 1][w2].get<std::string>());

  // Searched by word 1.
  const size_t w1 = ColumnOf(rows, "Word 1");
  const std::string first = rows["rows"][0][w1];
  json found = GetJson("/api/rows?path=corpus/pairs.lst&view=relationships&q=" + first.substr(0, 2) + "*");
  ASSERT_GE(found["total"].get<size_t>(), 1u);
  for (const auto& r : found["rows"]) EXPECT_TRUE(r[w1].get<std::string>().starts_with(first.substr(0, 2)));

  // Exported through the export code, in the order shown.
  auto tsv = Get(T("/api/export?path=corpus/pairs.lst&view=relationships&format=tsv"));
  ASSERT_TRUE(tsv);
  EXPECT_EQ(tsv->status, 200) << tsv->body;
  EXPECT_GT(tsv->body.size(), 100u);
  auto xlsx = Get(T("/api/export?path=corpus/pairs.lst&view=relationships&format=xlsx"));
  ASSERT_TRUE(xlsx);
  EXPECT_EQ(xlsx->body.substr(0, 2), "PK");
  // A word-list view is not one of its views.
  GetJson("/api/rows?path=corpus/pairs.lst&view=freq", 400);
}

TEST_F(ViewerServerTest, ClusterListShowsThePhraseFrameWithItsClustersJoined) {
  const json meta = GetJson("/api/list?path=corpus/clusters.lst");
  ASSERT_GE(meta["entries"].get<size_t>(), 2u);
  json rows = GetJson("/api/rows?path=corpus/clusters.lst&view=freq&q=ANNA SAW*");
  const size_t word = ColumnOf(rows, "Word"), lemmas = ColumnOf(rows, "Lemmas"), set = ColumnOf(rows, "Set");
  bool frame = false;
  for (const auto& r : rows["rows"]) {
    if (r[word] != "ANNA SAW *") continue;
    frame = true;
    const std::string joined = r[lemmas].is_string() ? r[lemmas].get<std::string>() : "";
    EXPECT_NE(joined.find("ANNA SAW BIG"), std::string::npos) << joined;
    EXPECT_NE(joined.find("ANNA SAW RED"), std::string::npos) << joined;
    EXPECT_EQ(r[set], "3");  // the Set column: words in the cluster
  }
  EXPECT_TRUE(frame) << rows.dump();
}

TEST_F(ViewerServerTest, MovingWindowPlotDataIsDrawnWithItsRunSummary) {
  const json files = GetJson("/api/files")["files"];
  auto f = std::find_if(files.begin(), files.end(), [](const json& f) { return f["path"] == "corpus/mw_moving_window.plotdata"; });
  ASSERT_NE(f, files.end()) << files.dump();
  EXPECT_TRUE((*f)["available"].get<bool>()) << f->dump();
  EXPECT_EQ((*f)["runs"], 2);

  // The same drawing `orvel moving-window` wrote next to it.
  auto svg = Get(T("/api/plot?path=corpus/mw_moving_window.plotdata"));
  ASSERT_TRUE(svg);
  EXPECT_EQ(svg->status, 200);
  std::ifstream in(root_ / "corpus/mw_moving_window.svg", std::ios::binary);
  const std::string written((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(svg->body, written);
  EXPECT_NE(svg->body.find("<polyline"), std::string::npos);

  const json d = GetJson("/api/plotdata?path=corpus/mw_moving_window.plotdata");
  EXPECT_EQ(d["window"], 50);
  EXPECT_EQ(d["columns"], json({"Run", "First start", "Overlaps", "Mean", "SD", "Min", "Max"}));
  ASSERT_EQ(d["rows"].size(), 2u);
  EXPECT_EQ(d["rows"][1][0], 2);
  EXPECT_EQ(d["rows"][1][1], 25);  // the second run starts half a window on
  EXPECT_GT(d["rows"][0][2].get<int>(), 0);
  // Only plot-data files are read as plots.
  GetJson("/api/plotdata?path=lists/both.lst", 400);
}

}  // namespace orvel::viewer

