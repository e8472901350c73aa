// The commands of kestro-cli, listed in the table of main.cpp. Each lives in its
// own file, takes the arguments after its own name and returns the exit status;
// on bad usage it prints its own usage text on stderr.
#pragma once

namespace kestro {

// Exit statuses, the same for every command. A cancel by a signal exits with
// 128 + the signal, as shells report it.
constexpr int kCliExitOk = 0;
constexpr int kCliExitSessionFailed = 1;  // the module session failed
constexpr int kCliExitBadUsage = 2;
constexpr int kCliExitFileRefused = 3;  // the firmware file did not load
constexpr int kCliExitNoModule = 4;     // no module, or its port could not be opened
constexpr int kCliExitSignalBase = 128;

// The exit statuses as the usage texts explain them.
inline constexpr char kCliExitStatusText[] =
    "Exit status: 0 success; 1 the module session failed; 2 bad usage; 3 the file was\n"
    "refused; 4 no module, or its port could not be opened; 128 + the signal when\n"
    "cancelled by Ctrl-C (SIGINT, 130), SIGTERM (143) or SIGHUP (129).\n";

using CliCommandFunction = int (*)(int argc, char** argv);

struct CliCommand {
  const char* name;
  const char* arguments;  // for the usage text, e.g. "FILE.flx"
  const char* summary;
  CliCommandFunction run;
};

// kestro-cli load FILE.flx
int RunLoadCommand(int argc, char** argv);

}  // namespace kestro
