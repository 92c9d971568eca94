#pragma once
// The tool's own command-line switches: "/log [FILE]", two-character flag switches, tool names
// and file names. The orvel subcommands are parsed by the program; this parser reads the
// parameters a suite front end passes when it starts a tool.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvel {

// Flag values of the two-character switches.
namespace cmdflag {
inline constexpr uint16_t kToolNamed = 0x0004;  // a tool's short name was given
inline constexpr uint16_t kC = 0x0008;
inline constexpr uint16_t kK = 0x0010;
inline constexpr uint16_t kW = 0x0020;
inline constexpr uint16_t kI = 0x0040;
inline constexpr uint16_t kG = 0x0080;
inline constexpr uint16_t kF = 0x0100;          // "F" sets this and clears kY2
inline constexpr uint16_t kY2 = 0x0200;         // "Y" sets kF and this
}  // namespace cmdflag

inline constexpr uint8_t kToolCount = 18;       // tools 0-17
inline constexpr uint8_t kNoTool = 17;          // the tool number when none is named
inline constexpr uint8_t kControllerTool = 16;
inline constexpr uint8_t kWordlistTool = 1;     // this program

// Short program names of the suite's tools, by number.
extern const std::array<std::string_view, kToolCount> kToolShortNames;
// The short name of tool `n` (empty when out of range).
std::string_view GetShortToolFilename(uint8_t n);

struct TOVParamsFound {
  std::string files;                    // file parameters joined with single spaces
  std::vector<std::string> file_list;   // the same, one per parameter (names may hold spaces)
  bool logging = false;                 // "/log" was given
  std::string log_filename;             // where the log goes when `logging`
  uint16_t flags = 0;
  uint8_t tool = kNoTool;
};

// Reads the parameters (without the program name).
TOVParamsFound ParseCommandLine(std::span<const std::string> params);

}  // namespace orvel
