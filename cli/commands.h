// The commands of kestro-cli, listed in the table of main.cpp. Each lives in its
// own file, takes the arguments after its own name and returns the exit status;
// on bad usage it prints its own usage text on stderr.
#pragma once

namespace kestro {

constexpr int kCliExitOk = 0;
constexpr int kCliExitFailure = 1;
constexpr int kCliExitBadUsage = 2;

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
