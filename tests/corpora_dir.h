#pragma once
// Where tests find the real corpora: $ORVEL_CORPORA when set (CI points it at an empty folder to
// show that every test passes on a clone with nothing beside it), else the folder beside the
// project that the build names.
#include <cstdlib>
#include <filesystem>

namespace orvel::testing_corpora {

inline std::filesystem::path CorporaDir() {
  if (const char* env = std::getenv("ORVEL_CORPORA"); env != nullptr && *env != '\0') return env;
  return ORVEL_CORPORA;
}

}  // namespace orvel::testing_corpora
