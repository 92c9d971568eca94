/*
 * Returns the version compiled in from ORVEL_VERSION; the build stops if it is not defined.
 */
#include "platform/version.h"

#ifndef ORVEL_VERSION
#error "ORVEL_VERSION comes from the project version in CMakeLists.txt"
#endif

namespace orvel {

std::string_view ProgramVersion() { return ORVEL_VERSION; }

std::string VersionText() { return "orvel " + std::string(ProgramVersion()); }

}  // namespace orvel
