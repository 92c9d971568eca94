#pragma once
// The program's version, from the one place it is set: the project version in CMakeLists.txt.
#include <string>
#include <string_view>

namespace orvel {

// "0.1.0".
std::string_view ProgramVersion();
// "orvel 0.1.0": what --version prints, the notes carry and export titles show.
std::string VersionText();

}  // namespace orvel
