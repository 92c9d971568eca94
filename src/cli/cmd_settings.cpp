// orvel settings show|path|init
#include <cstdint>
#include <filesystem>
#include <span>
#include <iostream>

#include <CLI/CLI.hpp>

#include "platform/safe_save.h"
#include "cli/cli_common.h"
#include "cli/commands.h"
#include "platform/errors.h"

namespace orvel::cli {

namespace {

namespace fs = std::filesystem;

// Makes the folder, then saves through the one safe save: a failed write never leaves half a
// settings file, and any name the folder takes can be written.
void WriteFileSafely(const fs::path& target, const std::string& text) {
  // A bare file name has no parent path, so no folder is made for it.
  if (target.has_parent_path()) {
    std::error_code ec;
    // The error_code overload does not throw. A folder that already exists is no error, and any
    // real failure becomes a FileError naming the folder.
    fs::create_directories(target.parent_path(), ec);
    if (ec) throw FileError(target.parent_path().string(), "cannot create the folder: " + ec.message());
  }
  SaveFileAtomically(target, text);
}

}  // namespace

void AddSettingsCommands(CLI::App& app, CliContext& ctx) {
  CLI::App* settings = app.add_subcommand("settings", "show the settings, where they are kept, or write a default file");
  // Exactly one of show, path or init must follow, so "settings" on its own is a usage error.
  settings->require_subcommand(1);
  settings->footer(
      "Examples:\n"
      "  orvel settings show --set wordlist.min_frequency=2\n"
      "  orvel settings path\n"
      "  orvel settings init --force");

  CLI::App* show = settings->add_subcommand("show", "print every setting and its value as JSON");
  ctx.AddCommonOptions(*show);
  show->footer("Example:\n  orvel settings show --language ru-RU --set text.allowables=\"'-\"");
  // ctx.settings() is printed as it stands after the common options, so this shows the store the
  // other commands would run with.
  show->callback([&ctx] { std::cout << ctx.settings().ToJson() << std::flush; });

  CLI::App* path = settings->add_subcommand("path", "print where the default settings file is kept");
  path->footer("Example:\n  orvel settings path");
  path->callback([] { std::cout << SettingsStore::DefaultPath().string() << '\n' << std::flush; });

  CLI::App* init = settings->add_subcommand("init", "write a commented settings file holding every default");
  // output and force are held in shared_ptrs because the callback runs after this function
  // returns. The lambda captures them by value.
  auto output = std::make_shared<std::string>();
  auto force = std::make_shared<bool>(false);
  init->add_option("-o,--output", *output, "file to write (default: the default settings file)")->type_name("FILE");
  init->add_flag("--force", *force, "overwrite an existing file");
  init->footer("Example:\n  orvel settings init --output my-settings.json");
  init->callback([output, force] {
    fs::path target = output->empty() ? SettingsStore::DefaultPath() : fs::path(*output);
    // Without --force, an existing file is refused before anything is written. With --force,
    // WriteFileSafely replaces it through the atomic save.
    if (fs::exists(target) && !*force) {
      throw FileError(target.string(), "already exists; use --force to overwrite it");
    }
    WriteFileSafely(target, SettingsStore::DefaultFileText());
    std::cout << target.string() << '\n' << std::flush;
  });
}

}  // namespace orvel::cli
