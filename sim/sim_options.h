// Command line of kestro-sim: one table of its options, from which both the
// parser and the --help text are made.
#pragma once

#include <string>

#include "sim/sim_config.h"

namespace kestro {

struct SimOptions {
  SimConfig config;
  unsigned busyCount = 0;  // the first requests answered busy
  std::string linkPath;    // empty: no symbolic link
  bool quiet = false;
};

enum class SimCommand { kServe, kHelp, kVersion, kBadUsage };

// Reads argv into `options`, starting from the program's defaults. A value
// follows its option as the next argument or after '=' (--baud=9600). On
// kBadUsage `error` says what is wrong and names the option. --help (-h) and
// --version end the reading wherever they stand.
SimCommand ParseSimOptions(int argc, char** argv, SimOptions& options, std::string& error);

// The text printed by --help.
std::string SimUsageText();

// The line printed by --version: the program's name and version.
std::string SimVersionText();

}  // namespace kestro
