#pragma once
// The index subcommands (orvel index build|add|words|export, orvel concord) and the pieces
// `orvel wordlist --index` uses.
#include <memory>
#include <string>

namespace CLI {
class App;
}

namespace orvel {
class TIndexHandler;
class T_WholeWordlistHolder;
}  // namespace orvel

namespace orvel::cli {

class CliContext;

void AddIndexCommands(CLI::App& app, CliContext& ctx);
// An index ready to take the tokens of a run: a fresh one (replacing any old one when saved), or
// the existing one at `base` when `adding`.
std::unique_ptr<TIndexHandler> OpenIndexForBuilding(CliContext& ctx, const std::string& base, bool adding);
// After the run: the run's statistics and notes join the index, which is saved.
void SaveBuiltIndex(TIndexHandler& index, T_WholeWordlistHolder& holder);

}  // namespace orvel::cli
