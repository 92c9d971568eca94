/*
 * Reads the parameters a suite front end passes into a TOVParamsFound: "/log" with an optional
 * file name, two-character switches that set flag bits, a tool's short name looked up in
 * kToolShortNames, and everything else as a file name.
 */
#include "shell/command_line.h"

#include <filesystem>

#include "platform/runtime.h"

namespace orvel {

// The index is the tool number that ParseCommandLine stores and GetShortToolFilename takes, so
// kControllerTool (16) and kWordlistTool (1) depend on this order.
const std::array<std::string_view, kToolCount> kToolShortNames = {
    "orvel-concord",     // 0
    "orvel-wordlist",    // 1
    "orvel-keywords",    // 2
    "orvel-splitter",    // 3
    "orvel-converter",   // 4
    "orvel-viewer",      // 5
    "orvel-renamer",     // 6
    "orvel-webgetter",   // 7
    "orvel-filedates",   // 8
    "orvel-chargrams",   // 9
    "orvel-aligner",     // 10
    "orvel-corpus",      // 11
    "orvel-textdates",   // 12
    "orvel-minimal",     // 13
    "orvel-choosetexts", // 14
    "orvel-utilities",   // 15
    "orvel-controller",  // 16
    "orvel-launcher",    // 17
};

std::string_view GetShortToolFilename(uint8_t n) { return n < kToolCount ? kToolShortNames[n] : std::string_view{}; }

namespace {

int ToolNumber(std::string_view p) {
  for (size_t i = 0; i < kToolShortNames.size(); ++i) {
    if (kToolShortNames[i] == p) return static_cast<int>(i);
  }
  return -1;
}

// "\", "\\" and "//" name folders or paths, not switches.
bool IsSwitch(std::string_view p) {
  // Exactly two characters: "-C" and "/W" are switches, while "-Cx" is three characters long and
  // is taken as a file name.
  if (p.size() != 2) return false;
  if (p == "\\\\" || p == "//") return false;
  return p[0] == '-' || p[0] == '/' || p[0] == '\\';
}

}  // namespace

TOVParamsFound ParseCommandLine(std::span<const std::string> params) {
  TOVParamsFound found;
  for (size_t i = 0; i < params.size(); ++i) {
    const std::string& p = params[i];
    if (p.empty()) continue;
    if (p == "/log") {
      found.logging = true;
      // The next parameter names the log unless there is none or it is itself a switch.
      if (i + 1 < params.size() && !params[i + 1].empty() && params[i + 1] != "/log" && !IsSwitch(params[i + 1]) &&
          ToolNumber(params[i + 1]) < 0) {
        // Example: "/log run.txt -C" logs to run.txt, while "/log -C" uses the default log and
        // reads "-C" as a switch on the next pass.
        found.log_filename = params[++i];
      } else {
        found.log_filename = DefaultLogFile().string();
      }
      continue;
    }
    if (IsSwitch(p)) {
      switch (p[1]) {  // upper case only: "-w" sets nothing
        case 'C': found.flags |= cmdflag::kC; break;
        // Order matters: "-Y -F" leaves only kF set, while "-F -Y" leaves both kF and kY2 set.
        case 'F': found.flags = static_cast<uint16_t>((found.flags | cmdflag::kF) & ~cmdflag::kY2); break;
        case 'G': found.flags |= cmdflag::kG; break;
        case 'I': found.flags |= cmdflag::kI; break;
        case 'K': found.flags |= cmdflag::kK; break;
        case 'W': found.flags |= cmdflag::kW; break;
        case 'Y': found.flags |= cmdflag::kF | cmdflag::kY2; break;
        default: break;
      }
      continue;
    }
    if (int tool = ToolNumber(p); tool >= 0) {
      found.flags |= cmdflag::kToolNamed;
      // A later tool name replaces an earlier one.
      found.tool = static_cast<uint8_t>(tool);
      continue;
    }
    if (!found.files.empty()) found.files += ' ';
    found.files += p;
    found.file_list.push_back(p);
  }
  return found;
}

}  // namespace orvel
