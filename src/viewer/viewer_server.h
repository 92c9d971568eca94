#pragma once
// The web viewer's HTTP server: serves one folder on 127.0.0.1 (or the host given), answers only
// requests that carry its token and name its own address in their Host header, keeps every path
// inside the folder, and answers in JSON. It never runs anything a request names.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/settings.h"

namespace orvel::viewer {

struct ServerOptions {
  std::filesystem::path folder = ".";
  std::string host = "127.0.0.1";
  int port = 0;       // 0: any free port
  std::string token;  // empty: a new random one
};

// 32 hexadecimal digits from the system's random source.
std::string NewToken();

class ViewerServer {
 public:
  // Throws FileError when the folder cannot be served.
  ViewerServer(const ServerOptions& options, const SettingsStore& store);
  ~ViewerServer();
  ViewerServer(const ViewerServer&) = delete;
  ViewerServer& operator=(const ViewerServer&) = delete;

  // Binds the address; throws Error naming it when that fails. Returns the port.
  int Bind();
  // Answers requests until Stop (from another thread or a signal handler's thread).
  void Listen();
  void Stop();

  int Port() const;
  const std::string& Token() const;
  // http://HOST:PORT/?token=TOKEN
  std::string Url() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvel::viewer
