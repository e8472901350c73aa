// The options of kestro-cli's commands: one parser for all of them, taking
// `--opt VALUE` and `--opt=VALUE`, and the usage text of each command made
// from the same table.
#pragma once

#include <QString>
#include <QStringList>
#include <string>
#include <vector>

namespace kestro {

// A module that has not reported within ten minutes of starting to flash has
// lost its report: a script is not kept waiting for ever.
constexpr int kDefaultFlashTimeoutMs = 600 * 1000;

// The options a command takes, as bits.
enum CommandOption : unsigned {
  kPortOption = 1u << 0,          // --port
  kLineOptions = 1u << 1,         // --baud, --trace
  kVerifyOnlyOption = 1u << 2,    // --verify-only
  kFlashTimeoutOption = 1u << 3,  // --flash-timeout SECONDS
  kOutputOptions = 1u << 4,       // --json, --quiet
  kStationOptions = 1u << 5,      // --watch, --ports-dir DIR, --log FILE
};

struct CommandOptions {
  // The arguments that are not options, as given: file names are bytes, which
  // need not be UTF-8.
  std::vector<std::string> positional;
  QString port;  // --port, else KESTRO_PORT; empty: found by USB ids
  bool portFromEnvironment = false;
  int baud = 0;  // the stored setting when not given
  bool trace = false;
  bool verifyOnly = false;
  int flashTimeoutMs = kDefaultFlashTimeoutMs;  // 0: wait for the report without a limit
  bool json = false;
  bool quiet = false;
  bool watch = false;
  QString portsDir;  // empty: the ports with the module's USB ids
  QString logPath;
};

// What a command is called with, for the parser and its usage text.
struct CommandSyntax {
  const char* name;
  const char* positionals;  // e.g. "FILE.flx", or ""
  int positionalCount;
  unsigned options;  // CommandOption bits
  const char* summary;
  const char* notes = nullptr;  // more for --help, after the options
};

enum class ParseOutcome { kRun, kHelp, kVersion, kBadUsage };

// Reads a command's own arguments (those after its name). On kBadUsage the
// reason and the usage line are on standard error; --help and --version end
// the reading wherever they stand.
ParseOutcome ParseCommandOptions(int argc, char** argv, const CommandSyntax& syntax,
                                 CommandOptions& options);

// "usage: kestro-cli NAME ..." with a line per option the command takes.
std::string CommandUsage(const CommandSyntax& syntax);

// One line: the program and its version.
std::string VersionLine();

}  // namespace kestro
