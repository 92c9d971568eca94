#pragma once
// Lemma, stop and match list options of commands that make or change word lists.
namespace CLI {
class App;
}

namespace orvel::cli {

class CliContext;

// Adds --lemma-list, --stop-list, --match-list and --match-action to `cmd` (which must already
// have the common options): each sets the matching stored setting after the settings file and
// --set have been applied, so the command line wins.
void AddListCheckOptions(CLI::App& cmd, CliContext& ctx);

}  // namespace orvel::cli
