// The commands of kestro-cli, listed in the table of main.cpp. Each lives in its
// own file, takes its parsed options and returns the exit status.
#pragma once

#include "cli/command_options.h"

namespace kestro {

// Exit statuses, the same for every command. A cancel by a signal exits with
// 128 + the signal, as shells report it.
constexpr int kCliExitOk = 0;
constexpr int kCliExitSessionFailed = 1;  // the module session failed
constexpr int kCliExitBadUsage = 2;
constexpr int kCliExitFileRefused = 3;  // the firmware file did not load
constexpr int kCliExitNoModule = 4;     // no module, or its port could not be chosen or opened
constexpr int kCliExitSignalBase = 128;

// The exit statuses as the usage texts explain them.
inline constexpr char kCliExitStatusText[] =
    "Exit status: 0 success; 1 the module session failed; 2 bad usage; 3 the file was\n"
    "refused; 4 no module, several modules and no --port, or the port could not be\n"
    "opened; 128 + the signal when cancelled by Ctrl-C (SIGINT, 130), SIGTERM (143)\n"
    "or SIGHUP (129).\n";

using CliCommandFunction = int (*)(const CommandOptions& options);

struct CliCommand {
  CommandSyntax syntax;
  CliCommandFunction run;
};

// kestro-cli load FILE.flx
int RunLoadCommand(const CommandOptions& options);

}  // namespace kestro
