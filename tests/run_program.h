#pragma once
// Starts the orvel program for the tests that run it, each in an isolated setting: HOME,
// XDG_CONFIG_HOME, XDG_STATE_HOME and TMPDIR point into a fresh temporary folder of the runner's
// own, so neither the user's settings nor earlier runs reach the program and nothing it keeps is
// left behind. Its stdout and stderr are captured apart; its exit status is kept.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace orvel::test {

struct ProgramResult {
  int status = -1;     // the exit status; -1 when a signal ended the program
  int signal = 0;      // the signal that ended it, or 0
  std::string out;     // stdout
  std::string err;     // stderr
  std::string all;     // stdout, then stderr: for checks that do not care which stream
};

// `text` quoted for the shell as one word.
inline std::string ShellQuoted(const std::string& text) {
  std::string q = "'";
  for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

struct RunOptions {
  std::filesystem::path cwd;  // the folder the program starts in; empty: the test's own
  // Environment names set (a value) or removed (none) on top of the runner's own.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  // Called with the program's id and what it wrote so far, each time it writes: a test can
  // signal it when it reaches a point.
  std::function<void(pid_t, const ProgramResult&)> watch;
};

class ProgramRunner {
 public:
  ProgramRunner() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "orvel-run-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("cannot make a folder for the runner");
    folder_ = tmpl;
    for (const char* sub : {"home", "config", "state", "tmp"}) std::filesystem::create_directory(folder_ / sub);
  }
  ~ProgramRunner() {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  ProgramRunner(const ProgramRunner&) = delete;
  ProgramRunner& operator=(const ProgramRunner&) = delete;

  const std::filesystem::path& Folder() const { return folder_; }
  std::filesystem::path Home() const { return folder_ / "home"; }
  std::filesystem::path ConfigHome() const { return folder_ / "config"; }
  std::filesystem::path StateHome() const { return folder_ / "state"; }

  // Runs `orvel ARGS`; ARGS are read by the shell (quotes, redirections of stdout).
  ProgramResult Run(const std::string& args, const RunOptions& o = {}) const {
    return RunShell("exec " + ShellQuoted(ORVEL_BINARY) + " " + args, o);
  }
  // Runs a shell script in which `orvel` names the program.
  ProgramResult RunShell(const std::string& script, const RunOptions& o = {}) const {
    const std::string body = "orvel() { " + ShellQuoted(ORVEL_BINARY) + " \"$@\"; }\n" + script;
    return Start({"/bin/sh", "-c", body}, o);
  }

  // The environment the program sees: the test's own with the runner's folders, then `extra`.
  std::vector<std::string> Environment(const RunOptions& o = {}) const {
    std::vector<std::pair<std::string, std::optional<std::string>>> set = {
        {"HOME", Home().string()},
        {"XDG_CONFIG_HOME", ConfigHome().string()},
        {"XDG_STATE_HOME", StateHome().string()},
        {"TMPDIR", (folder_ / "tmp").string()},
    };
    set.insert(set.end(), o.env.begin(), o.env.end());
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('='));
      bool replaced = false;
      for (const auto& s : set) replaced = replaced || s.first == name;
      if (!replaced) env.push_back(entry);
    }
    for (size_t i = 0; i < set.size(); ++i) {
      bool later = false;  // a later entry for the same name wins
      for (size_t j = i + 1; j < set.size(); ++j) later = later || set[j].first == set[i].first;
      if (!later && set[i].second) env.push_back(set[i].first + "=" + *set[i].second);
    }
    return env;
  }

 private:
  ProgramResult Start(const std::vector<std::string>& args, const RunOptions& o) const {
    const std::vector<std::string> env = Environment(o);
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const std::string cwd = o.cwd.string();
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {  // only calls safe between fork and exec
      const int in = ::open("/dev/null", O_RDONLY);
      if (in < 0 || ::dup2(in, 0) < 0 || ::dup2(out[1], 1) < 0 || ::dup2(err[1], 2) < 0) ::_exit(126);
      if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    ProgramResult r;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* into[2] = {&r.out, &r.err};
    int open_pipes = 2;
    char buf[65536];
    while (open_pipes > 0) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
        if (n > 0) {
          into[i]->append(buf, static_cast<size_t>(n));
          if (o.watch) o.watch(pid, r);
        } else if (n == 0 || errno != EINTR) {
          ::close(fds[i].fd);
          fds[i].fd = -1;
          --open_pipes;
        }
      }
    }
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(raw)) r.status = WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) r.signal = WTERMSIG(raw);
    r.all = r.out + r.err;
    return r;
  }

  std::filesystem::path folder_;
};

// One runner for the test program, made at its first run and removed at its end. CTest starts
// each test in a process of its own, so each test has fresh folders.
inline const ProgramRunner& TestRunner() {
  static const ProgramRunner runner;
  return runner;
}

// `orvel ARGS` through the test program's runner.
inline ProgramResult RunOrvel(const std::string& args, const RunOptions& o = {}) { return TestRunner().Run(args, o); }

}  // namespace orvel::test
