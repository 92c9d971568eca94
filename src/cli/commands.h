#pragma once
#include <cstdint>
#include <memory>
#include <string>

// The subcommands of orvel, each group added by one function.
namespace CLI {
class App;
}

namespace orvel {
struct TRelation_settings32;
class T_WholeWordlistHolder;
}

namespace orvel::cli {

class CliContext;

// orvel settings show|path|init
void AddSettingsCommands(CLI::App& app, CliContext& ctx);
// orvel wordlist, show, export, merge, ...
void AddTextCommands(CLI::App& app, CliContext& ctx);
// orvel show FILE.lst, orvel export FILE.lst
void AddListCommands(CLI::App& app, CliContext& ctx);
// orvel apply, merge, import, compounds, lemmas
void AddListOperationCommands(CLI::App& app, CliContext& ctx);
// orvel edit LIST ACTIONS...
void AddEditCommands(CLI::App& app, CliContext& ctx);
// orvel consistency
void AddConsistencyCommands(CLI::App& app, CliContext& ctx);

// orvel keywords STUDY REFERENCE
void AddKeywordsCommands(CLI::App& app, CliContext& ctx);
// One side of a key-words comparison: a list file read, or texts (a folder, a text file, a zip
// archive, @list.txt) made into a word list with the current settings; `role` names it in
// messages. What a run over texts skipped is said and counted in the exit status.
std::unique_ptr<T_WholeWordlistHolder> KeywordsSide(CliContext& ctx, const std::string& path, bool recursive,
                                                    const char* role);
// The name a side is known by in the key words: its file or folder name, else the path as given.
std::u16string KeywordsSideName(const std::string& path);

// orvel moving-window BASE; `orvel show FILE.plotdata` prints a saved result's per-run summary.
void AddMovingWindowCommands(CLI::App& app, CliContext& ctx);
bool IsPlotDataFile(const std::string& file);
void ShowPlotData(const std::string& file, const std::string& format);
// orvel serve [FOLDER]: the web viewer
void AddServeCommands(CLI::App& app, CliContext& ctx);
// orvel clusters BASE, orvel join-clusters LIST
void AddClusterCommands(CLI::App& app, CliContext& ctx);
// orvel relationships BASE -o OUT.lst
void AddRelationshipsCommands(CLI::App& app, CliContext& ctx);
// orvel network BASE --words W... -o OUT
void AddNetworkCommands(CLI::App& app, CliContext& ctx);
// Shared by relationships and network: a stop-at level by name or number, and "STAT=VALUE" as
// the statistic's minimum. Both throw SettingError on a wrong value.
uint8_t RelationshipStopAtLevel(const std::string& text);
void ApplyRelationshipMinimum(TRelation_settings32& r, const std::string& text);

}  // namespace orvel::cli
