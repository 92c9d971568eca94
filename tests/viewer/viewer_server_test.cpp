// The web viewer's server over real HTTP: who may ask (token, Host), which paths it answers for
// (only inside the served folder), and what its JSON endpoints give for a list and an index made
// by the program itself.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "run_program.h"
#include "viewer/confine.h"
#include "viewer/viewer_server.h"

namespace orvel::viewer {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A 32-character token. Requests carry it as the token query parameter (added by T) or as the
// X-Orvel-Token header. One test sends only its first 31 characters and expects a refusal.
constexpr const char* kToken = "0123456789abcdef0123456789abcdef";

// Creates the parent folders first, so that a nested path such as "deep/a/b/own.txt" can be
// written in one call.
void Write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// A served folder with two texts, their word list and index, and next to it (outside) a list
// that links and paths try to reach.
class ViewerServerTest : public ::testing::Test {
 protected:
  // Runs once for all ViewerServerTest tests, so they share one folder tree and one running
  // server. A test that adds files removes them itself, so that later tests see the same listing.
  static void SetUpTestSuite() {
    // The process id in the name keeps two test processes apart. Removing the folder first clears
    // what a run that stopped early left behind.
    top_ = fs::temp_directory_path() / ("orvel-viewer-test-" + std::to_string(::getpid()));
    fs::remove_all(top_);
    root_ = top_ / "served";
    Write(root_ / "texts/a.txt", "The cat sat on the mat. The dog sat on the log. The end.\n");
    Write(root_ / "texts/b.txt", "A cat and the dog and the bird: the cat ran.\n");
    fs::create_directories(root_ / "lists");
    auto q = [](const fs::path& p) { return test::ShellQuoted(p.string()); };
    // With set -e the script stops at the first command that fails, so a nonzero status means some
    // list was not made. outside.lst is written next to the served folder, not inside it. kw.lst
    // compares both.lst with outside.lst, and its index "both" is used by the concordance and
    // network tests.
    const auto lists = test::TestRunner().RunShell(
        "set -e; orvel wordlist " + q(root_ / "texts") + " -o " + q(root_ / "lists/both.lst") + " --index " +
        q(root_ / "both") + " --progress none\n" +
        "orvel wordlist " + q(root_ / "texts/a.txt") + " -o " + q(top_ / "outside.lst") + " --progress none\n" +
        "orvel keywords " + q(root_ / "lists/both.lst") + " " + q(top_ / "outside.lst") + " -o " +
        q(root_ / "lists/kw.lst") + " --max-p 1 --min-freq 1 --two-pass\n");
    ASSERT_EQ(lists.status, 0) << lists.err;
    // Text that is no plot data under a plot-data name. ListsGridsSortsSearchesAndExports expects
    // it to be listed as not available.
    Write(root_ / "windows.plotdata", "not read yet");
    // An index of the English sample (twice) and a text whose clusters share a frame, and from it a
    // cluster list, a relationships list and moving-window plot data.
    const fs::path english = fs::path(ORVEL_TEST_DATA) / ".." / ".." / "samples" / "english.txt";
    fs::create_directories(root_ / "corpus");
    fs::copy_file(english, root_ / "corpus/a.txt");
    fs::copy_file(english, root_ / "corpus/b.txt");
    // The same two sentences twice each, so that "ANNA SAW" is followed by both BIG and RED at
    // least twice. ClusterListShowsThePhraseFrameWithItsClustersJoined looks for that frame.
    Write(root_ / "corpus/c.txt", "Anna saw big dogs. Anna saw red dogs. Anna saw big dogs. Anna saw red dogs.\n");
    const std::string c = (root_ / "corpus").string();
    // The shell variable c holds the quoted corpus folder once, so that each command names its
    // files through "$c". The moving-window output "mw" gives the corpus/mw_moving_window.* files
    // that later tests read.
    const auto made = test::TestRunner().RunShell(
        "set -e; c=" + test::ShellQuoted(c) + "\n" +
        "orvel index build \"$c/a.txt\" \"$c/b.txt\" \"$c/c.txt\" -o \"$c/eng\" --progress none\n"
        "orvel clusters \"$c/eng\" -o \"$c/clusters.lst\" --min-freq 2 --max-percent 100\n"
        "orvel relationships \"$c/eng\" -o \"$c/pairs.lst\" --max-percent 100\n"
        "orvel moving-window \"$c/eng\" --window 50 --runs 2 -o \"$c/mw\"\n");
    ASSERT_EQ(made.status, 0) << made.err;
    // link.lst points at the list outside the folder, and up points at the folder above the served
    // one. These are the links the path tests must not follow.
    fs::create_symlink(top_ / "outside.lst", root_ / "link.lst");
    fs::create_symlink(top_, root_ / "up");
    ServerOptions o;
    o.folder = root_;
    o.token = kToken;
    server_ = new ViewerServer(o, SettingsStore());
    // Bind runs before the listening thread starts, so port_ is known to every test. Connections
    // made before Listen begins are expected to wait for it.
    port_ = server_->Bind();
    // Listen keeps running until Stop, so it has a thread of its own. TearDownTestSuite stops the
    // server before it joins that thread.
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
  // Appends the token after '?' or '&', whichever fits. For example, "/api/files" becomes
  // "/api/files?token=…", and "/api/list?path=x" becomes "/api/list?path=x&token=…".
  static std::string T(const std::string& target) {
    return target + (target.find('?') == std::string::npos ? "?" : "&") + "token=" + kToken;
  }
  // Checks the status asked for, which need not be 200, and returns the parsed body. When there is
  // no answer at all, it returns a null json so that the caller's lookups fail as expectations.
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

  // Starts a run and waits for its last event ("done").
  static json RunAndWait(const json& body) {
    Post("/api/run", body);
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(120, 0);
    auto r = c.Get(T("/api/run/events"));
    EXPECT_TRUE(r);
    if (!r) return {};
    const size_t last = r->body.rfind("data: ");
    if (last == std::string::npos) return {};
    // The payload starts 6 characters after "data: " and runs to the blank line that ends the
    // event. For example, in "data: {\"kind\":\"done\"}\n\n" it is the object alone.
    return json::parse(r->body.substr(last + 6, r->body.find("\n\n", last) - last - 6));
  }
  // Sends `request` as it is on a new connection; returns the start of the answer as sent (the
  // client decodes header values, so a header's own bytes are read here).
  static std::string RawAnswer(const std::string& request) {
    // A raw socket keeps the header bytes exactly as the server sent them. The HTTP client would
    // decode them.
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // MSG_NOSIGNAL keeps a connection the server has closed from raising SIGPIPE, which would end
    // the test process.
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return "no connection";
    ::send(s, request.data(), request.size(), MSG_NOSIGNAL);
    std::string got(4096, '\0');
    // MSG_WAITALL waits until 4096 bytes arrive or the server closes the connection. The requests
    // ask for Connection: close, so the call returns with the start of the answer. Anything past
    // 4096 bytes is not read.
    const ssize_t n = ::recv(s, got.data(), got.size(), MSG_WAITALL);
    ::close(s);
    // A failed receive (n < 0) gives an empty string, not a negative size.
    got.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return got;
  }
  static std::string RawStatus(const std::string& request) {
    const std::string got = RawAnswer(request);
    // Keeps the status line only, for example "HTTP/1.1 200 OK".
    return got.substr(0, got.find("\r\n"));
  }
  // The Host value the server is expected to take as its own: the loopback address and the bound
  // port.
  static std::string Own() { return "127.0.0.1:" + std::to_string(port_); }

  // These are static and inline, so every fixture test reaches the one server made in
  // SetUpTestSuite.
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
  // The root is made canonical, so that the expected result below, built from it, can equal the
  // resolved path that ConfinedPath returns.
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
  // Some paths that stay inside are refused too. "./sub/x.lst", "sub//x.lst" and "sub/../x.lst"
  // all fail, so more than escaping the folder is checked. A new name is accepted only when
  // may_be_new is set and its folder exists. A dangling link is refused even as a new name.
  for (const auto& c : cases) {
    EXPECT_EQ(ConfinedPath(root, c.path, c.may_be_new).has_value(), c.allowed) << c.path;
  }
  // A link that stays inside resolves to its target: in.lst gives root/sub/x.lst.
  EXPECT_EQ(*ConfinedPath(root, "in.lst"), root / "sub/x.lst");
  fs::remove_all(top);
}

// Three kinds of request are refused with 401: no token, a wrong token, or the right token less
// its last character. That includes the page and its script. With the right token, a Host naming
// another machine or another port is refused with 403. Both the client's own Host and "localhost"
// with the right port are accepted.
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
  // The same token as a header, with no query parameter.
  auto r = c.Get("/api/files", {{"X-Orvel-Token", kToken}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  // The page carries the token into its own links and forbids outside scripts.
  r = Get(T("/"));
  // The browser's later requests for the script carry the token only because the page writes it
  // into the script's address.
  EXPECT_NE(r->body.find(std::string("app.js?token=") + kToken), std::string::npos);
  EXPECT_NE(r->get_header_value("Content-Security-Policy").find("default-src 'self'"), std::string::npos);
}

// Several kinds of path are refused alike with 403: escapes, once- and twice-encoded escapes,
// absolute paths, links leading out, and a missing file. A doubly encoded "%252e" decodes once to
// a literal name that does not exist. A path outside the API answers 404.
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
      {"/api/network?index=..%2Fboth&word=the", 403},
      {"/api/network?index=up%2Fboth&word=the", 403},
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
  // Naming an existing text as the output is refused with 400, not 403, since the path itself lies
  // inside.
  Post("/api/run", {{"texts", {"texts/a.txt"}}, {"output", "texts/a.txt"}}, 400);
  EXPECT_FALSE(fs::exists(top_ / "escaped.lst"));
  // Settings that name files or programs cannot be set from a request.
  Post("/api/run", {{"texts", {"texts/a.txt"}}, {"output", "x.lst"}, {"settings", {{"store.user_filter_library", "/tmp/x.so"}}}},
       400);
  // The listing leaves out what lies outside, even through links.
  const json files = GetJson("/api/files")["files"];
  // The file listing leaves out link.lst, which points outside.
  for (const auto& f : files) EXPECT_NE(f["path"], "link.lst");
}

// Checks that the listing names each file's kind and its number of texts, and that a damaged plot
// file is marked. It then reads the list's rows in several orders, searches them, and exports them
// in three formats.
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
  // The damaged file is still listed, with available false. /api/plot answers 422 with the reason
  // somewhere in the message. /api/plotdata puts it at the start of the message.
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
  // The columns are found by their "number" field, not by their place in the array: number 1 is
  // the word and number 2 its frequency.
  for (size_t k = 0; k < cols.size(); ++k) {
    if (cols[k]["number"] == 1) word = k;
    if (cols[k]["number"] == 2) freq = k;
  }
  EXPECT_EQ(rows["rows"][0][word], "THE");
  EXPECT_EQ(rows["rows"][0][freq], 8);
  // The number of rows in the whole list. The sort checks ask for up to 1000 rows and expect all
  // of them.
  const size_t total = rows["total"];

  // The library's sort by frequency, ascending and descending, over every row.
  for (const char* desc : {"0", "1"}) {
    // sort=2 is the frequency column's number. The loop checks each adjacent pair of rows in the
    // order asked for.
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
  // Three columns: the overall one and one for each of the two texts.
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
  // An xlsx file is a zip archive, and every zip starts with "PK".
  EXPECT_EQ(r->body.substr(0, 2), "PK");
  r = Get(T("/api/export?path=lists/both.lst&view=stats&format=xml"));
  ASSERT_EQ(r->status, 200);
  EXPECT_NE(r->body.find("<?xml"), std::string::npos);
  EXPECT_EQ(Get(T("/api/export?path=lists/both.lst&format=exe"))->status, 400);
  // No temporary ".orvel-export" file is left in the folder after the exports.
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
  // sort=1 sorts by the word. Rows are compared as byte strings, pair by pair.
  json rows = GetJson("/api/rows?path=lists/kw.lst&view=keywords&sort=1&limit=100");
  ASSERT_GE(rows["rows"].size(), 2u);
  size_t word = 0, ll = 0;
  for (size_t k = 0; k < rows["columns"].size(); ++k) {
    if (rows["columns"][k]["number"] == 1) word = k;
    if (rows["columns"][k]["heading"] == "Log-likelihood") ll = k;
  }
  // ll stays 0 when no heading matches. This check relies on the log-likelihood column never being
  // the first.
  ASSERT_GT(ll, 0u);
  for (size_t i = 1; i < rows["rows"].size(); ++i) {
    EXPECT_LE(rows["rows"][i - 1][word].get<std::string>(), rows["rows"][i][word].get<std::string>());
  }
  // The column's own number, read from the answer, is sent as the sort key; descending order is
  // checked pair by pair.
  rows = GetJson("/api/rows?path=lists/kw.lst&view=keywords&sort=" + std::to_string(rows["columns"][ll]["number"].get<int>()) +
                 "&desc=1&limit=100");
  for (size_t i = 1; i < rows["rows"].size(); ++i) {
    EXPECT_GE(rows["rows"][i - 1][ll].get<double>(), rows["rows"][i][ll].get<double>());
  }
}

TEST_F(ViewerServerTest, ConcordanceWithSortsAndDispersion) {
  json c = GetJson("/api/concord?index=both&q=the&limit=100");
  // 8 lines, the same count as THE in the word list.
  EXPECT_EQ(c["total"], 8);
  EXPECT_EQ(c["lines"].size(), 8u);
  // The node is the hit as written, "The" or "the", so it is 3 bytes long.
  for (const auto& l : c["lines"]) EXPECT_EQ(l.value("node", std::string()).size(), 3u) << l.dump();
  // One strip for each text with hits: its count and its hits counted in 100 equal parts of the
  // text, each hit in the part its byte position falls in (never a list of every position).
  ASSERT_EQ(c["plot"].size(), 2u);
  EXPECT_EQ(c["texts_with_hits"], 2);
  std::map<int, std::vector<int>> expected;
  for (const auto& l : c["lines"]) {
    const std::string name = l["text_name"];
    const auto size = fs::file_size(root_ / "texts" / fs::path(name).filename());
    auto& bins = expected[l["text"].get<int>()];
    bins.resize(100);
    // Bin = byte position × 100 / file size. a.txt is 57 bytes, so its second "the", at byte 15,
    // falls in bin 1500 / 57 = 26.
    ++bins[static_cast<size_t>(l["position"].get<int64_t>() * 100 / static_cast<int64_t>(size))];
  }
  size_t hits = 0;
  for (const auto& t : c["plot"]) {
    EXPECT_EQ(t["bins"].get<std::vector<int>>(), expected[t["text"].get<int>()]) << t.dump();
    hits += t["hits"].get<size_t>();
  }
  EXPECT_EQ(hits, 8u);
  // Later pages carry no plot.
  EXPECT_FALSE(GetJson("/api/concord?index=both&q=the&offset=2&limit=2").contains("plot"));
  // Sorted by the next word: BIRD CAT CAT DOG DOG END LOG MAT.
  c = GetJson("/api/concord?index=both&q=the&sort=R1&limit=100");
  std::vector<std::string> firsts;
  // The right context begins with a space, so characters 1 to 3 are the start of the next word.
  // The comparison below ignores case.
  for (const auto& l : c["lines"]) firsts.push_back(l["right"].get<std::string>().substr(1, 3));
  EXPECT_TRUE(std::is_sorted(firsts.begin(), firsts.end(), [](const std::string& a, const std::string& b) {
    std::string x = a, y = b;
    for (auto& ch : x) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    for (auto& ch : y) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return x < y;
  })) << c.dump();
  // A page further on, a phrase, and a word with no hits.
  c = GetJson("/api/concord?index=both&q=the&offset=5&limit=100");
  // 8 hits less the 5 skipped leave 3 lines. Lines are numbered from 1, so the first of them is 6.
  EXPECT_EQ(c["lines"].size(), 3u);
  EXPECT_EQ(c["lines"][0]["n"], 6);
  // "the cat" stands once in each text: at the start of a.txt and near the end of b.txt.
  EXPECT_EQ(GetJson("/api/concord?index=both&q=the%20cat")["total"], 2);
  EXPECT_EQ(GetJson("/api/concord?index=both&q=zebra")["total"], 0);
  GetJson("/api/concord?index=both&q=the&sort=X9", 400);
  GetJson("/api/concord?index=both&q=", 400);
  // Patterns, regular expressions and the query language, as the command line takes them; a
  // pattern that meets no word is named; a query that cannot be read is the request's fault.
  EXPECT_EQ(GetJson("/api/concord?index=both&q=th%3F")["total"], 8);
  EXPECT_EQ(GetJson("/api/concord?index=both&q=th.&regex=1")["total"], 8);
  EXPECT_EQ(GetJson("/api/concord?index=both&q=%22the%22%20%22cat%22")["total"], 2);
  // A two-word query matches "the cat" or "The cat", 7 bytes including the space.
  EXPECT_EQ(GetJson("/api/concord?index=both&q=%22the%22%20%22cat%22")["lines"][0]["node"].get<std::string>().size(), 7u);
  c = GetJson("/api/concord?index=both&q=zeb*");
  EXPECT_EQ(c["unmatched"][0], "no word of the index matches zeb*") << c.dump();
  // The query decodes to `[word="the"`, 11 characters with no closing bracket, so the error is
  // placed at column 12, just past its end.
  const json bad = GetJson("/api/concord?index=both&q=%5Bword%3D%22the%22", 400);
  EXPECT_NE(bad.dump().find("column 12"), std::string::npos) << bad.dump();
}

TEST_F(ViewerServerTest, ConcordanceByLemma) {
  // An index of its own with the group SAT -> RAN: "sat" stands twice in a.txt, "ran" once in b.txt.
  Write(top_ / "lemmas.txt", "sat -> ran\n");
  fs::create_directories(root_ / "lemidx");
  auto q = [](const fs::path& p) { return test::ShellQuoted(p.string()); };
  const auto made = test::TestRunner().RunShell(
      "set -e; orvel index build " + q(root_ / "texts") + " -o " + q(root_ / "lemidx/lem") + " --progress none\n" +
      "orvel index lemmas " + q(root_ / "lemidx/lem") + " " + q(top_ / "lemmas.txt") + "\n");
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(GetJson("/api/concord?index=lemidx%2Flem&q=sat")["total"], 2);
  json c = GetJson("/api/concord?index=lemidx%2Flem&q=sat&lemmas=1");
  EXPECT_EQ(c["total"], 3);
  std::multiset<std::string> nodes;
  for (const auto& l : c["lines"]) nodes.insert(l.value("node", std::string()));
  EXPECT_EQ(nodes, (std::multiset<std::string>{"ran", "sat", "sat"})) << c.dump();
  // The text around a hit of the lemma concordance is that hit's.
  EXPECT_EQ(GetJson("/api/around?index=lemidx%2Flem&q=sat&lemmas=1&n=2")["text_name"], c["lines"][2]["text_name"]);
  // Back to the words as they stand.
  EXPECT_EQ(GetJson("/api/concord?index=lemidx%2Flem&q=sat")["total"], 2);
  // An index without lemmas says so.
  json refused = GetJson("/api/concord?index=both&q=the&lemmas=1", 422);
  EXPECT_NE(refused.dump().find("holds no lemmas"), std::string::npos) << refused.dump();
  EXPECT_EQ(GetJson("/api/concord?index=both&q=the")["total"], 8);
  fs::remove_all(root_ / "lemidx");
}

TEST_F(ViewerServerTest, RunsAWordListWithProgressAndSavesItInside) {
  // The output name "new" is saved as "new.lst". min_frequency 2 drops every word seen only once.
  json started = Post("/api/run", {{"texts", {"texts/a.txt", "texts/b.txt"}}, {"output", "new"},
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
  // The last server-sent event of the stream is the run's "done" object.
  const json done = json::parse(r->body.substr(last + 6, r->body.find("\n\n", last) - last - 6));
  EXPECT_EQ(done["kind"], "done");
  EXPECT_TRUE(done["ok"].get<bool>()) << done.dump();
  EXPECT_NE(r->body.find("\"code\":"), std::string::npos) << "the progress lines of --progress json";
  EXPECT_TRUE(fs::exists(root_ / "new.lst"));
  // Words at least twice only.
  const json rows = GetJson("/api/rows?path=new.lst&view=freq&limit=1000");
  // Column 2 of each row is taken to be its frequency; every row left must have been seen at least
  // twice.
  for (const auto& row : rows["rows"]) EXPECT_GE(row[2].get<double>(), 2.0);
  // A cancel with nothing running is harmless.
  Post("/api/run/cancel", json::object());
}

// The last event of a run's stream ("done").
json LastEvent(const std::string& body) {
  // The same extraction as in RunAndWait, for streams read directly in a test.
  const size_t last = body.rfind("data: ");
  if (last == std::string::npos) return {};
  return json::parse(body.substr(last + 6, body.find("\n\n", last) - last - 6));
}

// Two runs go at once; a stop reaches only the run it names; lists are read while they go.
TEST_F(ViewerServerTest, RunsGoSideBySideAndAStopReachesOnlyItsOwn) {
  // 40 texts of 20000 lines each, so that the first run is still going when it is cancelled.
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "word" + std::to_string(i % 997) + " and more words here\n";
  json texts = json::array();
  for (int k = 0; k < 40; ++k) {
    Write(root_ / "many" / ("t" + std::to_string(k) + ".txt"), text);
    texts.push_back("many/t" + std::to_string(k) + ".txt");
  }
  const json first = Post("/api/run", {{"texts", texts}, {"output", "cancelled.lst"}});
  const json second = Post("/api/run", {{"texts", {"texts/a.txt", "texts/b.txt"}}, {"output", "other.lst"}});
  // Each run gets its own job id. A third run to an output already being written is refused with
  // 409.
  ASSERT_NE(first["job"], second["job"]);
  // The same result twice at once is refused.
  Post("/api/run", {{"texts", texts}, {"output", "cancelled.lst"}}, 409);
  // A list is read while the runs go.
  EXPECT_FALSE(GetJson("/api/rows?path=lists/both.lst&view=freq&limit=5")["rows"].empty());
  // job ids are sent as their JSON text (dump), as the server gave them. An id no run has answers
  // 404.
  EXPECT_TRUE(Post("/api/run/cancel?job=" + first["job"].dump(), json::object())["cancelled"].get<bool>());
  Post("/api/run/cancel?job=999", json::object(), 404);

  httplib::Client c("127.0.0.1", port_);
  c.set_read_timeout(120, 0);
  // Each stream is read for one job only. The cancelled run ends with stopped and not ok, and
  // leaves no file. The other run saves its list.
  auto stopped = c.Get(T("/api/run/events?job=" + first["job"].dump()));
  auto made = c.Get(T("/api/run/events?job=" + second["job"].dump()));
  ASSERT_TRUE(stopped);
  ASSERT_TRUE(made);
  const json s = LastEvent(stopped->body);
  EXPECT_FALSE(s.value("ok", true)) << s.dump();
  EXPECT_TRUE(s.value("stopped", false)) << s.dump();
  EXPECT_FALSE(fs::exists(root_ / "cancelled.lst"));
  const json m = LastEvent(made->body);
  EXPECT_TRUE(m.value("ok", false)) << m.dump();
  EXPECT_TRUE(fs::exists(root_ / "other.lst"));
  const json runs = GetJson("/api/runs")["runs"];
  ASSERT_GE(runs.size(), 2u) << runs.dump();
  // Both runs report finished in /api/runs once their streams have ended.
  for (const auto& r : runs) EXPECT_TRUE(r["finished"].get<bool>()) << runs.dump();
  fs::remove_all(root_ / "many");
}

}  // namespace
// Column index of a heading in a rows answer.
size_t ColumnOf(const json& rows, const std::string& heading) {
  // Looks a column up by its heading. When none matches, it records a failure and returns 0, so
  // the calling test goes on.
  const auto& cols = rows["columns"];
  for (size_t k = 0; k < cols.size(); ++k) {
    if (cols[k]["heading"] == heading) return k;
  }
  ADD_FAILURE() << "no column " << heading << " in " << cols.dump();
  return 0;
}

// Checks that a relationships list is listed under its own kind and offers its index only when
// that index lies inside. It also checks that its rows carry the columns the command line prints,
// sort by any of them, can be searched and export.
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
  // Its own index is offered (for the networks of its words) when it lies inside, never outside.
  EXPECT_EQ(meta["index"], "corpus/eng");
  const std::string orvel = ORVEL_BINARY;
  // An index built above the served folder, with a relationships list from it saved inside. The
  // list's "index" must then be null, since the index lies outside.
  ASSERT_EQ(std::system((orvel + " index build " + (root_ / "texts/a.txt").string() + " -o " + (top_ / "outidx").string() +
                         " --progress none >/dev/null 2>&1 && " + orvel + " relationships " + (top_ / "outidx").string() +
                         " -o " + (root_ / "corpus/outpairs.lst").string() + " --max-percent 100 --min-joint 1 >/dev/null 2>&1")
                            .c_str()), 0);
  EXPECT_TRUE(GetJson("/api/list?path=corpus/outpairs.lst")["index"].is_null());
  fs::remove(root_ / "corpus/outpairs.lst");

  // The columns `orvel show --view relationships --format tsv` prints.
  json rows = GetJson("/api/rows?path=corpus/pairs.lst&view=relationships&limit=5000");
  std::vector<std::string> headings;
  for (const auto& c : rows["columns"]) headings.push_back(c["heading"]);
  const std::vector<std::string> expected = {"N", "Word 1", "Freq. 1", "Word 2", "Freq. 2", "Texts", "Gap", "Joint",
      "Mutual info", "Z score", "MI3", "Log likelihood", "T score", "Dice", "Log Ratio", "CProbA", "CProbB",
      "DeltaPA", "DeltaPB", "Set", "O11", "O12", "O21", "O22", "E11", "E12", "E21", "E22"};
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
  // Only the first and last rows are compared, as strings.
  EXPECT_GE(by_word["rows"][0][w2].get<std::string>(), by_word["rows"][entries - 1][w2].get<std::string>());

  // Searched by word 1.
  const size_t w1 = ColumnOf(rows, "Word 1");
  const std::string first = rows["rows"][0][w1];
  // The first two letters of the first row's word 1, followed by "*". Every row found must start
  // with those letters.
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
  // c.txt holds "Anna saw big dogs" and "Anna saw red dogs" twice each. Their frame "ANNA SAW *"
  // must list both clusters in its Joined clusters column, with Set 3.
  json rows = GetJson("/api/rows?path=corpus/clusters.lst&view=freq&q=ANNA SAW*");
  const size_t word = ColumnOf(rows, "Word"), lemmas = ColumnOf(rows, "Joined clusters"), set = ColumnOf(rows, "Set");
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
  // The listing reads the number of runs, 2, out of the plot-data file.
  EXPECT_EQ((*f)["runs"], 2);

  // The same drawing `orvel moving-window` wrote next to it.
  auto svg = Get(T("/api/plot?path=corpus/mw_moving_window.plotdata"));
  ASSERT_TRUE(svg);
  EXPECT_EQ(svg->status, 200);
  std::ifstream in(root_ / "corpus/mw_moving_window.svg", std::ios::binary);
  const std::string written((std::istreambuf_iterator<char>(in)), {});
  // The SVG the server draws must be byte for byte the one the command wrote beside the data.
  EXPECT_EQ(svg->body, written);
  EXPECT_NE(svg->body.find("<polyline"), std::string::npos);

  const json d = GetJson("/api/plotdata?path=corpus/mw_moving_window.plotdata");
  EXPECT_EQ(d["window"], 50);
  EXPECT_EQ(d["columns"], json({"Run", "First start", "Overlaps", "Mean", "SD", "Min", "Max"}));
  ASSERT_EQ(d["rows"].size(), 2u);
  EXPECT_EQ(d["rows"][1][0], 2);
  // With a window of 50, the second run starts at 25.
  EXPECT_EQ(d["rows"][1][1], 25);  // the second run starts half a window on
  EXPECT_GT(d["rows"][0][2].get<int>(), 0);
  // Only plot-data files are read as plots.
  GetJson("/api/plotdata?path=lists/both.lst", 400);
}


TEST_F(ViewerServerTest, LinksAtEveryDepthLeadNowhereOutside) {
  // An outside text with a word found nowhere inside, reached by links at every depth.
  Write(top_ / "secret/leak.txt", "zebrafish zebrafish zebrafish\n");
  Write(root_ / "deep/own.txt", "plain words here\n");
  Write(root_ / "deep/a/b/own.txt", "more plain words\n");
  fs::create_symlink(top_ / "secret/leak.txt", root_ / "deep/leak.txt");
  fs::create_symlink(top_ / "secret/leak.txt", root_ / "deep/a/b/leak.txt");
  fs::create_symlink("../../../secret/leak.txt", root_ / "deep/a/rel.txt");  // relative, from deep/a
  fs::create_symlink(top_ / "secret", root_ / "deep/a/out");
  fs::create_symlink(top_ / "secret", root_ / "outdir");
  struct Case {
    const char* text;
    int status;  // of the request; 200: the run reads only what lies inside
  } cases[] = {
      {"deep", 200},          {"deep/a/b", 200},         {"deep/a", 400},  // only links in it: no texts
      {"deep/leak.txt", 403}, {"deep/a/b/leak.txt", 403}, {"deep/a/rel.txt", 403},
      {"deep/a/out", 403},    {"deep/a/out/leak.txt", 403}, {"outdir", 403},
  };
  int k = 0;
  for (const auto& c : cases) {
    const std::string out = "leak" + std::to_string(k++) + ".lst";
    const json body = {{"texts", {c.text}}, {"output", out}};
    if (c.status != 200) {
      Post("/api/run", body, c.status);
      EXPECT_FALSE(fs::exists(root_ / out)) << c.text;
      continue;
    }
    const json done = RunAndWait(body);
    ASSERT_TRUE(done.value("ok", false)) << c.text << ": " << done.dump();
    // total counts the rows that match, so 1 means the word PLAIN is in the list. 0 for zebrafish
    // means the linked text was not read.
    EXPECT_EQ(GetJson("/api/rows?path=" + out + "&q=zebrafish")["total"], 0) << c.text;
    EXPECT_EQ(GetJson("/api/rows?path=" + out + "&q=plain")["total"], 1) << c.text;
  }
  const json texts = GetJson("/api/texts")["texts"];
  EXPECT_FALSE(texts.empty());
  for (const auto& t : texts) {
    EXPECT_EQ(t["path"].get<std::string>().find("leak"), std::string::npos) << t.dump();
  }

  // An index whose ".tokens" is inside but one of its other files links out, at any depth.
  std::vector<std::string> side = {".tokens", ".types", ".stats"};
  // One index for each side file and folder depth. In each, that side file is a link to a copy
  // above the served folder, while the other files are plain copies inside. Concordance and
  // network must refuse every such index.
  if (fs::exists(root_ / "both.markup")) side.push_back(".markup");
  int n = 0;
  for (const std::string folder : {"", "deep/", "deep/a/b/"}) {
    for (const auto& linked : side) {
      const std::string base = folder + "idx" + std::to_string(n++);
      for (const auto& ext : side) {
        if (ext == linked) {
          // The copy outside is named after the index's last path part, so the copies from every
          // depth sit side by side in top_.
          fs::copy_file(root_ / ("both" + ext), top_ / (fs::path(base).filename().string() + ext));
          fs::create_symlink(top_ / (fs::path(base).filename().string() + ext), root_ / (base + ext));
        } else {
          fs::copy_file(root_ / ("both" + ext), root_ / (base + ext));
        }
      }
      GetJson("/api/concord?index=" + base + "&q=the", 403);
      GetJson("/api/network?index=" + base + "&word=the", 403);
    }
    // The same index whole inside answers.
    const std::string whole = folder + "whole";
    for (const auto& ext : side) fs::copy_file(root_ / ("both" + ext), root_ / (whole + ext));
    // The same files all copied inside answer as "both" does: 8 hits, and THE as the first node.
    EXPECT_EQ(GetJson("/api/concord?index=" + whole + "&q=the")["total"], 8) << whole;
    EXPECT_EQ(GetJson("/api/network?index=" + whole + "&word=the")["nodes"][0]["word"], "THE") << whole;
  }
  // A list reached through a link deep down, and pipes where a list or an index is looked for.
  fs::create_symlink(top_ / "outside.lst", root_ / "deep/a/b/out.lst");
  GetJson("/api/list?path=deep/a/b/out.lst", 403);
  // FIFOs named like a list and an index. A reader that opens a FIFO waits for a writer, so these
  // requests must be refused, and the listing must answer, without waiting.
  ASSERT_EQ(::mkfifo((root_ / "deep/pipe.lst").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((root_ / "deep/pipe.tokens").c_str(), 0600), 0);
  GetJson("/api/list?path=deep/pipe.lst", 403);
  GetJson("/api/concord?index=deep/pipe&q=the", 403);
  GetJson("/api/network?index=deep/pipe&word=the", 403);
  GetJson("/api/files");  // the listing passes them by
  fs::remove_all(root_ / "deep");
  fs::remove(root_ / "outdir");
  // Removes the idx*, whole* and leak* files this test made in the shared folder, so that later
  // tests list the same files.
  for (const auto& e : fs::directory_iterator(root_)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with("idx") || name.starts_with("whole") || name.starts_with("leak")) fs::remove(e.path());
  }
}

TEST_F(ViewerServerTest, ARunReplacesAnotherKindOfListOnlyWhenTheUserSaysSo) {
  fs::copy_file(root_ / "lists/kw.lst", root_ / "kwcopy.lst");
  fs::copy_file(root_ / "corpus/clusters.lst", root_ / "clcopy.lst");
  const json files = GetJson("/api/files")["files"];
  for (const auto& f : files) {
    if (f["path"] == "clcopy.lst") {
      EXPECT_EQ(f["kind_name"], "cluster list");
    }
  }
  for (const char* name : {"kwcopy.lst", "clcopy.lst"}) {
    const auto size = fs::file_size(root_ / name);
    // A run whose output is a list of another kind is refused with 409 and a confirm flag. The
    // file's size shows it was left untouched.
    const json r = Post("/api/run", {{"texts", {"texts/a.txt"}}, {"output", name}}, 409);
    EXPECT_TRUE(r.value("confirm", false)) << r.dump();
    EXPECT_EQ(fs::file_size(root_ / name), size);
  }
  json done = RunAndWait({{"texts", {"texts/a.txt"}}, {"output", "kwcopy.lst"}, {"confirm", true}});
  EXPECT_TRUE(done.value("ok", false)) << done.dump();
  // Once confirmed, the key-word copy is replaced by a word list.
  EXPECT_EQ(GetJson("/api/list?path=kwcopy.lst")["kind_name"], "word list");
  // A word list is replaced by a word list without a question, but never while the viewer has it open.
  done = RunAndWait({{"texts", {"texts/b.txt"}}, {"output", "clcopy.lst"}, {"confirm", true}});
  EXPECT_TRUE(done.value("ok", false)) << done.dump();
  // kwcopy.lst was opened by the /api/list request above. A run over it is refused even when
  // confirmed, and the answer gives that reason and no confirm flag.
  const json r = Post("/api/run", {{"texts", {"texts/a.txt"}}, {"output", "kwcopy.lst"}, {"confirm", true}}, 409);
  EXPECT_FALSE(r.contains("confirm"));
  EXPECT_NE(r["error"].get<std::string>().find("open in the viewer"), std::string::npos);
  fs::remove(root_ / "kwcopy.lst");
  fs::remove(root_ / "clcopy.lst");
}

TEST_F(ViewerServerTest, ResultsGoIntoNewFoldersInsideOnly) {
  // The missing folders "made/deeper" are created inside, and ".lst" is added to the output name.
  const json done = RunAndWait({{"texts", {"texts/a.txt"}}, {"output", "made/deeper/new"}});
  EXPECT_TRUE(done.value("ok", false)) << done.dump();
  EXPECT_TRUE(fs::exists(root_ / "made/deeper/new.lst"));
  Post("/api/run", {{"texts", {"texts/a.txt"}}, {"output", "up/made/x.lst"}}, 403);
  Post("/api/run", {{"texts", {"texts/a.txt"}}, {"output", "texts/a.txt/x.lst"}}, 403);
  Post("/api/run", {{"texts", {"texts/a.txt"}}, {"output", "made/../../x.lst"}}, 403);
  // A request refused for another reason makes no folder.
  Post("/api/run", {{"texts", {"texts/a.txt"}}, {"output", "never/x.lst"}, {"settings", {{"text.no_such", "1"}}}}, 400);
  Post("/api/run", {{"texts", {"texts/a.txt"}}, {"output", 5}}, 400);
  EXPECT_FALSE(fs::exists(root_ / "never"));
  EXPECT_FALSE(fs::exists(top_ / "made"));
  EXPECT_FALSE(fs::exists(top_ / "x.lst"));
  fs::remove_all(root_ / "made");
}

TEST_F(ViewerServerTest, TheRunFormOffersTextsNotTheProgramsOwnResults) {
  auto r = Get(T("/api/export?path=lists/both.lst&view=freq&format=tsv"));
  ASSERT_TRUE(r);
  Write(root_ / "exported.txt", r->body);
  // The length is given because the bytes contain NULs, which would end the string at the first
  // one. The byte-order mark makes this a UTF-16 text the form must offer.
  Write(root_ / "utf16.txt", std::string("\xFF\xFEh\0i\0\t\0t\0o\0\r\0\n\0b\0y\0e\0\r\0\n\0", 24));
  std::set<std::string> offered;
  const json texts = GetJson("/api/texts")["texts"];
  for (const auto& t : texts) offered.insert(t["path"].get<std::string>());
  for (const char* text : {"texts/a.txt", "corpus/c.txt", "utf16.txt"}) EXPECT_TRUE(offered.count(text)) << text;
  // The program's own results are not offered as texts. That includes the tab-delimited export,
  // even though it is a UTF-16 text with a byte-order mark.
  for (const char* own : {"exported.txt", "corpus/mw_moving_window.txt", "corpus/mw_moving_window.svg",
                          "corpus/mw_moving_window.plotdata", "lists/both.lst", "both.tokens", "both.types"}) {
    EXPECT_FALSE(offered.count(own)) << own;
  }
  fs::remove(root_ / "exported.txt");
  fs::remove(root_ / "utf16.txt");
}

// The rows of a tab-delimited export (UTF-16 LE with a byte-order mark), headings first.
std::vector<std::string> ExportLines(const std::string& body) {
  std::string text;
  // Starts after the 2-byte mark and keeps each low byte. That is only correct for ASCII text in
  // UTF-16 little-endian.
  for (size_t i = 2; i + 1 < body.size(); i += 2) text += body[i];  // the test's words are ASCII
  std::vector<std::string> lines;
  for (size_t s = 0; s < text.size();) {
    // Splits on CRLF. A final line with no CRLF runs to the end, through the std::min on npos, and
    // a trailing CRLF adds no empty line.
    const size_t e = std::min(text.find("\r\n", s), text.size());
    lines.push_back(text.substr(s, e - s));
    s = e + 2;
  }
  return lines;
}

TEST_F(ViewerServerTest, ExportsFollowTheViewShownAndNameNoServerPath) {
  for (const char* desc : {"0", "1"}) {
    auto r = Get(T(std::string("/api/export?path=lists/both.lst&view=alpha&sort=1&desc=") + desc + "&q=*og&format=tsv"));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    const auto lines = ExportLines(r->body);
    // A heading line, then the two words matching "*og": DOG before LOG when ascending, and the
    // reverse when descending.
    ASSERT_EQ(lines.size(), 3u) << r->body.size();
    const size_t dog = desc[0] == '0' ? 1 : 2, log = desc[0] == '0' ? 2 : 1;
    EXPECT_NE(lines[dog].find("\tDOG\t"), std::string::npos) << lines[dog];
    EXPECT_NE(lines[log].find("\tLOG\t"), std::string::npos) << lines[log];
  }
  for (const char* format : {"xml", "tsv"}) {
    auto r = Get(T(std::string("/api/export?path=lists/both.lst&view=stats&format=") + format));
    ASSERT_TRUE(r);
    // Neither the XML nor the tab-delimited statistics may contain the server's own folder path.
    EXPECT_EQ(r->body.find(top_.string()), std::string::npos) << format;
  }
  // A file name that would end the header's quoted name and start markup.
  const std::string hostile = "x\"><img src=x onerror=alert(26)>";
  fs::copy_file(root_ / "lists/both.lst", root_ / (hostile + ".lst"));
  // The request is sent raw, so the Content-Disposition header is read exactly as sent, not as a
  // client decodes it.
  const std::string head = RawAnswer("GET " + T("/api/export?path=" + httplib::detail::encode_query_param(hostile + ".lst") +
                                                "&view=freq&format=tsv") +
                                     " HTTP/1.1\r\nHost: " + Own() + "\r\nConnection: close\r\n\r\n");
  ASSERT_EQ(head.substr(0, 12), "HTTP/1.1 200") << head.substr(0, 200);
  const size_t at = head.find("Content-Disposition: ");
  ASSERT_NE(at, std::string::npos);
  const std::string cd = head.substr(at + 21, head.find("\r\n", at) - at - 21);
  // In the plain name, each of `"><`, the spaces, `=`, `(` and `)` becomes `_`. The full name is
  // sent percent-encoded as UTF-8 under filename*. For example, `x"><img` becomes `x___img`.
  EXPECT_EQ(cd,
            "attachment; filename=\"x___img_src_x_onerror_alert_26___freq.txt\"; "
            "filename*=UTF-8''x%22%3E%3Cimg%20src%3Dx%20onerror%3Dalert%2826%29%3E_freq.txt");
  fs::remove(root_ / (hostile + ".lst"));
}

TEST_F(ViewerServerTest, EveryAnswerForbidsGuessingAndOutsideScripts) {
  struct Case {
    std::string target;
    int status;
  } cases[] = {
      {T("/"), 200},
      {T("/app.js"), 200},
      {T("/api/files"), 200},
      {T("/api/plot?path=corpus/mw_moving_window.plotdata"), 200},
      {T("/api/list?path=..%2Foutside.lst"), 403},
      {"/api/files", 401},
      // Numbers and words a request may not give.
      {T("/api/concord?index=both&q=" + [] {
         // 200 words in one query, more than a concordance request may give.
         std::string q;
         for (int i = 0; i < 200; ++i) q += "the%20";
         return q;
       }()),
       400},
      {T("/api/rows?path=lists/kw.lst&view=keywords&sort=9999"), 400},
      {T("/api/rows?path=lists/both.lst&view=freq&sort=9999"), 400},
      {T("/api/rows?path=lists/both.lst&view=stats&sort=9999"), 400},
      {T("/api/rows?path=corpus/pairs.lst&view=relationships&sort=9999"), 400},
  };
  for (const auto& c : cases) {
    auto r = Get(c.target);
    ASSERT_TRUE(r) << c.target;
    EXPECT_EQ(r->status, c.status) << c.target << ": " << r->body;
    // Exactly one X-Content-Type-Options header with the value nosniff, and one
    // Content-Security-Policy, on every answer including refusals.
    EXPECT_EQ(r->get_header_value_count("X-Content-Type-Options"), 1u) << c.target;
    EXPECT_EQ(r->get_header_value("X-Content-Type-Options"), "nosniff") << c.target;
    EXPECT_EQ(r->get_header_value_count("Content-Security-Policy"), 1u) << c.target;
    EXPECT_NE(r->get_header_value("Content-Security-Policy").find("script-src 'self'"), std::string::npos);
  }
  // One Host only: the own one first and another after is refused.
  const std::string get = "GET /api/files?token=" + std::string(kToken) + " HTTP/1.1\r\n";
  EXPECT_EQ(RawStatus(get + "Host: " + Own() + "\r\nConnection: close\r\n\r\n"), "HTTP/1.1 200 OK");
  // Two Host headers are refused with 400, even when the first names the server itself.
  EXPECT_EQ(RawStatus(get + "Host: " + Own() + "\r\nHost: evil.example\r\nConnection: close\r\n\r\n").substr(0, 12),
            "HTTP/1.1 400");
}

TEST_F(ViewerServerTest, SlowOrHugeRequestsLeaveTheServerAnswering) {
  // Forty connections send their headers a byte at a time and never finish.
  std::vector<int> slow;
  for (int i = 0; i < 40; ++i) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // The header line is never ended, so each of the 40 requests stays open.
    const std::string start = "GET /api/files HTTP/1.1\r\nHost: " + Own() + "\r\nX-Slow: ";
    ::send(s, start.data(), start.size(), MSG_NOSIGNAL);
    slow.push_back(s);
  }
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    while (!stop) {
      // One more byte every half second keeps each connection sending something without ever
      // finishing its headers.
      for (int s : slow) ::send(s, "a", 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The user's own requests are still answered.
  for (int i = 0; i < 3; ++i) {
    httplib::Client c("127.0.0.1", port_);
    c.set_connection_timeout(5, 0);
    c.set_read_timeout(5, 0);
    auto r = c.Get(T("/api/files"));
    // Each of these three requests must be answered within the 5-second timeouts while the slow
    // connections are held.
    ASSERT_TRUE(r) << "no answer while slow connections hold the server";
    EXPECT_EQ(r->status, 200);
  }
  stop = true;
  trickle.join();
  for (int s : slow) ::close(s);
  // A body far larger than any request of the viewer is refused, not kept.
  httplib::Client c("127.0.0.1", port_);
  c.set_read_timeout(30, 0);
  // 4 << 20 bytes is 4 MiB. It must be answered with 413 rather than read into memory.
  auto r = c.Post(T("/api/run"), std::string(4 << 20, 'x'), "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 413);
}

TEST_F(ViewerServerTest, TheTextAroundAHitMarksItAndTheTextsOtherHits) {
  const json c = GetJson("/api/concord?index=both&q=the&limit=100");
  std::map<int, int> per_text;
  for (const auto& t : c["plot"]) per_text[t["text"].get<int>()] = t["hits"].get<int>();
  for (const auto& line : c["lines"]) {
    // Lines are numbered from 1, and /api/around counts hits from 0.
    const size_t n = line["n"].get<size_t>() - 1;
    const json a = GetJson("/api/around?index=both&q=the&n=" + std::to_string(n));
    // Each text is one line of ASCII: the hit's column is its byte position plus one, in the
    // text view as in the line.
    EXPECT_EQ(a["line"], 1);
    // Each text is one line of ASCII, so the hit's column is its byte position plus one.
    EXPECT_EQ(a["column"], line["position"].get<int64_t>() + 1);
    EXPECT_EQ(line["line"], 1);
    EXPECT_EQ(line["column"], a["column"]);
    EXPECT_EQ(a["text_name"], line["text_name"]);
    int hits = 0, others = 0;
    std::string before;
    for (const auto& p : a["pieces"]) {
      const std::string text = p["text"];
      if (p["hit"] == 1) {
        ++hits;
        EXPECT_EQ(text, line["node"]);
        // The text before the hit ends as the line's left side does.
        EXPECT_TRUE(before.ends_with(line["left"].get<std::string>())) << before << " | " << line["left"];
      }
      if (p["hit"] == 2) {
        ++others;
        std::string upper = text;
        for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        EXPECT_EQ(upper, "THE");
      }
      // Pieces are gathered until the hit is reached, so "before" is the text just before it.
      if (hits == 0) before += text;
    }
    EXPECT_EQ(hits, 1);
    // The texts are short: every other hit of the text stands in its stretch.
    EXPECT_EQ(others, per_text[line["text"].get<int>()] - 1) << a.dump();
  }
  // There are 8 hits, numbered 0 to 7, so n=8 finds none.
  GetJson("/api/around?index=both&q=the&n=8", 404);
  GetJson("/api/around?index=..%2Fboth&q=the&n=0", 403);
}

// Reads the whole file as bytes.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The network the viewer draws is the one `orvel network` writes for the same request, and its
// downloads are that program's files, naming the index as requests do (no path of the server's).
TEST_F(ViewerServerTest, NetworkIsTheProgramsOwnAndDownloadsAsItsFiles) {
  const fs::path out = top_ / "net-by-program";
  // The same network made by the command line from the same index, words and limits. Its files are
  // compared with the server's answer and downloads below.
  ASSERT_EQ(std::system((std::string(ORVEL_BINARY) + " network " + (root_ / "corpus/eng").string() +
                         " --words the,keeper --depth 2 --min-joint 2 --max-collocates 6 --statistic \"Log likelihood\" -o " +
                         out.string() + " >/dev/null 2>&1").c_str()), 0);
  json program = json::parse(ReadFile(out.string() + ".json"));
  const std::string query = "/api/network?index=corpus/eng&word=the&word=keeper&depth=2&min_joint=2&max=6&statistic=Log%20likelihood";
  const json net = GetJson(query);
  EXPECT_EQ(net["index"], "corpus/eng");
  EXPECT_EQ(net["statistic"], "Log likelihood");
  EXPECT_EQ(net["not_found"], json::array());
  // The tokens, nodes and edges must equal the program's output.
  EXPECT_EQ(net["tokens"], program["tokens"]);
  EXPECT_EQ(net["nodes"], program["nodes"]);
  EXPECT_EQ(net["edges"], program["edges"]);
  // Two node words (typed in lower case, held in upper case), their collocates at depth 1 and
  // those collocates' own at depth 2; every edge weighed by the statistic asked for.
  ASSERT_GE(net["nodes"].size(), 4u);
  EXPECT_EQ(net["nodes"][0]["word"], "THE");
  EXPECT_EQ(net["nodes"][1]["word"], "KEEPER");
  std::set<int> depths;
  for (const auto& n : net["nodes"]) depths.insert(n["depth"].get<int>());
  EXPECT_EQ(depths, (std::set<int>{0, 1, 2}));
  // Each edge's weight is the value of the statistic that was asked for.
  for (const auto& e : net["edges"]) EXPECT_EQ(e["weight"], e["stats"]["Log likelihood"]) << e.dump();

  auto graphml = Get(T(query + "&download=graphml"));
  ASSERT_TRUE(graphml);
  EXPECT_EQ(graphml->status, 200);
  EXPECT_EQ(graphml->body, ReadFile(out.string() + ".graphml"));
  // The download name joins the index's last path part with the node words: eng-THE-KEEPER.
  EXPECT_NE(graphml->get_header_value("Content-Disposition").find("filename=\"eng-THE-KEEPER.graphml\""), std::string::npos);
  EXPECT_EQ(graphml->get_header_value("Content-Type").rfind("application/graphml+xml", 0), 0u);
  auto file = Get(T(query + "&download=json"));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->status, 200);
  json downloaded = json::parse(file->body);
  EXPECT_EQ(downloaded["index"], "corpus/eng");
  EXPECT_EQ(file->body.find(root_.string()), std::string::npos);
  downloaded.erase("index");
  program.erase("index");
  // The program's file names the index by the path it was given, and the download names it as the
  // request did. Once "index" is removed from both, they must be equal.
  EXPECT_EQ(downloaded, program);

  // A word the index lacks is named; the others still make the network.
  const json partly = GetJson("/api/network?index=corpus/eng&word=zebra&word=the");
  // A word the index lacks is listed in not_found, and the network is made from the rest.
  EXPECT_EQ(partly["not_found"], json::array({"zebra"}));
  EXPECT_EQ(partly["nodes"][0]["word"], "THE");
}

// The stop list the served settings name acts as `orvel network --stop-list` does; one that
// cannot be read is told with the network.
TEST_F(ViewerServerTest, NetworkFollowsTheServedStopList) {
  Write(top_ / "stop.txt", "to\nkeeper\n");
  const fs::path out = top_ / "net-stopped";
  ASSERT_EQ(std::system((std::string(ORVEL_BINARY) + " network " + (root_ / "corpus/eng").string() +
                         " --words the --depth 2 --min-joint 2 --stop-list " + (top_ / "stop.txt").string() + " -o " +
                         out.string() + " >/dev/null 2>&1").c_str()), 0);
  const json program = json::parse(ReadFile(out.string() + ".json"));
  for (const auto& [stop_file, warned] : {std::pair{top_ / "stop.txt", false}, std::pair{top_ / "missing.txt", true}}) {
    SettingsStore store;
    // A separate server with its own settings. The stop list is named in the server's settings,
    // not in the request.
    store.Set("store.stop_list_file", stop_file.string());
    ServerOptions o;
    o.folder = root_;
    o.token = kToken;
    ViewerServer other(o, store);
    const int port = other.Bind();
    std::thread listening([&] { other.Listen(); });
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(30, 0);
    auto r = c.Get(T("/api/network?index=corpus/eng&word=the&depth=2&min_joint=2"));
    // The server is stopped and its thread joined before any ASSERT. An ASSERT returns from the
    // test, and a thread left joinable would end the process when destroyed.
    other.Stop();
    listening.join();
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    const json net = json::parse(r->body);
    if (warned) {
      ASSERT_EQ(net["warnings"].size(), 1u) << net.dump();
      EXPECT_NE(net["warnings"][0].get<std::string>().find("missing.txt"), std::string::npos) << net.dump();
      // The list that cannot be read is named in one warning, and the network differs from the one
      // made with the stop list.
      EXPECT_NE(net["edges"], program["edges"]);
    } else {
      EXPECT_EQ(net["warnings"], json::array());
      EXPECT_EQ(net["nodes"], program["nodes"]);
      EXPECT_EQ(net["edges"], program["edges"]);
    }
  }
}

TEST_F(ViewerServerTest, NetworkRequestsOutOfBoundsAreRefusedInOneSentence) {
  struct Case {
    std::string target;
    int status;
  } cases[] = {
      {"index=corpus/none&word=the", 404},        {"index=nowhere/eng&word=the", 403},
      {"word=the", 400},                          {"index=corpus/eng", 400},
      {"index=corpus/eng&word=", 400},            {"index=corpus/eng&word=zebra&word=gnu", 404},
      {"index=corpus/eng&word=the&depth=0", 400}, {"index=corpus/eng&word=the&depth=4", 400},
      {"index=corpus/eng&word=the&depth=-1", 400}, {"index=corpus/eng&word=the&depth=two", 400},
      {"index=corpus/eng&word=the&statistic=Bogus", 400}, {"index=corpus/eng&word=the&max=0", 400},
      {"index=corpus/eng&word=the&max=21", 400},  {"index=corpus/eng&word=the&word=a&depth=3&max=20", 400},  {"index=corpus/eng&word=the&span=26", 400},
      {"index=corpus/eng&word=the&min_joint=3000000000", 400},
      {"index=corpus/eng&word=the&download=pdf", 400},
  };
  for (const auto& c : cases) {
    auto r = Get(T("/api/network?" + c.target));
    ASSERT_TRUE(r) << c.target;
    EXPECT_EQ(r->status, c.status) << c.target << ": " << r->body;
    const std::string message = json::parse(r->body).value("error", "");
    EXPECT_FALSE(message.empty()) << c.target;
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
  }
  // The words are named when none is found; the bounds when out of them.
  EXPECT_NE(GetJson("/api/network?index=corpus/eng&word=zebra", 404)["error"].get<std::string>().find("zebra"), std::string::npos);
  EXPECT_NE(GetJson("/api/network?index=corpus/eng&word=the&depth=9", 400)["error"].get<std::string>().find("1 to 3"),
            std::string::npos);
}

TEST(ServeCommand, StopsWithStatus130OnCtrlCAndSigterm) {
  const fs::path folder = fs::temp_directory_path() / ("orvel-serve-stop-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  for (const int sig : {SIGINT, SIGTERM}) {
    // Serving once the address is printed: then the signal.
    test::RunOptions o;
    bool sent = false;
    // Called while the program runs, with its output so far. The signal is sent once, after the
    // server prints its address.
    o.watch = [&](pid_t pid, const test::ProgramResult& so_far) {
      if (!sent && so_far.out.find("http://") != std::string::npos) {
        ::kill(pid, sig);
        sent = true;
      }
    };
    // --port 0 leaves the choice of port to the server. The address it prints is what the watch
    // looks for.
    const auto r = test::TestRunner().Run("serve " + test::ShellQuoted(folder.string()) + " --port 0", o);
    EXPECT_TRUE(sent) << r.err;
    // The program must exit by itself with status 130 rather than be ended by the signal.
    ASSERT_EQ(r.signal, 0) << "signal " << sig;
    EXPECT_EQ(r.status, 130) << "signal " << sig << "\n" << r.err;
  }
  fs::remove_all(folder);
}

}  // namespace orvel::viewer


namespace orvel::viewer {
namespace {

TEST_F(ViewerServerTest, EditsAWordListAndSavesItSafelyInside) {
  // An edit works on a copy, so lists/both.lst stays as the other tests expect it.
  fs::copy_file(root_ / "lists/both.lst", root_ / "lists/edit.lst", fs::copy_options::overwrite_existing);
  auto bytes = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // Each row of a word view names its word as the list holds it.
  const json rows = GetJson("/api/rows?path=lists/edit.lst&view=freq");
  // Each row comes with the word it holds, as the list stores it, in the parallel "words" array.
  ASSERT_EQ(rows["words"].size(), rows["rows"].size());
  EXPECT_EQ(rows["words"][0], "THE");
  const size_t entries = rows["entries"].get<size_t>();

  // The edits run in order: delete two rows, merge, then sort by frequency descending. The result
  // is saved over the same list.
  const json done = Post("/api/edit", {{"path", "lists/edit.lst"},
                                      {"actions", {{{"op", "delete"}, {"words", {"THE", "A"}}},
                                                   {{"op", "merge"}},
                                                   {{"op", "sort"}, {"keys", "-freq"}}}}});
  EXPECT_EQ(done["path"], "lists/edit.lst");
  EXPECT_EQ(done["entries"], entries - 2);
  EXPECT_NE(done["summary"].get<std::string>().find("2 entries deleted"), std::string::npos) << done.dump();
  const json after = GetJson("/api/rows?path=lists/edit.lst&view=alpha&limit=1000");
  EXPECT_EQ(after["entries"], entries - 2);
  for (const auto& w : after["words"]) EXPECT_TRUE(w != "THE" && w != "A") << after.dump();
  const json notes = GetJson("/api/list?path=lists/edit.lst")["notes"];
  EXPECT_NE(notes.dump().find("Edited ("), std::string::npos) << notes.dump();

  // Saved under another name: the list edited stays as it was.
  const std::string before = bytes(root_ / "lists/edit.lst");
  const json kept = Post("/api/edit", {{"path", "lists/edit.lst"},
                                      {"output", "lists/cats"},
                                      {"actions", {{{"op", "keep"}, {"words", {"CAT", "DOG"}}}}}});
  EXPECT_EQ(kept["path"], "lists/cats.lst");
  EXPECT_EQ(kept["entries"], 2);
  EXPECT_EQ(bytes(root_ / "lists/edit.lst"), before);

  // Refusals: nothing is saved, and the answer says why.
  const struct {
    json body;
    int status;
    std::string says;
  } cases[] = {
      {{{"path", "lists/edit.lst"}, {"actions", {{{"op", "delete"}, {"words", {"MOUSE"}}}}}}, 400, "no entry \"MOUSE\""},
      {{{"path", "lists/edit.lst"}, {"actions", {{{"op", "delete"}}}}}, 400, "choose the rows"},
      {{{"path", "lists/edit.lst"}, {"actions", {{{"op", "shred"}}}}}, 400, "no edit \"shred\""},
      {{{"path", "lists/edit.lst"}, {"actions", {{{"op", "sort"}, {"keys", "colour"}}}}}, 400, "cannot be sorted"},
      {{{"path", "lists/edit.lst"}, {"actions", json::array()}}, 400, "choose at least one edit"},
      {{{"path", "lists/edit.lst"}, {"output", "lists/cats.lst"}, {"actions", {{{"op", "merge"}}}}}, 409, "exists"},
      {{{"path", "lists/edit.lst"}, {"output", "../x.lst"}, {"actions", {{{"op", "merge"}}}}}, 403, "not a name inside"},
      {{{"path", "lists/edit.lst"}, {"output", "texts/x.txt"}, {"actions", {{{"op", "merge"}}}}}, 400, "end in .lst"},
      {{{"path", "../outside.lst"}, {"actions", {{{"op", "merge"}}}}}, 403, "inside the served folder"},
      {{{"path", "link.lst"}, {"actions", {{{"op", "merge"}}}}}, 403, "inside the served folder"},
      {{{"path", "corpus/pairs.lst"}, {"actions", {{{"op", "merge"}}}}}, 422, "only word lists are edited"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.dump());
    const json r = Post("/api/edit", c.body, c.status);
    EXPECT_NE(r["error"].get<std::string>().find(c.says), std::string::npos) << r.dump();
    // Messages name files as the folder does, never by the server's own paths.
    EXPECT_EQ(r["error"].get<std::string>().find(root_.string()), std::string::npos) << r.dump();
  }
  EXPECT_EQ(bytes(root_ / "lists/edit.lst"), before);
  EXPECT_FALSE(fs::exists(root_ / "texts/x.txt"));
}

}  // namespace
}  // namespace orvel::viewer
