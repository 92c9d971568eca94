#pragma once
// Runs the orvel program for end-to-end tests and collects its exit status and output.
#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace orvel::test {

struct CliResult {
  int status;
  std::string out;  // stdout and stderr together
};

inline CliResult RunOrvel(const std::string& args) {
  const std::string cmd = std::string(ORVEL_BINARY) + " " + args + " 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int rc = ::pclose(p);
  return {WEXITSTATUS(rc), out};
}

}  // namespace orvel::test
