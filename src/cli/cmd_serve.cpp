// orvel serve [FOLDER]: the local web viewer of the lists, indexes and plots in a folder.
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <thread>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "cli/cli_common.h"
#include "cli/commands.h"
#include "platform/errors.h"
#include "viewer/viewer_server.h"

extern char** environ;

namespace orvel::cli {

namespace {

struct ServeOptions {
  std::string folder = ".";
  int port = 0;
  std::string host = "127.0.0.1";
  bool open = false;
};

// Opens the address in the desktop's browser; a machine without one is told so, nothing more.
void OpenInBrowser(CliContext& ctx, const std::string& url) {
  pid_t pid = 0;
  char* const argv[] = {const_cast<char*>("xdg-open"), const_cast<char*>(url.c_str()), nullptr};
  if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0) {
    ctx.Warn("--open: no xdg-open here; open the address above in a browser");
    return;
  }
  std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
}

void RunServe(CliContext& ctx, const ServeOptions& o) {
  if (o.port < 0 || o.port > 65535) throw SettingError("--port must be 0 (any free port) to 65535");
  StopSignals signals;  // from the start: a signal while the server starts is no plain kill
  viewer::ServerOptions so;
  so.folder = o.folder;
  so.host = o.host;
  so.port = o.port;
  viewer::ViewerServer server(so, ctx.settings());
  server.Bind();
  std::cout << "orvel: serving " << o.folder << " at " << server.Url() << "\n"
            << "orvel: press Ctrl-C to stop\n"
            << std::flush;
  if (o.host != "127.0.0.1" && o.host != "localhost") {
    ctx.Warn("listening on " + o.host + ": anyone who can reach it and has the token can read the folder");
  }
  if (o.open) OpenInBrowser(ctx, server.Url());
  // Ctrl-C and SIGTERM are counted by the handler every command installs (whichever thread the
  // signal lands on); a watcher stops the server when one has come, and the program then ends
  // as every command stopped so does (130). The handler also stops a run the viewer has going.
  // A stop that comes before the server listens is asked again until it has ended.
  std::atomic<bool> listening{true};
  std::thread stopper([&server, &listening] {
    while (listening) {
      if (StopRequests() > 0) server.Stop();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  server.Listen();
  listening = false;
  stopper.join();
  std::cerr << "orvel: the viewer has stopped\n";
  if (StopRequests() > 0) ctx.SetExitStatus(kExitStopped);
}

}  // namespace

void AddServeCommands(CLI::App& app, CliContext& ctx) {
  auto o = std::make_shared<ServeOptions>();
  CLI::App* s = app.add_subcommand("serve", "show the lists, indexes and plots of a folder in a web browser");
  s->add_option("FOLDER", o->folder, "the folder to serve (default: the current folder)")->capture_default_str();
  s->add_option("--port", o->port, "port to listen on (0: any free port)")->capture_default_str();
  s->add_option("--host", o->host, "address to listen on (only this machine by default)")->capture_default_str();
  s->add_flag("--open", o->open, "open the address in the desktop's browser");
  ctx.AddCommonOptions(*s);
  s->footer("Every request needs the token printed at start, as in the address shown.\n"
            "Examples:\n  orvel serve results/ --open\n  orvel serve . --port 8080");
  s->callback([&ctx, o] { RunServe(ctx, *o); });
}

}  // namespace orvel::cli
