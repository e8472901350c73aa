// Command line of kestro-sim: one table of its options, from which both the
// parser and the --help text are made.
#pragma once

#include <string>
#include <vector>

#include "sim/sim_config.h"

namespace kestro {

// Options for one module alone, as given to --module-faults: each one an
// option of the table with its value, e.g. "--drop-rate=0.2" or "--noise".
struct ModuleFaults {
  unsigned module = 0;  // from 1
  std::vector<std::string> options;
};

struct SimOptions {
  SimConfig config;
  unsigned busyCount = 0;  // the first requests answered busy
  std::string linkPath;    // empty: no symbolic link
  bool quiet = false;

  // More modules than one (0: the one module of the plain mode), their links'
  // folder, the time after a served flash at which a module is swapped for a
  // new unit (0: never), and options for single modules, in the order given.
  unsigned modules = 0;
  std::string folder;
  unsigned swapEveryMs = 0;
  std::vector<ModuleFaults> moduleFaults;
};

enum class SimCommand { kServe, kHelp, kVersion, kBadUsage };

// Reads argv into `options`, starting from the program's defaults. A value
// follows its option as the next argument or after '=' (--baud=9600). On
// kBadUsage `error` says what is wrong and names the option. --help (-h) and
// --version end the reading wherever they stand.
SimCommand ParseSimOptions(int argc, char** argv, SimOptions& options, std::string& error);

// What module `module` (from 1) of --modules is set up with: the module and
// fault options of the command line, its seed + `module`, then its own
// --module-faults in the order given (a seed there is taken as it stands).
SimOptions ModuleOptions(const SimOptions& options, unsigned module);

// The text printed by --help.
std::string SimUsageText();

// The line printed by --version: the program's name and version.
std::string SimVersionText();

}  // namespace kestro
