#pragma once
// Lemma, stop and match list options of commands that make or change word lists.
#include <filesystem>
#include <vector>

namespace CLI {
class App;
}

namespace orvel {
class SettingsStore;
}

namespace orvel::cli {

class CliContext;

// Adds --lemma-list, --stop-list, --match-list and --match-action to `cmd` (which must already
// have the common options): each sets the matching stored setting after the settings file and
// --set have been applied, so the command line wins.
void AddListCheckOptions(CLI::App& cmd, CliContext& ctx);

// Throws FileError when a lemma, stop or match list the settings name (by option or settings
// file) is not a readable file: a list the user asked for is never silently left out.
void RequireReadableListFiles(const SettingsStore& settings);
// The lemma, stop and match list files the settings name.
std::vector<std::filesystem::path> ListFiles(const SettingsStore& settings);

}  // namespace orvel::cli
