/*
 * Parses a command's arguments against one table of options. Each entry carries the command-group
 * bits that may use it, how its value is read, its usage texts and a setter into CommandOptions.
 * ParseCommandOptions walks argv and looks each option up within the command's groups. It reads
 * and checks the value according to its kind, then calls the entry's setter. Afterwards it checks
 * the positional count and falls back to KESTRO_PORT. UsageLine and CommandUsage build the short
 * and long usage from the same table, so an option added to it shows up in both.
 */
#include "cli/command_options.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/terminal_text.h"
#include "kestro/version.h"
#include "protocol/protocol.h"

namespace kestro {

namespace {

// kFlag takes no value, kText any non-empty text, kBaud a positive integer up to kHighestBaud, and
// kSeconds a duration turned into milliseconds.
enum class ValueKind { kFlag, kText, kBaud, kSeconds };

struct OptionEntry {
  const char* name;
  unsigned group;  // CommandOption bit of the commands that take it
  ValueKind kind;
  const char* value;  // for the usage text
  const char* help;
  // text is the raw value, null for flags. number is what ParseBaud or ParseSeconds produced, and
  // 0 for the other kinds.
  void (*apply)(CommandOptions&, const char* text, int number);
};

using O = CommandOptions;

// The table order is the order in which options appear in every usage text.
const OptionEntry kOptions[] = {
    {"--port", kPortOption, ValueKind::kText, "PORT",
     "the module's port: a path, serial:NUMBER or usb:LOCATION as `ports` lists\n"
     "them (default: $KESTRO_PORT, else the one port with the module's USB ids)",
     [](O& o, const char* text, int) { o.port = QString::fromLocal8Bit(text); }},
    {"--baud", kLineOptions, ValueKind::kBaud, "N", "line speed (default: the stored setting)",
     [](O& o, const char*, int n) { o.baud = n; }},
    {"--trace", kLineOptions, ValueKind::kFlag, "",
     "every byte on the line, with times, on standard error",
     [](O& o, const char*, int) { o.trace = true; }},
    {"--verify-only", kVerifyOnlyOption, ValueKind::kFlag, "",
     "only read the module back and compare it with the file",
     [](O& o, const char*, int) { o.verifyOnly = true; }},
    {"--flash-timeout", kFlashTimeoutOption, ValueKind::kSeconds, "SECONDS",
     "give up waiting for the module's report after this long\n"
     "(default 600; 0 waits until the report comes or Ctrl-C)",
     [](O& o, const char*, int ms) { o.flashTimeoutMs = ms; }},
    {"--json", kOutputOptions, ValueKind::kFlag, "",
     "at the end, one JSON object on standard output (the status texts\n"
     "then go to standard error)",
     [](O& o, const char*, int) { o.json = true; }},
    {"--quiet", kOutputOptions, ValueKind::kFlag, "", "print only the final status",
     [](O& o, const char*, int) { o.quiet = true; }},
    {"--watch", kStationOptions, ValueKind::kFlag, "",
     "keep running: program each module plugged in, once, until Ctrl-C",
     [](O& o, const char*, int) { o.watch = true; }},
    {"--ports-dir", kStationOptions, ValueKind::kText, "DIR",
     "the modules are the entries of DIR, links to their ports (as in\n"
     "/dev/serial/by-id), not the ports with the module's USB ids",
     [](O& o, const char* text, int) { o.portsDir = QString::fromLocal8Bit(text); }},
    {"--log", kStationOptions, ValueKind::kText, "FILE",
     "append one JSON line per unit to FILE, on disk before the unit shows done",
     [](O& o, const char* text, int) { o.logPath = QString::fromLocal8Bit(text); }},
};

// Base 10 only. The whole text must be consumed, so "9600x" is refused, as are 0, negatives and
// anything above kHighestBaud. On failure baud is left untouched.
bool ParseBaud(const char* text, int& baud) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value <= 0 || value > kHighestBaud) return false;
  baud = static_cast<int>(value);
  return true;
}

// Seconds, fractions allowed, as whole milliseconds; 0 means no limit.
bool ParseSeconds(const char* text, int& ms) {
  // A cap of one week keeps the result in an int: 604800 s gives 604800000 ms, below 2^31.
  constexpr double kMaxSeconds = 7 * 24 * 3600.0;
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  // The negated form also refuses NaN, since every comparison with NaN is false.
  if (end == text || *end != '\0' || !(value >= 0 && value <= kMaxSeconds)) return false;
  ms = static_cast<int>(std::lround(value * 1000));
  // A positive value that rounds to nothing, such as 0.0004 s, becomes 1 ms, so it is not mistaken
  // for the 0 that means no limit.
  if (value > 0 && ms == 0) ms = 1;
  return true;
}

// A name matches only when one of the entry's group bits is among the command's, so another
// command's option is reported as unknown.
const OptionEntry* FindOption(const std::string& name, unsigned options) {
  for (const OptionEntry& option : kOptions) {
    if ((option.group & options) && name == option.name) return &option;
  }
  return nullptr;
}

// For the load command, which takes only output options, this gives "usage: kestro-cli load
// FILE.flx [--json] [--quiet]".
std::string UsageLine(const CommandSyntax& syntax) {
  std::string line = std::string("usage: kestro-cli ") + syntax.name;
  if (*syntax.positionals) line += std::string(" ") + syntax.positionals;
  for (const OptionEntry& option : kOptions) {
    if (!(option.group & syntax.options)) continue;
    line += std::string(" [") + option.name;
    if (option.kind != ValueKind::kFlag) line += std::string(" ") + option.value;
    line += "]";
  }
  return line + "\n";
}

// The reason is escaped because it may hold text the user typed.
ParseOutcome BadUsage(const CommandSyntax& syntax, const std::string& reason) {
  std::fprintf(stderr, "kestro-cli %s: %s\n%s(kestro-cli %s --help tells more)\n", syntax.name,
               EscapeForTerminal(reason).c_str(), UsageLine(syntax).c_str(), syntax.name);
  return ParseOutcome::kBadUsage;
}

}  // namespace

ParseOutcome ParseCommandOptions(int argc, char** argv, const CommandSyntax& syntax,
                                 CommandOptions& options) {
  // After "--" every argument is positional, even one that starts with '-'.
  bool optionsEnd = false;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    // A lone "-", or any argument not starting with '-', is positional.
    if (optionsEnd || arg.size() < 2 || arg[0] != '-') {
      options.positional.emplace_back(argv[i]);
      continue;
    }
    if (arg == "--") {
      optionsEnd = true;
      continue;
    }
    if (arg == "-h" || arg == "--help") return ParseOutcome::kHelp;
    if (arg == "--version") return ParseOutcome::kVersion;
    // For "--baud=9600" the name is "--baud", and the value starts after the first '='. Without
    // '=', equals is npos and substr takes the whole argument as the name.
    const size_t equals = arg.find('=');
    const std::string name = arg.substr(0, equals);
    const OptionEntry* option = FindOption(name, syntax.options);
    if (option == nullptr) return BadUsage(syntax, "unknown option " + name);
    const char* value = nullptr;
    if (option->kind == ValueKind::kFlag) {
      if (equals != std::string::npos) return BadUsage(syntax, name + " takes no value");
    } else if (equals != std::string::npos) {
      // The value points into argv itself rather than into the local copy, so it stays valid after
      // this iteration.
      value = argv[i] + equals + 1;
    } else if (i + 1 < argc) {
      // The next argument is always taken as the value, even one starting with '-', so "--port
      // --json" sets the port to "--json".
      value = argv[++i];
    } else {
      return BadUsage(syntax, name + " needs a value (" + option->value + ")");
    }
    int number = 0;
    if (option->kind == ValueKind::kBaud && !ParseBaud(value, number)) {
      return BadUsage(syntax, name + " needs a positive number, not '" + value + "'");
    }
    if (option->kind == ValueKind::kSeconds && !ParseSeconds(value, number)) {
      return BadUsage(syntax, name + " needs a number of seconds, not '" + value + "'");
    }
    // An empty text value such as "--log=" is refused like a missing one.
    if (option->kind == ValueKind::kText && *value == '\0') {
      return BadUsage(syntax, name + " needs a value (" + option->value + ")");
    }
    option->apply(options, value, number);
  }
  // The count is checked only after the loop, so --help or --version anywhere returns before a
  // wrong count can be reported.
  if (options.positional.size() != static_cast<size_t>(syntax.positionalCount)) {
    return BadUsage(syntax, syntax.positionalCount == 0
                                ? std::string("takes no arguments besides its options")
                                : std::string("expects ") + syntax.positionals);
  }
  // KESTRO_PORT is consulted only by commands that take --port, and only when --port was not
  // given, because an empty --port is refused above. portFromEnvironment lets later messages say
  // where the port came from.
  if ((syntax.options & kPortOption) && options.port.isEmpty()) {
    options.port = qEnvironmentVariable("KESTRO_PORT");
    options.portFromEnvironment = !options.port.isEmpty();
  }
  return ParseOutcome::kRun;
}

std::string CommandUsage(const CommandSyntax& syntax) {
  // Help lines after the first are indented 24 columns: the 22-column head plus its two spaces, so
  // they align under the first line's text.
  std::string text = UsageLine(syntax) + "\n" + syntax.summary + "\n";
  text += "\noptions:\n";
  for (const OptionEntry& option : kOptions) {
    if (!(option.group & syntax.options)) continue;
    std::string head = std::string("  ") + option.name;
    if (option.kind != ValueKind::kFlag) head += std::string(" ") + option.value;
    std::string help = option.help;
    std::string indented;
    for (char c : help) {
      indented += c;
      if (c == '\n') indented += std::string(24, ' ');
    }
    char line[512];
    std::snprintf(line, sizeof line, "%-22s  %s\n", head.c_str(), indented.c_str());
    text += line;
  }

  char line[128];
  std::snprintf(line, sizeof line, "%-22s  %s\n%-22s  %s\n", "  -h, --help", "this text",
                "  --version", "the program's version");
  text += line;
  if (syntax.notes != nullptr) text += std::string("\n") + syntax.notes + "\n";
  return text;
}

std::string VersionLine() {
  char line[64];
  // The minor number is zero-padded to two digits, so 1 and 5 print as "kestro-cli 1.05".
  std::snprintf(line, sizeof line, "kestro-cli %d.%02d\n", kVersionMajor, kVersionMinor);
  return line;
}

}  // namespace kestro
