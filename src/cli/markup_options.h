#pragma once
// The mark-up options of the command line: tag files, ignored tag characters, the tag
// treatment, the entity file and the select-within contexts (docs/markup.md).
namespace CLI {
class App;
}

namespace orvel {
class SettingsStore;
}

namespace orvel::cli {

class CliContext;

// Adds the mark-up options to `cmd`. They are applied to the context's settings after the common
// options (so they override --settings and --set), and then the tag files the settings name are
// read into the list files of this run.
void AddMarkupOptions(CLI::App& cmd, CliContext& ctx);

}  // namespace orvel::cli
