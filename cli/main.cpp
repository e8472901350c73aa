// kestro-cli: Kestro without its window. The first argument names the command.
#include <csignal>
#include <cstdio>
#include <cstring>

#include "base/terminal_text.h"
#include "cli/commands.h"
#include "cli/module_commands.h"
#include "cli/station_command.h"

namespace kestro {
namespace {

// The options of every command that talks to the module: --port, the line options and the output
// options.
constexpr unsigned kModuleOptions = kPortOption | kLineOptions | kOutputOptions;

// A new command: its function in its own file, declared in a header, and a
// line here.
constexpr CliCommand kCommands[] = {
    {{"load", "FILE.flx", 1, kOutputOptions,
      "load a firmware file and show its File and Checksum texts"},
     RunLoadCommand},
    {{"program", "FILE.flx", 1, kModuleOptions | kFlashTimeoutOption,
      "the whole job: write the file, read it back, and only when it matched have the\n"
      "module program its product"},
     RunProgramCommand},
    {{"station", "FILE.flx", 1,
      kLineOptions | kOutputOptions | kFlashTimeoutOption | kStationOptions,
      "the whole job on every module present, all at once, each unit logged; with\n"
      "--watch, on every module plugged in until Ctrl-C",
      "For the station, --json prints each unit's JSON line as the unit ends and --quiet\n"
      "prints only the summary. The exit status is 0 only when every unit passed."},
     RunStationCommand},
    {{"transfer", "FILE.flx", 1, kModuleOptions | kVerifyOnlyOption,
      "write the file's regions to the module and read them back (or only read them back)"},
     RunTransferCommand},
    {{"flash", "", 0, kModuleOptions | kFlashTimeoutOption,
      "have the module program its product from the last transfer"},
     RunFlashCommand},
    {{"identify", "", 0, kModuleOptions,
      "ask the module who it is, as the window does at start-up"},
     RunIdentifyCommand},
    {{"ports", "", 0, kOutputOptions,
      "list the serial ports with their USB ids, serial numbers and locations, and\n"
      "mark the module's"},
     RunPortsCommand},
};

void PrintUsage(FILE* out) {
  // Each command is listed with its positionals, then its summary indented six spaces.
  std::fputs("usage: kestro-cli COMMAND [ARGUMENTS]\n\ncommands:\n", out);
  for (const CliCommand& command : kCommands) {
    const CommandSyntax& s = command.syntax;
    std::fprintf(out, "  %s%s%s\n", s.name, *s.positionals ? " " : "", s.positionals);
    std::string summary = s.summary;
    // Every newline in a summary gets six spaces after it, so continuation lines line up. Adding 7
    // skips the inserted newline and spaces before the next search.
    for (size_t at = 0; (at = summary.find('\n', at)) != std::string::npos; at += 7)
      summary.replace(at, 1, "\n      ");
    std::fprintf(out, "      %s\n", summary.c_str());
  }
  std::fputs(
      "\n`kestro-cli COMMAND --help` lists a command's options. They take their value\n"
      "as --opt VALUE or --opt=VALUE.\n\n",
      out);
  std::fputs(kCliExitStatusText, out);
}

// argv[1] names the command. Top-level help and --version go to standard output with status 0,
// while a missing or unknown command prints the usage to standard error with status 2.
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
  if (std::strcmp(name, "--version") == 0) {
    std::fputs(VersionLine().c_str(), stdout);
    return kCliExitOk;
  }
  for (const CliCommand& command : kCommands) {
    if (std::strcmp(name, command.syntax.name) != 0) continue;
    CommandOptions options;
    // Passing argc - 2 and argv + 2 gives the parser only the command's own arguments, without the
    // program and command names.
    switch (ParseCommandOptions(argc - 2, argv + 2, command.syntax, options)) {
      case ParseOutcome::kHelp:
        // A command's help ends with the exit-status text shared by all commands.
        std::printf("%s\n%s", CommandUsage(command.syntax).c_str(), kCliExitStatusText);
        return kCliExitOk;
      case ParseOutcome::kVersion:
        std::fputs(VersionLine().c_str(), stdout);
        return kCliExitOk;
      case ParseOutcome::kBadUsage:
        return kCliExitBadUsage;
      case ParseOutcome::kRun:
        // The command's return value becomes the process exit status.
        return command.run(options);
    }
  }
  std::fprintf(stderr, "kestro-cli: unknown command '%s'\n\n", EscapeForTerminal(name).c_str());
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
