// kestro-cli: Kestro without its window. The first argument names the command.
#include <csignal>
#include <cstdio>
#include <cstring>

#include "cli/commands.h"
#include "cli/module_commands.h"

namespace kestro {
namespace {

// A new command: its function in its own file, declared in a header, and a
// line here.
constexpr CliCommand kCommands[] = {
    {"load", "FILE.flx", "load a firmware file and show its File and Checksum texts",
     RunLoadCommand},
    {"transfer", "FILE.flx [--verify-only] [--port PATH] [--baud N] [--trace]",
     "write the file's regions to the module and read them back (or only read them back)",
     RunTransferCommand},
    {"program", "FILE.flx [--port PATH] [--baud N] [--trace] [--flash-timeout SECONDS]",
     "the whole job: write the file, read it back, and only when it matched, have the module "
     "program its product",
     RunProgramCommand},
    {"flash", "[--port PATH] [--baud N] [--trace] [--flash-timeout SECONDS]",
     "have the module program its product from the last transfer", RunFlashCommand},
    {"identify", "[--port PATH] [--baud N] [--trace]",
     "ask the module who it is, as the window does at start-up", RunIdentifyCommand},
    {"ports", "", "list the serial ports and mark the module's", RunPortsCommand},
};

void PrintUsage(FILE* out) {
  std::fputs("usage: kestro-cli COMMAND [ARGUMENTS]\n\ncommands:\n", out);
  for (const CliCommand& command : kCommands) {
    std::fprintf(out, "  %s %s\n      %s\n", command.name, command.arguments, command.summary);
  }
  std::fprintf(out, "\n%s", kCliExitStatusText);
}

int Dispatch(int argc, char** argv) {
  if (argc < 2) {
    PrintUsage(stderr);
    return kCliExitBadUsage;
  }
  const char* name = argv[1];
  if (std::strcmp(name, "-h") == 0 || std::strcmp(name, "--help") == 0 ||
      std::strcmp(name, "help") == 0) {
    PrintUsage(stdout);
    return kCliExitOk;
  }
  for (const CliCommand& command : kCommands) {
    if (std::strcmp(name, command.name) == 0) return command.run(argc - 2, argv + 2);
  }
  std::fprintf(stderr, "kestro-cli: unknown command '%s'\n\n", name);
  PrintUsage(stderr);
  return kCliExitBadUsage;
}

}  // namespace
}  // namespace kestro

int main(int argc, char** argv) {
  // A reader that went away (output piped into head) must not kill a session
  // half way: what cannot be printed is dropped, the session ends as it would.
  std::signal(SIGPIPE, SIG_IGN);
  return kestro::Dispatch(argc, argv);
}
