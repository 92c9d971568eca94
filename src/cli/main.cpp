// The orvel command-line program: a thin layer over the library. This is the one place where
// errors become a message and an exit status: 0 done, 1 failed, 2 usage error, 3 done but some
// texts skipped, 130 stopped by a signal.
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <new>
#include <string>
#include <utility>

#include <CLI/CLI.hpp>

#include "cli/cli_common.h"
#include "cli/cmd_index.h"
#include "cli/commands.h"
#include "platform/errors.h"
#include "platform/version.h"

namespace {

using orvel::cli::kExitFailed;
using orvel::cli::kExitOk;
using orvel::cli::kExitUsage;

// Output cut short by a closed pipe (`orvel show x.lst | head`) is not a failure; a full disk
// is. A read error of a file stream (the library's input) is reported as such.
int OutputFailed(const std::ios_base::failure& e) {
  const int err = errno;
  if (!std::cout.bad()) {
    std::cerr << "orvel: cannot read a file: " << e.what() << '\n';
    return kExitFailed;
  }
  // The buffered rest cannot be written either: drop it so that exit does not try again.
  std::cout.exceptions(std::ios::goodbit);
  if (err == EPIPE) return kExitOk;
  std::cerr << "orvel: cannot write the output: " << std::strerror(err) << '\n';
  return kExitFailed;
}

// CLI11's wording for a missing or unknown command ("A subcommand is required") misleads: name
// the word that is not a command, or the commands that may follow.
std::string UsageMessage(const CLI::App& app, int argc, char** argv, const CLI::ParseError& e) {
  const CLI::App* level = &app;
  std::string path = "orvel";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.empty() || arg[0] == '-') break;
    const CLI::App* next = nullptr;
    for (const CLI::App* sub : level->get_subcommands([](const CLI::App*) { return true; })) {
      if (sub->check_name(arg)) next = sub;
    }
    if (next == nullptr) {
      if (level->get_require_subcommand_min() == 0) break;  // a path or value, not a command
      return "\"" + arg + "\" is not a command of " + path + "; the commands are listed by " + path + " --help";
    }
    level = next;
    path += " " + arg;
  }
  if (level->get_require_subcommand_min() > 0 && level->get_subcommands().empty()) {
    std::string names;
    for (const CLI::App* sub : level->get_subcommands([](const CLI::App*) { return true; })) {
      names += (names.empty() ? "" : ", ") + sub->get_name();
    }
    return path + " needs a command: one of " + names + " (" + path + " --help tells more)";
  }
  return e.what();
}

// The command given ("index build"), from the subcommands parsed so far.
std::string CommandPath(const CLI::App& app) {
  std::string path;
  for (const CLI::App* level = &app;;) {
    const auto subs = level->get_subcommands();
    if (subs.empty()) break;
    level = subs.front();
    path += (path.empty() ? "" : " ") + level->get_name();
  }
  return path;
}

// What lets a run that ran out of memory need less, per command.
std::string MemoryHint(const std::string& command) {
  static const std::pair<const char*, const char*> kHints[] = {
      {"relationships", "a larger --min-joint, a smaller --span or fewer node words (--words) need less"},
      {"clusters", "a higher --min-freq, a smaller --max-size, --no-phrase-frames or fewer node words (--words) need less"},
      {"moving-window", "fewer --runs or a smaller --window need less"},
      {"index export", "--word WORD exports the tokens of one word"},
      {"index build", "index part of the texts, then add the rest with orvel index add"},
      {"index add", "add the texts in smaller groups"},
      {"concord", "a longer phrase finds fewer contexts"},
      {"wordlist", "fewer texts at a time, or --batch 1 (a list per text), need less"},
      {"keywords", "a higher --min-freq or a smaller reference list need less"},
      {"consistency", "fewer or smaller lists need less"},
  };
  for (const auto& [name, hint] : kHints) {
    if (command == name) return hint;
  }
  return "fewer texts or smaller lists at a time need less";
}

int Run(int argc, char** argv) {
  orvel::cli::CliContext ctx;
  CLI::App app{"orvel: word lists, clusters, key words and indexes from texts in many encodings"};
  app.name("orvel");
  app.require_subcommand(1);
  app.set_version_flag("--version", orvel::VersionText());
  app.footer(
      "Examples:\n"
      "  orvel wordlist texts/ -o texts.lst          make a word list of every text in texts/\n"
      "  orvel show texts.lst --top 20               the 20 most frequent words\n"
      "  orvel edit texts.lst --delete '#' --sort=-freq  delete the numbers, sort by frequency\n"
      "  orvel index build texts/ -o texts           index the texts (texts.tokens, texts.types, ...)\n"
      "  orvel concord texts \"the house\" --sort R1   every context of a phrase, sorted by the next word\n"
      "  orvel serve results/ --open                browse the lists and indexes of a folder in a browser\n"
      "  orvel settings show --language ru-RU        the settings a Russian run would use\n"
      "  orvel settings init                         write a commented default settings file\n"
      "Each subcommand's --help shows its options and an example.\n"
      "Exit status: 0 done; 1 failed (nothing read at all is a failure); 2 usage error; 3 done, but some\n"
      "texts or paths given could not be read (each is named on stderr and in the notes); 130 stopped by Ctrl-C or SIGTERM.");

  orvel::cli::AddTextCommands(app, ctx);
  orvel::cli::AddListCommands(app, ctx);
  orvel::cli::AddKeywordsCommands(app, ctx);
  orvel::cli::AddSettingsCommands(app, ctx);
  orvel::cli::AddListOperationCommands(app, ctx);
  orvel::cli::AddEditCommands(app, ctx);
  orvel::cli::AddConsistencyCommands(app, ctx);
  orvel::cli::AddIndexCommands(app, ctx);
  orvel::cli::AddMovingWindowCommands(app, ctx);
  orvel::cli::AddServeCommands(app, ctx);
  orvel::cli::AddClusterCommands(app, ctx);
  orvel::cli::AddRelationshipsCommands(app, ctx);
  orvel::cli::AddNetworkCommands(app, ctx);

  try {
    app.parse(argc, argv);
  } catch (const std::bad_alloc&) {
    // Whatever step ran out, the user learns which run it was and what would need less.
    const std::string command = CommandPath(app);
    std::cerr << "orvel: " << (command.empty() ? "the run" : "the " + command + " run")
              << " ran out of memory and stopped, saving nothing; " << MemoryHint(command) << "\n";
    return kExitFailed;
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
    std::cerr << "orvel: " << UsageMessage(app, argc, argv, e) << "\n"
              << "Run with --help for more information.\n";
    return kExitUsage;
  }
  std::cout.flush();
  return ctx.exit_status();
}

// Gives the heap room to grow by 256 MiB of address space in one step (pages are only taken as
// they are used) and asks for big pages in it: a run's buffers and lists then fault in one page
// per 2 MiB instead of one per 4 KiB, which on virtual machines is a good share of a run's time.
// Only advice: where the system does not follow it, nothing changes.
void PrepareHeap() {
  constexpr size_t kPad = size_t{256} << 20;
  constexpr uintptr_t kBigPage = uintptr_t{2} << 20;
  // One heap for all threads, so that the counting thread's tables get the big pages too.
  mallopt(M_ARENA_MAX, 1);
  mallopt(M_TOP_PAD, static_cast<int>(kPad));
  // A block bigger than what the heap holds makes it grow now, padding included.
  void* probe = std::malloc(size_t{16} << 20);
  if (probe == nullptr) return;
  const uintptr_t from = (reinterpret_cast<uintptr_t>(probe) + kBigPage - 1) & ~(kBigPage - 1);
  const auto to = reinterpret_cast<uintptr_t>(sbrk(0));
  std::free(probe);
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

}  // namespace

int main(int argc, char** argv) {
  // Writes to a closed pipe fail with EPIPE instead of killing the process, so we exit cleanly.
  std::signal(SIGPIPE, SIG_IGN);
  // Chunk buffers are a few MiB each and made anew for every chunk and text: keep freed ones in
  // the heap for reuse instead of unmapping them and faulting fresh pages in each time.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  PrepareHeap();
  std::cout.exceptions(std::ios::badbit);
  int status = kExitFailed;
  try {
    status = Run(argc, argv);
  } catch (const std::ios_base::failure& e) {
    status = OutputFailed(e);
  } catch (const std::bad_alloc&) {
    // Memory ran out outside any one command's run (its own failure is named in Run).
    std::cerr << "orvel: ran out of memory and stopped, saving nothing; " << MemoryHint("") << "\n";
    status = kExitFailed;
  } catch (const orvel::SettingError& e) {
    std::cerr << "orvel: " << e.what() << '\n';
    status = kExitUsage;
  } catch (const std::exception& e) {
    std::cerr << "orvel: " << e.what() << '\n';
    status = kExitFailed;
  } catch (...) {
    std::cerr << "orvel: unknown failure\n";
    status = kExitFailed;
  }
  // What is still buffered is written now, while a failure can be reported: the streams are not
  // flushed again at exit, where an exception would abort the program.
  try {
    std::cout.flush();
  } catch (const std::ios_base::failure& e) {
    status = OutputFailed(e);
  }
  std::cout.exceptions(std::ios::goodbit);
  return status;
}
