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

enum class SimCommand { kServe, kHelp, kBadUsage };

// Reads argv into `options`, starting from the program's defaults. On kBadUsage
// `error` says what is wrong. --help ends the reading wherever it stands.
SimCommand ParseSimOptions(int argc, char** argv, SimOptions& options, std::string& error);

// The text printed by --help.
std::string SimUsageText();

}  // namespace kestro
