// The orvel command-line program: a thin layer over the library. This is the one place where
// errors become a message and an exit status: 0 done, 1 failed, 2 usage error.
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

#include <CLI/CLI.hpp>

#include "cli/cli_common.h"
#include "cli/cmd_index.h"
#include "cli/commands.h"
#include "platform/errors.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Output cut short by a closed pipe (`orvel show x.lst | head`) is not a failure.
bool BrokenPipe() { return errno == EPIPE; }

int Run(int argc, char** argv) {
  orvel::cli::CliContext ctx;
  CLI::App app{"orvel: word lists, clusters, key words and indexes from texts in many encodings"};
  app.name("orvel");
  app.require_subcommand(1);
  app.set_version_flag("--version", "orvel 0.1.0");
  app.footer(
      "Examples:\n"
      "  orvel wordlist texts/ -o texts.lst          make a word list of every text in texts/\n"
      "  orvel show texts.lst --top 20               the 20 most frequent words\n"
      "  orvel index build texts/ -o texts           index the texts (texts.tokens, texts.types, ...)\n"
      "  orvel concord texts \"the house\" --sort R1   every context of a phrase, sorted by the next word\n"
      "  orvel settings show --language ru-RU        the settings a Russian run would use\n"
      "  orvel settings init                         write a commented default settings file\n"
      "Each subcommand's --help shows its options and an example.");

  orvel::cli::AddTextCommands(app, ctx);
  orvel::cli::AddListCommands(app, ctx);
  orvel::cli::AddSettingsCommands(app, ctx);
  orvel::cli::AddListOperationCommands(app, ctx);
  orvel::cli::AddIndexCommands(app, ctx);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
    std::cerr << "orvel: " << e.what() << "\n"
              << "Run with --help for more information.\n";
    return kExitUsage;
  }
  std::cout.flush();
  return kExitOk;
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
  try {
    return Run(argc, argv);
  } catch (const std::ios_base::failure&) {
    if (BrokenPipe()) return kExitOk;
    std::cerr << "orvel: cannot write the output: " << std::strerror(errno) << '\n';
    return kExitFailed;
  } catch (const orvel::SettingError& e) {
    std::cerr << "orvel: " << e.what() << '\n';
    return kExitUsage;
  } catch (const std::exception& e) {
    std::cerr << "orvel: " << e.what() << '\n';
    return kExitFailed;
  } catch (...) {
    std::cerr << "orvel: unknown failure\n";
    return kExitFailed;
  }
}
