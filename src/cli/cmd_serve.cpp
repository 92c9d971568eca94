// orvel serve [FOLDER]: the local web viewer of the lists, indexes and plots in a folder.
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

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
  // Ctrl-C and SIGTERM are taken by one thread that stops the server; the server's threads,
  // started after this, inherit the blocked mask.
  sigset_t stop_set;
  sigemptyset(&stop_set);
  sigaddset(&stop_set, SIGINT);
  sigaddset(&stop_set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_set, nullptr);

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
  std::thread stopper([&server, stop_set] {
    int sig = 0;
    sigwait(&stop_set, &sig);
    server.Stop();
  });
  server.Listen();
  // Stopped by a signal: the stopper has ended. Stopped otherwise: wake the stopper.
  pthread_kill(stopper.native_handle(), SIGTERM);
  stopper.join();
  pthread_sigmask(SIG_UNBLOCK, &stop_set, nullptr);
  std::cerr << "orvel: the viewer has stopped\n";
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
