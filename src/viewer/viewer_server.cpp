/*
 * Serves the viewer's embedded pages and a JSON API over HTTP with cpp-httplib, mapping each route
 * onto a ViewerData call. Every request first passes a pre-routing check: exactly one Host header
 * naming this server's address and port, and the server's token. Handlers run inside Guard, which
 * turns thrown RequestError, SettingError, JSON and other exceptions into a status and an
 * {"error": ...} body. Word-list runs started from the browser are RunJob objects kept in a
 * numbered map under job_mutex; later requests read their events, list them or cancel them by
 * number. The constructor sets headers, limits and routes; Bind must come before Listen, because
 * Bind stores the port that HostAllowed and Url use.
 */
#include "viewer/viewer_server.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <fstream>
#include <map>

#include <fmt/format.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "platform/errors.h"
#include "viewer/confine.h"
#include "viewer/pages.h"
#include "viewer/run_job.h"
#include "viewer/viewer_data.h"

namespace orvel::viewer {

namespace fs = std::filesystem;
using nlohmann::json;

// Reads 16 bytes from /dev/urandom and throws Error when the read fails; used only when the
// options give no token.
std::string NewToken() {
  std::array<unsigned char, 16> bytes{};
  std::ifstream in("/dev/urandom", std::ios::binary);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), bytes.size())) throw Error("/dev/urandom: cannot read a token");
  std::string out;
  // Each byte becomes two lowercase hex digits (0x0a gives "0a"), so a token is always 32
  // characters.
  for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

namespace {

constexpr size_t kThreads = 96;
constexpr time_t kReadSeconds = 2;
// A response, including an event stream's chunk, may take this long to write before the connection
// is dropped.
constexpr time_t kWriteSeconds = 30;
constexpr size_t kRequestsPerConnection = 20;
constexpr size_t kMaxBody = 1 << 20;  // a run's request names texts and a few settings

// Compares in time independent of where the texts differ.
bool SameToken(const std::string& a, const std::string& b) {
  // Unequal lengths return at once, so only the comparison of equal-length strings takes the same
  // time wherever they differ.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Each differing byte pair leaves a nonzero bit in diff, and no early exit depends on where that
  // happens.
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

void SendJson(httplib::Response& res, const json& j, int status = 200) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  // Compact output; with error_handler_t::replace, invalid UTF-8 in a string (a file name, say) is
  // written as U+FFFD instead of making dump throw.
  res.set_content(j.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

void SendError(httplib::Response& res, int status, const std::string& message, bool confirm = false) {
  json body = {{"error", message}};
  // The key is present only when true; the page then asks the user and sends the request again.
  if (confirm) body["confirm"] = true;
  SendJson(res, body, status);
}

std::string Param(const httplib::Request& req, const char* name, const std::string& fallback = {}) {
  // A missing parameter gives the fallback; one given empty gives the empty string.
  return req.has_param(name) ? req.get_param_value(name) : fallback;
}

size_t NumberParam(const httplib::Request& req, const char* name, size_t fallback) {
  if (!req.has_param(name)) return fallback;
  try {
    // Both invalid_argument and out_of_range from stoull land here, so "offset=abc" answers 400
    // "offset must be a whole number".
    return static_cast<size_t>(std::stoull(req.get_param_value(name)));
  } catch (const std::exception&) {
    throw RequestError{400, std::string(name) + " must be a whole number"};
  }
}

// An attachment's name for Content-Disposition: a plain ASCII name for old clients and the true
// name percent-encoded as UTF-8 (filename*), so no byte of a file name can end the header value.
std::string ContentDisposition(const std::string& name) {
  std::string ascii, encoded;
  for (unsigned char ch : name) {
    // The ch < 0x80 test keeps bytes that a non-C locale might count as letters out of the plain
    // name. Example: "données.tsv" (é is the bytes C3 A9) gives ascii "donn__es.tsv" and encoded
    // "donn%C3%A9es.tsv".
    const bool plain = std::isalnum(ch) != 0 || ch == '.' || ch == '-' || ch == '_';
    ascii += plain && ch < 0x80 ? static_cast<char>(ch) : '_';
    if (plain && ch < 0x80) encoded += static_cast<char>(ch);
    else encoded += fmt::format("%{:02X}", ch);
  }
  return "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + encoded;
}

// The sort, sense and search of a list view as a request gives them.
RowsQuery RowsQueryOf(const httplib::Request& req);

const char* MediaType(std::string_view name) {
  // Chosen by suffix alone; the page route only admits .html, .css and .js names, and "/" serves
  // index.html.
  if (name.ends_with(".html")) return "text/html; charset=utf-8";
  if (name.ends_with(".css")) return "text/css; charset=utf-8";
  if (name.ends_with(".js")) return "text/javascript; charset=utf-8";
  if (name.ends_with(".svg")) return "image/svg+xml";
  return "application/octet-stream";
}

RowsQuery RowsQueryOf(const httplib::Request& req) {
  RowsQuery q;
  q.view = Param(req, "view", "freq");
  // Clamped to 2^20 before the cast so it cannot overflow int: sort=99999999 becomes 1048576.
  // Without "sort" the value is -1, the view's own order.
  q.sort_column = req.has_param("sort") ? static_cast<int>(std::min<size_t>(NumberParam(req, "sort", 0), 1u << 20)) : -1;
  // Only "1" means descending; any other value means ascending.
  q.descending = Param(req, "desc") == "1";
  q.search = Param(req, "q");
  q.cells = Param(req, "cells");
  q.offset = NumberParam(req, "offset", 0);
  q.limit = NumberParam(req, "limit", 200);
  return q;
}

ConcordQuery ConcordQueryOf(const httplib::Request& req) {
  ConcordQuery q;
  q.query = Param(req, "q");
  const std::string sort = Param(req, "sort");
  // Splits on commas; a missing comma gives npos, which is clamped to the end. "L1,R2" gives
  // {"L1","R2"}, "" gives no keys, ",L1" gives {"","L1"}, and a trailing comma adds nothing.
  for (size_t s = 0; s < sort.size();) {
    const size_t e = std::min(sort.find(',', s), sort.size());
    q.sort.push_back(sort.substr(s, e - s));
    s = e + 1;
  }
  q.offset = NumberParam(req, "offset", 0);
  q.limit = NumberParam(req, "limit", 100);
  q.width = NumberParam(req, "width", 60);
  q.lemmas = Param(req, "lemmas") == "1";
  q.regex = Param(req, "regex") == "1";
  q.case_sensitive = Param(req, "case") == "1";
  return q;
}

NetworkQuery NetworkQueryOf(const httplib::Request& req) {
  NetworkQuery q;
  // Each "word" parameter is one node word; empty values are dropped, so "word=&word=x" asks only
  // for x.
  for (size_t i = 0; i < req.get_param_value_count("word"); ++i) {
    std::string w = req.get_param_value("word", i);
    if (!w.empty()) q.words.push_back(std::move(w));
  }
  // Taken as given here; ViewerData::Network answers 400 for a depth, collocate count or word
  // count beyond its bounds.
  q.depth = static_cast<int64_t>(NumberParam(req, "depth", 1));
  q.statistic = Param(req, "statistic", "MI");
  q.max_collocates = static_cast<int64_t>(NumberParam(req, "max", 10));
  q.span = static_cast<int64_t>(NumberParam(req, "span", 0));
  q.min_joint = static_cast<int64_t>(NumberParam(req, "min_joint", 0));
  return q;
}

}  // namespace

struct ViewerServer::Impl {
  ServerOptions options;
  ViewerData data;
  httplib::Server server;
  std::string token;
  // Stays 0 until Bind stores the bound port.
  int port = 0;
  // Runs started from the browser, by number. Each has its own run context, so several go at
  // once, lists are read while they go, and a stop reaches only the run it names.
  std::mutex job_mutex;
  // Ordered by number, so begin() is the oldest run, and ForgetFinishedJobs drops the oldest
  // finished runs first.
  std::map<size_t, std::shared_ptr<RunJob>> jobs;
  // Numbers start at 1 and are never reused; a request's job 0 means the newest.
  size_t last_job = 0;
  static constexpr size_t kMostRunning = 4;  // more would only share the same cores
  static constexpr size_t kFinishedKept = 16;

  Impl(const ServerOptions& o, const SettingsStore& store)
      : options(o), data(o.folder, store), token(o.token.empty() ? NewToken() : o.token) {}

  // Host headers that name this server: DNS rebinding sends another name and is refused.
  bool HostAllowed(const std::string& host) const {
    const std::string p = ":" + std::to_string(port);
    if (host == options.host + p) return true;
    if (options.host == "127.0.0.1" || options.host == "localhost") {
      return host == "127.0.0.1" + p || host == "localhost" + p;
    }
    return false;
  }

  // Runs a handler, turning what it throws into a status and a message.
  template <typename F>
  void Guard(httplib::Response& res, F&& f) {
    // json::exception derives from std::exception, so its catch must come before the last one or a
    // wrongly typed value would answer 500 instead of 400.
    try {
      f();
    } catch (const RequestError& e) {
      SendError(res, e.status, e.message, e.confirm);
    } catch (const SettingError& e) {
      SendError(res, 400, e.what());
    } catch (const json::exception&) {
      // A request's JSON with a value of the wrong type ("output": 5) is the request's fault.
      SendError(res, 400, "the request's values are not of the kinds expected");
    } catch (const std::exception& e) {
      SendError(res, 500, e.what());
    }
  }

  void ServePage(const std::string& name, httplib::Response& res) {
    const EmbeddedPage* page = FindPage(name);
    // FindPage gives null for a name with no embedded page.
    if (page == nullptr) return SendError(res, 404, "no such page");
    std::string body(page->bytes);
    // The token goes into the page's own links, so the browser sends it with each request.
    for (size_t at = body.find("__TOKEN__"); at != std::string::npos; at = body.find("__TOKEN__", at)) {
      body.replace(at, 9, token);
      at += token.size();
    }
    // The page carries the token, so it must not be cached.
    res.set_header("Cache-Control", "no-store");
    res.set_content(body, MediaType(name));
  }

  void StartRun(const httplib::Request& req, httplib::Response& res) {
    json body;
    try {
      body = json::parse(req.body);
    } catch (const json::exception&) {
      throw RequestError{400, "the request is not JSON"};
    }
    // "texts" must be a non-empty array of strings; anything else answers 400 before any path is
    // looked at.
    if (!body.contains("texts") || !body["texts"].is_array() || body["texts"].empty()) {
      throw RequestError{400, "choose at least one text"};
    }
    std::vector<std::string> chosen;
    for (const auto& t : body["texts"]) {
      if (!t.is_string()) throw RequestError{400, "texts are given by their paths"};
      chosen.push_back(t.get<std::string>());
    }
    // Throws 403 for a path leaving the folder; an empty result means the chosen folders hold no
    // texts a run reads.
    std::vector<fs::path> texts = data.ConfinedTexts(chosen);
    if (texts.empty()) throw RequestError{400, "the folders chosen hold no texts"};
    // Only the settings a word list is commonly made with; none names a file or a program.
    SettingsStore store = data.Settings();
    static const char* const kAllowed[] = {"wordlist.case_sensitive", "wordlist.min_frequency",
                                           "wordlist.max_frequency",  "wordlist.min_word_length",
                                           "wordlist.max_word_length", "wordlist.min_texts",
                                           "text.numbers_included"};
    if (body.contains("settings")) {
      if (!body["settings"].is_object()) throw RequestError{400, "settings are given as an object"};
      for (const auto& [key, value] : body["settings"].items()) {
        // A key outside kAllowed fails the whole request with 400. The keys set before it are on
        // the local store only, and no run starts with it.
        if (std::find(std::begin(kAllowed), std::end(kAllowed), key) == std::end(kAllowed)) {
          throw RequestError{400, "the setting \"" + key + "\" cannot be changed from the viewer"};
        }
        // A non-string value is passed as its JSON text (5 gives "5", true gives "true"); a value
        // Set rejects throws SettingError, which Guard answers with 400.
        store.Set(key, value.is_string() ? value.get<std::string>() : value.dump());
      }
    }
    // Only a non-empty string changes the language; any other value is ignored.
    if (body.contains("language") && body["language"].is_string() && !body["language"].get<std::string>().empty()) {
      store.SetLanguage(body["language"].get<std::string>());
    }
    {
      // An early check, made before ResultPath can create folders. It is repeated under the lock
      // below, because another run may start in between.
      std::lock_guard lock(job_mutex);
      if (RunningJobs() >= kMostRunning) {
        throw RequestError{409, fmt::format("{} word lists are being made already; wait for one to finish",
                                            kMostRunning)};
      }
    }
    // The result's name last: its missing folders are made only for a request that is sound.
    std::string name = body.value("output", std::string());
    if (name.empty()) throw RequestError{400, "name the word list to make"};
    // "freq" becomes "freq.lst"; "freq.txt" keeps its extension and is refused below.
    if (!fs::path(name).has_extension()) name += ".lst";
    if (fs::path(name).extension() != ".lst") throw RequestError{400, "the word list's name must end in .lst"};
    // Only the JSON literal true counts as consent.
    const bool confirmed = body.contains("confirm") && body["confirm"] == true;
    // Throws 403 outside the folder and creates the result's missing folders.
    const fs::path out = data.ResultPath(name);
    std::error_code ec;
    // An error while checking counts as not existing (ec is set and false is returned).
    if (fs::exists(out, ec)) {
      for (const auto& t : texts) {
        // fs::equivalent compares the files themselves, so a link to a chosen text, or another
        // spelling of its path, is caught too.
        if (fs::equivalent(out, t, ec)) throw RequestError{409, name + " is one of the texts; choose another name"};
      }
      if (data.IsOpen(out)) throw RequestError{409, name + " is open in the viewer; choose another name"};
      std::string kind;
      try {
        // ListKind's 422 for an unreadable file becomes a 409 here, asking for another name.
        kind = data.ListKind(out);
      } catch (const RequestError&) {
        throw RequestError{409, name + " exists and is not a list file; choose another name"};
      }
      // A list of another kind goes only when the user has said so.
      if (kind != "word list" && !confirmed) {
        throw RequestError{409, name + " holds a list of another kind (" + kind + "); replace it with a word list?", true};
      }
    }
    // Held to the end: counting runs, checking for a duplicate output and inserting happen under
    // one lock, so two requests cannot both pass.
    std::lock_guard lock(job_mutex);
    if (RunningJobs() >= kMostRunning) {
      throw RequestError{409, fmt::format("{} word lists are being made already; wait for one to finish", kMostRunning)};
    }
    for (const auto& [n, j] : jobs) {
      // Only an unfinished run writing to the same path blocks; a finished one with that output is
      // allowed.
      if (!j->Finished() && j->Output() == out) throw RequestError{409, name + " is being made already"};
    }
    // Trimmed before the new run is added; running jobs are never removed.
    ForgetFinishedJobs();
    // Drops any cached document of the output, since the run will replace the file.
    data.Forget(out);
    const size_t number = ++last_job;
    // The map's shared_ptr keeps the run alive until ForgetFinishedJobs or the destructor removes
    // it.
    jobs.emplace(number, std::make_shared<RunJob>(std::move(texts), out, store));
    SendJson(res, {{"started", true}, {"job", number}, {"output", RelativeName(data.Root(), out)}});
  }

  // Under job_mutex.
  size_t RunningJobs() const {
    return static_cast<size_t>(std::count_if(jobs.begin(), jobs.end(), [](const auto& j) { return !j.second->Finished(); }));
  }
  // Under job_mutex: the oldest finished runs go once more than kFinishedKept are kept.
  void ForgetFinishedJobs() {
    // Example: with 18 finished and 2 running, the two oldest finished runs are erased and 16
    // remain.
    size_t finished = jobs.size() - RunningJobs();
    for (auto it = jobs.begin(); it != jobs.end() && finished > kFinishedKept;) {
      if (it->second->Finished()) {
        it = jobs.erase(it);
        --finished;
      } else {
        ++it;
      }
    }
  }

  // The run a request names by "job" (without one: the newest run); none is a 404.
  std::shared_ptr<RunJob> RequestedJob(const httplib::Request& req) {
    // Before any run last_job is 0, so find(0) fails and the answer is 404 "no word list is being
    // made".
    const size_t number = NumberParam(req, "job", 0);
    std::lock_guard lock(job_mutex);
    const auto it = number == 0 ? jobs.find(last_job) : jobs.find(number);
    if (it == jobs.end()) {
      throw RequestError{404, number == 0 ? "no word list is being made" : fmt::format("there is no run {}", number)};
    }
    // A shared_ptr, so the run outlives its erasure from the map while the request still uses it.
    return it->second;
  }

  void Runs(httplib::Response& res) {
    json list = json::array();
    std::lock_guard lock(job_mutex);
    for (const auto& [n, j] : jobs) {
      // Taken under the lock, so the list is a consistent snapshot.
      list.push_back({{"job", n}, {"output", RelativeName(data.Root(), j->Output())}, {"finished", j->Finished()}});
    }
    SendJson(res, {{"runs", list}});
  }

  void Events(const httplib::Request& req, httplib::Response& res) {
    std::shared_ptr<RunJob> j = RequestedJob(req);
    res.set_header("Cache-Control", "no-store");
    // Shared across calls to the provider, which cpp-httplib repeats; it counts the events already
    // sent, so each call asks only for newer ones.
    auto sent = std::make_shared<size_t>(0);
    res.set_chunked_content_provider("text/event-stream", [j, sent](size_t, httplib::DataSink& sink) {
      std::vector<std::string> events;
      // Waits up to 500 ms for events after *sent; the result says whether more can follow.
      const bool more = j->Events(*sent, events, std::chrono::milliseconds(500));
      std::string chunk;
      // Server-sent events format: each event is a "data:" line ended by a blank line.
      for (const auto& e : events) chunk += "data: " + e + "\n\n";
      if (chunk.empty()) chunk = ": waiting\n\n";  // keeps the connection; finds a closed one
      *sent += events.size();
      // A failed write means the client has gone; returning false ends the stream.
      if (!sink.write(chunk.data(), chunk.size())) return false;
      // After the run's last events the stream is closed normally.
      if (!more) sink.done();
      return true;
    });
  }

  void Routes() {
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      // Zero Host headers or several are refused before the address check.
      if (req.get_header_value_count("Host") != 1) {
        SendError(res, 400, "a request names one Host");
        return httplib::Server::HandlerResponse::Handled;
      }
      if (!HostAllowed(req.get_header_value("Host"))) {
        SendError(res, 403, "this server answers only requests for its own address");
        return httplib::Server::HandlerResponse::Handled;
      }
      // A "token" parameter takes precedence over the header. The server's token is never empty,
      // so a request with neither is refused.
      std::string given = req.has_param("token") ? req.get_param_value("token") : req.get_header_value("X-Orvel-Token");
      if (!SameToken(given, token)) {
        SendError(res, 401, "the request lacks the token printed when the server started");
        return httplib::Server::HandlerResponse::Handled;
      }
      // Unhandled passes the request on to the routes below.
      return httplib::Server::HandlerResponse::Unhandled;
    });
    server.Get("/", [this](const httplib::Request&, httplib::Response& res) { ServePage("index.html", res); });
    // The pattern admits only lowercase letters, digits, "_" and "-" before the suffix, so no
    // slash or ".." reaches FindPage.
    server.Get(R"(/([a-z0-9_-]+\.(html|css|js)))", [this](const httplib::Request& req, httplib::Response& res) {
      ServePage(req.matches[1], res);
    });
    server.Get("/api/files", [this](const httplib::Request&, httplib::Response& res) {
      Guard(res, [&] { SendJson(res, data.Files()); });
    });
    server.Get("/api/texts", [this](const httplib::Request&, httplib::Response& res) {
      Guard(res, [&] { SendJson(res, data.Texts()); });
    });
    server.Get("/api/list", [this](const httplib::Request& req, httplib::Response& res) {
      Guard(res, [&] { SendJson(res, data.List(Param(req, "path"))); });
    });
    server.Get("/api/rows", [this](const httplib::Request& req, httplib::Response& res) {
      Guard(res, [&] {
        SendJson(res, data.Rows(Param(req, "path"), RowsQueryOf(req)));
      });
    });
    server.Post("/api/edit", [this](const httplib::Request& req, httplib::Response& res) {
      Guard(res, [&] {
        json body;
        try {
          body = json::parse(req.body);
        } catch (const json::exception&) {
          throw RequestError{400, "the request is not JSON"};
        }
        if (!body.is_object() || !body.contains("path") || !body["path"].is_string()) {
          throw RequestError{400, "name the list to edit"};
        }
        // Edit receives the whole body, "path" included.
        SendJson(res, data.Edit(body["path"].get<std::string>(), body));
      });
    });
    server.Get("/api/stats", [this](const httplib::Request& req, httplib::Response& res) {
      Guard(res, [&] { SendJson(res, data.Statistics(Param(req, "path"))); });
    });
    server.Get("/api/export", [this](const httplib::Request& req, httplib::Response& res) {
      Guard(res, [&] {
        // Without "format" the export is tsv; the file name goes through ContentDisposition.
        auto d = data.Export(Param(req, "path"), RowsQueryOf(req), Param(req, "format", "tsv"));
        res.set_header("Content-Disposition", ContentDisposition(d.filename));
        res.set_content(d.bytes, d.media_type.c_str());
      });
    });
    server.Get("/api/concord", [this](const httplib::Request& req, httplib::Response& res) {
      Guard(res, [&] {
        SendJson(res, data.Concordance(Param(req, "index"), ConcordQueryOf(req)));
      });
    });
    server.Get("/api/around", [this](const httplib::Request& req, httplib::Response& res) {
      // Without "n" the first hit, 0, is shown.
      Guard(res, [&] { SendJson(res, data.Around(Param(req, "index"), ConcordQueryOf(req), NumberParam(req, "n", 0))); });
    });
    server.Get("/api/network", [this](const httplib::Request& req, httplib::Response& res) {
      Guard(res, [&] {
        const NetworkQuery q = NetworkQueryOf(req);
        // Without "download" the network is drawn as JSON; with it, the parameter's value
        // ("graphml" or "json") names the file format.
        if (!req.has_param("download")) return SendJson(res, data.Network(Param(req, "index"), q));
        auto d = data.NetworkFile(Param(req, "index"), q, Param(req, "download"));
        res.set_header("Cache-Control", "no-store");
        res.set_header("Content-Disposition", ContentDisposition(d.filename));
        res.set_content(d.bytes, d.media_type.c_str());
      });
    });
    server.Get("/api/plot", [this](const httplib::Request& req, httplib::Response& res) {
      Guard(res, [&] {
        res.set_header("Cache-Control", "no-store");
        // Sent as an SVG image; the default Content-Security-Policy headers apply to it too.
        res.set_content(data.PlotSvg(Param(req, "path")), "image/svg+xml");
      });
    });
    server.Get("/api/plotdata", [this](const httplib::Request& req, httplib::Response& res) {
      Guard(res, [&] { SendJson(res, data.PlotData(Param(req, "path"))); });
    });
    server.Post("/api/run", [this](const httplib::Request& req, httplib::Response& res) {
      Guard(res, [&] { StartRun(req, res); });
    });
    server.Get("/api/run/events", [this](const httplib::Request& req, httplib::Response& res) {
      Guard(res, [&] { Events(req, res); });
    });
    server.Get("/api/runs", [this](const httplib::Request&, httplib::Response& res) {
      Guard(res, [&] { Runs(res); });
    });
    server.Post("/api/run/cancel", [this](const httplib::Request& req, httplib::Response& res) {
      Guard(res, [&] {
        // Nothing started yet: nothing to stop, and no harm in asking.
        {
          std::lock_guard lock(job_mutex);
          // With no "job" and no runs yet the answer is a plain false; a named run that does not
          // exist still answers 404 below.
          if (!req.has_param("job") && jobs.empty()) return SendJson(res, {{"cancelled", false}});
        }
        const std::shared_ptr<RunJob> j = RequestedJob(req);
        // A finished run is not cancelled; the answer says whether one was running.
        const bool running = !j->Finished();
        if (running) j->Cancel();
        SendJson(res, {{"cancelled", running}});
      });
    });
  }
};

ViewerServer::ViewerServer(const ServerOptions& options, const SettingsStore& store)
    : impl_(std::make_unique<Impl>(options, store)) {
  // Every answer tells the browser not to guess types, to run only the viewer's own script and
  // to send no address on.
  impl_->server.set_default_headers({
      {"X-Content-Type-Options", "nosniff"},
      {"Content-Security-Policy",
       "default-src 'self'; img-src 'self' data:; style-src 'self'; script-src 'self'; connect-src 'self'; "
       "object-src 'none'; base-uri 'none'; frame-ancestors 'none'; form-action 'self'"},
      {"Referrer-Policy", "no-referrer"},
  });
  // A connection that sends slowly or too much holds one thread for a bounded time and memory:
  // each read waits at most kReadSeconds, a body is at most kMaxBody bytes, a connection
  // answers a few requests and closes when idle; the pool is large enough that dozens of slow
  // connections leave threads for the user's own requests.
  impl_->server.new_task_queue = [] { return new httplib::ThreadPool(kThreads); };
  // These limits bound how long one connection can hold a pool thread.
  impl_->server.set_read_timeout(kReadSeconds, 0);
  impl_->server.set_write_timeout(kWriteSeconds, 0);
  // An idle keep-alive connection closes after 2 seconds.
  impl_->server.set_keep_alive_timeout(2);
  impl_->server.set_keep_alive_max_count(kRequestsPerConnection);
  impl_->server.set_payload_max_length(kMaxBody);
  impl_->Routes();
}

ViewerServer::~ViewerServer() {
  // Stops the listening loop first, so no request starts a run while the jobs are cleared.
  Stop();
  std::lock_guard lock(impl_->job_mutex);
  impl_->jobs.clear();  // each run is asked to stop and waited for
}

int ViewerServer::Bind() {
  // With port 0 the system picks a free port, which bind_to_any_port returns (negative on
  // failure); otherwise bind_to_port's result becomes the port or -1.
  const int port = impl_->options.port == 0 ? impl_->server.bind_to_any_port(impl_->options.host)
                                            : (impl_->server.bind_to_port(impl_->options.host, impl_->options.port)
                                                   ? impl_->options.port
                                                   : -1);
  if (port <= 0) {
    throw Error(fmt::format("{}:{}: cannot listen there (the port is taken or the address is not this machine's)",
                            impl_->options.host, impl_->options.port));
  }
  // Stored for HostAllowed and Url, so Bind must run before Listen accepts requests.
  impl_->port = port;
  return port;
}

// Blocks serving requests until Stop.
void ViewerServer::Listen() { impl_->server.listen_after_bind(); }
void ViewerServer::Stop() { impl_->server.stop(); }
int ViewerServer::Port() const { return impl_->port; }
const std::string& ViewerServer::Token() const { return impl_->token; }

std::string ViewerServer::Url() const {
  // The address printed for the user, with the token, so the first page load passes the token
  // check.
  return fmt::format("http://{}:{}/?token={}", impl_->options.host, impl_->port, impl_->token);
}

}  // namespace orvel::viewer
