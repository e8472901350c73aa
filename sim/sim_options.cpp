/*
 * Reads the simulator's command line into SimOptions and builds its help and version texts. One
 * table, kOptions, drives all of it. Each row gives an option's section, name, value kind, numeric
 * range, help and setter, so parsing, the help layout and the per-module check all read the same
 * rows. ParseSimOptions checks each value before calling the row's setter, then checks the options
 * that depend on each other. --module-faults values are checked but kept as text, and
 * ModuleOptions later replays them through the same rows onto a copy for one module.
 */
#include "sim/sim_options.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "firmware/hex_number.h"
#include "kestro/version.h"
#include "protocol/protocol.h"
#include "sim/module_fleet.h"
#include "sim/reply_frame.h"

namespace kestro {

namespace {

// Set before the arguments are read, so it holds unless --flash-delay appears.
constexpr unsigned kDefaultFlashDelayMs = 2000;
constexpr unsigned long kDayMs = 86400000;
constexpr unsigned long kMaxBaud = kHighestBaud;
// Upper bound of the request counts of --babble-after and --vanish-after.
constexpr unsigned long kMaxCount = 1000000000;
// Upper bound of --modules and of the module number in --module-faults.
constexpr unsigned long kMaxModules = 256;

// Printed before the option list that SimUsageText builds from kOptions; kUsageTail follows that
// list.
constexpr char kUsageHead[] =
    "Usage: kestro-sim [OPTION]...\n"
    "Serves a simulated KQ-417T module on a pseudo-terminal until SIGINT or SIGTERM.\n"
    "The first line of standard output is the port path; requests are logged to\n"
    "standard error, one line each in hex.\n"
    "\n";
constexpr char kUsageTail[] =
    "With --modules N and --dir DIR it serves N modules, module K on its own\n"
    "pseudo-terminal linked as DIR/kq417t-K. Standard output has a line\n"
    "\"kq417t-K PORT\" for each as it comes up, then \"unplugged kq417t-K\" and\n"
    "\"plugged kq417t-K PORT\" as modules go and come. Standard input takes one\n"
    "command a line: unplug K, plug K (a new unit, its memory erased), next K\n"
    "(unplug, then plug) and quit. The module and fault options apply to every\n"
    "module; module K draws its faults from seed + K, each later unit in its\n"
    "socket from N further on.\n"
    "\n"
    "Numbers may be decimal or 0x-prefixed hexadecimal. A value follows its option\n"
    "as the next argument or after '=': --baud 9600 or --baud=9600.\n";
// The help of an option starts in this column; its further lines too.
constexpr size_t kHelpColumn = 22;
constexpr char kOptionIndent[] = "  ";

// What an option's value is and how it is read.
enum class ValueKind {
  kHelp,        // no value: prints the help and ends
  kVersion,     // no value: prints the version and ends
  kFlag,        // no value
  kNumber,      // decimal or 0x-prefixed hexadecimal, from `min` to `max`
  kRate,        // a chance from 0 to 1
  kText,        // any text
  kPath,        // any text but an empty one
  kHexBytes,    // 1 to kMaxReplyPayload bytes as pairs of hex digits
  kMapVersion,  // one character, or a byte as 0xNN
  kFormat,      // 2 or 4, the digit of the format byte
  kPerModule,   // K:OPTION=VALUE,...: options of the Module, Flash and Faults sections
};

// An option's value once read.
struct OptionValue {
  // Points at the argument as given. The kText and kPath setters copy it into a string.
  const char* text = "";
  unsigned long number = 0;  // kNumber, kMapVersion, kFormat
  // Filled only for kRate.
  double rate = 0;
  // Filled only for kHexBytes.
  std::vector<uint8_t> bytes;
};

struct OptionRow {
  const char* section;  // heading printed above the first row of each section
  const char* name;
  const char* valueName;  // shown after the name in the help; empty without a value
  ValueKind kind;
  unsigned long min;  // range of a kNumber
  unsigned long max;
  const char* help;  // a '\n' starts a further line, indented to kHelpColumn
  // Stores the checked value in the options. It is null for --module-faults, --help and --version,
  // which ParseSimOptions handles itself.
  void (*set)(SimOptions& options, const OptionValue& value);
};

using O = SimOptions;
using V = OptionValue;

// Row order is the help order. Rows of one section must stay together, because SimUsageText prints
// a heading each time the section text changes.
constexpr OptionRow kOptions[] = {
    {"Module", "--map-version", "C", ValueKind::kMapVersion, 0, 0,
     "memory-map version letter, or a byte as 0xNN (default A)",
     [](O& o, const V& v) { o.config.mapVersion = static_cast<uint8_t>(v.number); }},
    {"Module", "--identity", "TEXT", ValueKind::kText, 0, 0,
     "identity digits, 3 characters sent (default 067)",
     [](O& o, const V& v) { o.config.identity = v.text; }},
    {"Module", "--firmware", "TEXT", ValueKind::kText, 0, 0,
     "firmware version, 4 characters sent (default 1.05)",
     [](O& o, const V& v) { o.config.firmware = v.text; }},
    {"Module", "--read-block", "N", ValueKind::kNumber, 0, 0xFF,
     "read block byte, 0 to 255 (default 64)",
     [](O& o, const V& v) { o.config.readBlock = static_cast<uint8_t>(v.number); }},
    {"Module", "--write-block", "N", ValueKind::kNumber, 0, 0xFF,
     "write block byte, 0 to 255 (default 64)",
     [](O& o, const V& v) { o.config.writeBlock = static_cast<uint8_t>(v.number); }},
    {"Module", "--format", "2|4", ValueKind::kFormat, 0, 0,
     "read-back data plain (2) or enciphered (4) (default 2)",
     [](O& o, const V& v) {
       // Only 2 or 4 reach the setter, so anything but 4 means plain.
       o.config.readFormat = v.number == 4 ? kFormatEnciphered : kFormatPlain;
     }},

    {"Flash", "--flash-delay", "MS", ValueKind::kNumber, 0, kDayMs,
     "time a flash takes before its report (default 2000)",
     [](O& o, const V& v) { o.config.flashDelayMs = static_cast<unsigned>(v.number); }},
    {"Flash", "--flash-error", "CODE", ValueKind::kNumber, 0, 0xFF,
     "report this error code instead of the checksum",
     [](O& o, const V& v) {
       // --flash-error and --flash-reply both set the outcome, so whichever comes last wins.
       o.config.flashOutcome = FlashOutcome::kError;
       o.config.flashErrorCode = static_cast<uint8_t>(v.number);
     }},
    {"Flash", "--flash-reply", "HEX", ValueKind::kHexBytes, 0, 0,
     "report these payload bytes instead, e.g. \"7F 02 12 34\"",
     [](O& o, const V& v) {
       o.config.flashOutcome = FlashOutcome::kRawReply;
       o.config.flashReply = v.bytes;
     }},

    {"Faults", "--busy", "N", ValueKind::kNumber, 0, 1000000, "answer the next N requests busy",
     [](O& o, const V& v) { o.busyCount = static_cast<unsigned>(v.number); }},
    {"Faults", "--busy-rate", "P", ValueKind::kRate, 0, 0,
     "chance (0 to 1) that a request is answered busy",
     [](O& o, const V& v) { o.config.faultRates.busy = v.rate; }},
    {"Faults", "--corrupt-rate", "P", ValueKind::kRate, 0, 0,
     "chance that a reply has a wrong check byte",
     [](O& o, const V& v) { o.config.faultRates.corrupt = v.rate; }},
    {"Faults", "--drop-rate", "P", ValueKind::kRate, 0, 0, "chance that a reply is not sent",
     [](O& o, const V& v) { o.config.faultRates.drop = v.rate; }},
    {"Faults", "--noise", "", ValueKind::kFlag, 0, 0, "random bytes before every reply",
     [](O& o, const V&) { o.config.faultRates.noise = 1.0; }},
    {"Faults", "--slow-bytes", "MS", ValueKind::kNumber, 0, 60000,
     "MS between the bytes of every reply",
     [](O& o, const V& v) {
       // A zero gap turns the trickle fault off rather than trickling with no gap.
       o.config.trickleGapMs = static_cast<unsigned>(v.number);
       o.config.faultRates.trickle = v.number > 0 ? 1.0 : 0.0;
     }},
    {"Faults", "--baud", "N", ValueKind::kNumber, 1, kMaxBaud, "pace the line at N baud (8N1)",
     [](O& o, const V& v) { o.config.baud = static_cast<unsigned>(v.number); }},
    {"Faults", "--babble", "", ValueKind::kFlag, 0, 0,
     "stream bytes that never make a frame (at the --baud rate, else\n"
     "in small bursts every millisecond) and answer nothing",
     [](O& o, const V&) { o.config.babble = true; }},
    {"Faults", "--babble-after", "N", ValueKind::kNumber, 0, kMaxCount,
     "the same, once N requests are answered",
     [](O& o, const V& v) { o.config.babbleAfter = static_cast<unsigned>(v.number); }},
    {"Faults", "--vanish-after", "N", ValueKind::kNumber, 0, kMaxCount,
     "the port vanishes once N requests are answered",
     [](O& o, const V& v) { o.config.vanishAfter = static_cast<unsigned>(v.number); }},
    {"Faults", "--revive-after", "MS", ValueKind::kNumber, 0, kDayMs,
     "a vanished port comes back MS later on a new pseudo-terminal;\n"
     "its path is printed as a new line (and --link follows it)",
     [](O& o, const V& v) { o.config.reviveAfterMs = static_cast<unsigned>(v.number); }},
    {"Faults", "--seed", "N", ValueKind::kNumber, 0, 0xFFFFFFFF,
     "seed of the random faults (default 1)",
     [](O& o, const V& v) { o.config.seed = static_cast<uint32_t>(v.number); }},

    {"Several modules", "--modules", "N", ValueKind::kNumber, 1, kMaxModules,
     "serve N modules, module K linked as DIR/kq417t-K, and take\n"
     "commands on standard input: unplug K, plug K, next K, quit",
     [](O& o, const V& v) { o.modules = static_cast<unsigned>(v.number); }},
    {"Several modules", "--dir", "DIR", ValueKind::kPath, 0, 0,
     "the folder of the modules' links (made if missing)",
     [](O& o, const V& v) { o.folder = v.text; }},
    {"Several modules", "--module-faults", "K:LIST", ValueKind::kPerModule, 0, 0,
     "module and fault options for module K alone, without their\n"
     "dashes, e.g. 3:drop-rate=0.2,vanish-after=40 (repeatable)",
     nullptr},
    {"Several modules", "--swap-every", "MS", ValueKind::kNumber, 0, kDayMs,
     "MS after a module's flash report has been read, swap it for a\n"
     "new unit (memory erased) on a new pseudo-terminal",
     [](O& o, const V& v) { o.swapEveryMs = static_cast<unsigned>(v.number); }},

    {"Output", "--link", "PATH", ValueKind::kPath, 0, 0,
     "also publish the port as the symbolic link PATH (replaced if\n"
     "present, removed on exit)",
     [](O& o, const V& v) { o.linkPath = v.text; }},
    {"Output", "--quiet", "", ValueKind::kFlag, 0, 0, "do not log requests",
     [](O& o, const V&) { o.quiet = true; }},
    {"Output", "--help", "", ValueKind::kHelp, 0, 0, "show this text", nullptr},
    {"Output", "--version", "", ValueKind::kVersion, 0, 0, "show the program's version", nullptr},
};

// The two failures lead to different messages in NumberProblem.
enum class NumberRead { kOk, kNotANumber, kOutOfRange };

// Decimal, or hexadecimal after "0x"; no sign, no blanks.
NumberRead ParseNumber(const char* text, unsigned long min, unsigned long max,
                       unsigned long& value) {
  unsigned base = 10;
  // Only a 0x prefix switches the base. "0" alone stays decimal because text[1] is then the
  // terminator, and a bare "0x" is refused by the next check.
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text += 2;
  }
  if (*text == '\0') return NumberRead::kNotANumber;
  uint64_t parsed = 0;
  bool tooLarge = false;
  for (; *text != '\0'; ++text) {
    // A letter digit is at least 10, so comparing with `base` is what refuses "1A" in decimal.
    const unsigned digit = HexDigitValue(*text);
    if (digit >= base) return NumberRead::kNotANumber;
    // Once past `max` the rest is only checked for digits, so nothing wraps around.
    if (!tooLarge) parsed = parsed * base + digit;
    // Example with max 255 and "0x1000": after "100" parsed is 256, which is over 255, so the last
    // "0" is only checked and the result is out of range.
    tooLarge = tooLarge || parsed > max;
  }
  // min is checked only after the whole text is read; --baud 0, with min 1, is out of range.
  if (tooLarge || parsed < min) return NumberRead::kOutOfRange;
  value = static_cast<unsigned long>(parsed);
  return NumberRead::kOk;
}

NumberRead ParseRate(const char* text, double& value) {
  errno = 0;
  char* end = nullptr;
  const double parsed = std::strtod(text, &end);
  // strtod also takes leading blanks, signs and forms like "1e-1" or "inf". Trailing text, a range
  // error and NaN are refused here, while infinity falls to the range check below.
  if (end == text || *end != '\0' || errno != 0 || std::isnan(parsed)) {
    return NumberRead::kNotANumber;
  }
  // Written as a negated range so that every value outside 0 to 1 inclusive counts as out of
  // range.
  if (!(parsed >= 0.0 && parsed <= 1.0)) return NumberRead::kOutOfRange;
  value = parsed;
  return NumberRead::kOk;
}

// Pairs of hex digits, optionally separated by blanks, ':', ',' or '-'.
bool ParseHexBytes(const char* text, std::vector<uint8_t>& out) {
  out.clear();
  for (const char* p = text; *p != '\0';) {
    // Separators may repeat, lead or trail, so "7F 02", "7F:02" and "7F02" give the same two
    // bytes.
    if (*p == ' ' || *p == ':' || *p == ',' || *p == '-') {
      ++p;
      continue;
    }
    const uint8_t high = HexDigitValue(p[0]);
    // The low digit is read only when the high one is valid. A single trailing digit meets the
    // terminator as its low digit and fails.
    const uint8_t low = high == kNotHexDigit ? kNotHexDigit : HexDigitValue(p[1]);
    if (low == kNotHexDigit) return false;
    out.push_back(static_cast<uint8_t>(high * 16 + low));
    p += 2;
  }
  // A text of separators alone gives no bytes and fails like a too-long one.
  return !out.empty() && out.size() <= kMaxReplyPayload;
}

bool ParseMapVersion(const char* text, unsigned long& value) {
  // A single character is its own byte, so "0" means the character '0', not zero; a byte value
  // needs the 0x form, as in "0x41".
  if (text[0] != '\0' && text[1] == '\0') {
    value = static_cast<unsigned char>(text[0]);
    return true;
  }
  if (std::strncmp(text, "0x", 2) != 0 && std::strncmp(text, "0X", 2) != 0) return false;
  return ParseNumber(text, 0, 0xFF, value) == NumberRead::kOk;
}

// What a wrong number is told.
std::string NumberProblem(NumberRead read, const std::string& range) {
  return read == NumberRead::kNotANumber ? "is not a number" : "is out of range (" + range + ")";
}

// Reads `text` as the value of `row`. On failure `problem` says what is wrong
// with it, to follow the quoted value.
bool ParseValue(const OptionRow& row, const char* text, OptionValue& value, std::string& problem) {
  // Set for every kind so the text setters can use it. The other fields keep their defaults unless
  // the kind fills them.
  value.text = text;
  switch (row.kind) {
    case ValueKind::kHelp:
    case ValueKind::kVersion:
    case ValueKind::kFlag:
    case ValueKind::kText:
      return true;
    case ValueKind::kNumber: {
      const NumberRead read = ParseNumber(text, row.min, row.max, value.number);
      if (read == NumberRead::kOk) return true;
      // The range in the message comes from the row, e.g. "is out of range (1 to 256)" for
      // --modules.
      problem = NumberProblem(read, std::to_string(row.min) + " to " + std::to_string(row.max));
      return false;
    }
    case ValueKind::kRate: {
      const NumberRead read = ParseRate(text, value.rate);
      if (read == NumberRead::kOk) return true;
      problem = NumberProblem(read, "0 to 1");
      return false;
    }
    case ValueKind::kPath:
      if (text[0] != '\0') return true;
      problem = "is not a path";
      return false;
    case ValueKind::kHexBytes:
      if (ParseHexBytes(text, value.bytes)) return true;
      problem = "is not 1 to " + std::to_string(kMaxReplyPayload) + " bytes as pairs of hex digits";
      return false;
    case ValueKind::kMapVersion:
      if (ParseMapVersion(text, value.number)) return true;
      problem = "is not one character, nor a byte as 0xNN";
      return false;
    case ValueKind::kFormat:
      // Compared as whole strings, so "04" or "2 " is refused. The digit itself becomes the
      // number.
      if (std::strcmp(text, "2") == 0 || std::strcmp(text, "4") == 0) {
        value.number = static_cast<unsigned long>(text[0] - '0');
        return true;
      }
      problem = "is not 2 or 4";
      return false;
    case ValueKind::kPerModule:
      return true;  // read by ParseModuleFaults
  }
  // Reached only if row.kind holds a value outside the enum.
  return false;
}

// Help, version and flags take no value; every other kind, kPerModule included, needs one.
bool TakesValue(const OptionRow& row) {
  return row.kind != ValueKind::kHelp && row.kind != ValueKind::kVersion &&
         row.kind != ValueKind::kFlag;
}

const OptionRow* FindOption(const std::string& name) {
  // -h is the one short name, and it is looked up as --help.
  if (name == "-h") return FindOption("--help");
  for (const OptionRow& row : kOptions) {
    if (name == row.name) return &row;
  }
  return nullptr;
}

// An option that sets up one module: one of the Module, Flash and Faults sections.
bool OfOneModule(const OptionRow& row) {
  // Matches on section headings, so renaming a section in kOptions changes which options
  // --module-faults accepts.
  return std::strcmp(row.section, "Module") == 0 || std::strcmp(row.section, "Flash") == 0 ||
         std::strcmp(row.section, "Faults") == 0;
}

// Reads the value of --module-faults, K:OPTION[=VALUE],..., checking every
// option and value as the command line would. `error` is the whole message.
bool ParseModuleFaults(const std::string& text, ModuleFaults& faults, std::string& error) {
  const std::string head = "--module-faults: ";
  const size_t colon = text.find(':');
  // The module as its number or its link's name.
  std::string number = text.substr(0, colon);
  // A leading kModuleLinkPrefix is stripped, so both the link's name and the bare number name the
  // module.
  if (number.rfind(kModuleLinkPrefix, 0) == 0) number.erase(0, std::strlen(kModuleLinkPrefix));
  unsigned long module = 0;
  if (colon == std::string::npos ||
      ParseNumber(number.c_str(), 1, kMaxModules, module) != NumberRead::kOk) {
    error = head + "'" + text + "' does not start with a module number (1 to " +
            std::to_string(kMaxModules) + ") and ':'";
    return false;
  }
  faults.module = static_cast<unsigned>(module);
  faults.options.clear();
  size_t start = colon + 1;
  for (;;) {
    const size_t comma = text.find(',', start);
    // With no further comma, npos as the count takes the rest of the text.
    const std::string item = text.substr(start, comma == std::string::npos ? comma : comma - start);
    const size_t equals = item.find('=');
    std::string name = item.substr(0, equals);
    // Names may come with or without their dashes. An empty item, as in "3:" or a doubled comma,
    // becomes "--" and is refused as not an option.
    if (name.rfind("--", 0) != 0) name = "--" + name;
    const OptionRow* row = FindOption(name);
    // Only Module, Flash and Faults options pass, so --modules, --dir and --module-faults itself
    // cannot appear here.
    if (row == nullptr || !OfOneModule(*row)) {
      error = head + "'" + item + "' is not an option of one module";
      return false;
    }
    if (!TakesValue(*row) && equals != std::string::npos) {
      error = head + "option " + name + " takes no value";
      return false;
    }
    if (TakesValue(*row)) {
      if (equals == std::string::npos) {
        error = head + "option " + name + " needs a value";
        return false;
      }
      const std::string valueText = item.substr(equals + 1);
      OptionValue value;
      std::string problem;
      if (!ParseValue(*row, valueText.c_str(), value, problem)) {
        error = head + name + ": '" + valueText + "' " + problem;
        return false;
      }
      // Kept as "--name=value" text so that ApplyOption can replay it through the same row later.
      faults.options.push_back(name + "=" + valueText);
    } else {
      faults.options.push_back(name);
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return true;
}

// Sets one option given as "--name" or "--name=value", already checked.
void ApplyOption(const std::string& option, SimOptions& options) {
  const size_t equals = option.find('=');
  // Without '=', substr with npos takes the whole option as the name.
  const OptionRow* row = FindOption(option.substr(0, equals));
  // Rows without a setter have nothing to replay.
  if (row == nullptr || row->set == nullptr) return;
  const std::string text = equals == std::string::npos ? std::string() : option.substr(equals + 1);
  OptionValue value;
  std::string problem;
  // The value was checked when it was read, so ParseValue only rebuilds it here; a failure would
  // just skip the option.
  if (ParseValue(*row, text.c_str(), value, problem)) row->set(options, value);
}

// The options that only make sense together. Empty when they agree.
std::string CheckCombination(const SimOptions& options) {
  // Checked only after all arguments are read, so the order of the options on the command line
  // does not matter.
  if (options.modules == 0) {
    if (!options.folder.empty()) return "option --dir needs --modules";
    if (!options.moduleFaults.empty()) return "option --module-faults needs --modules";
    if (options.swapEveryMs > 0) return "option --swap-every needs --modules";
    return {};
  }
  if (options.folder.empty()) return "option --modules needs --dir";
  if (!options.linkPath.empty())
    return "option --link does not go with --modules (links go in --dir)";
  for (const ModuleFaults& faults : options.moduleFaults) {
    // Module numbers were checked against kMaxModules while parsing; only here is the real count
    // known.
    if (faults.module > options.modules) {
      return "--module-faults: there is no module " + std::to_string(faults.module) + " of " +
             std::to_string(options.modules);
    }
  }
  return {};
}

}  // namespace

SimCommand ParseSimOptions(int argc, char** argv, SimOptions& options, std::string& error) {
  options.config.flashDelayMs = kDefaultFlashDelayMs;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    // A lone "-" or any argument not starting with a dash is refused.
    if (arg[0] != '-' || arg[1] == '\0') {
      error = std::string("unexpected argument '") + arg + "'";
      return SimCommand::kBadUsage;
    }
    // --name=VALUE gives the value in the same argument.
    const char* equals = std::strncmp(arg, "--", 2) == 0 ? std::strchr(arg, '=') : nullptr;
    const std::string name = equals != nullptr ? std::string(arg, equals) : std::string(arg);
    const OptionRow* row = FindOption(name);
    if (row == nullptr) {
      error = "unknown option " + name;
      return SimCommand::kBadUsage;
    }
    if (!TakesValue(*row) && equals != nullptr) {
      error = "option " + name + " takes no value";
      return SimCommand::kBadUsage;
    }
    // Help and version end the parse at once, so later arguments are never checked.
    if (row->kind == ValueKind::kHelp) return SimCommand::kHelp;
    if (row->kind == ValueKind::kVersion) return SimCommand::kVersion;
    if (row->kind == ValueKind::kPerModule) {
      ModuleFaults faults;
      // Without '=', the next argument is taken as the value even if it starts with a dash.
      const char* text = equals != nullptr ? equals + 1 : (i + 1 < argc ? argv[++i] : nullptr);
      if (text == nullptr) {
        error = "option " + name + " needs a value";
        return SimCommand::kBadUsage;
      }
      // ParseModuleFaults writes the whole message into `error`.
      if (!ParseModuleFaults(text, faults, error)) return SimCommand::kBadUsage;
      options.moduleFaults.push_back(std::move(faults));
      continue;
    }
    OptionValue value;
    if (TakesValue(*row)) {
      const char* text = nullptr;
      if (equals != nullptr) {
        text = equals + 1;
      } else if (i + 1 < argc) {
        text = argv[++i];
      } else {
        error = "option " + name + " needs a value";
        return SimCommand::kBadUsage;
      }
      std::string problem;
      if (!ParseValue(*row, text, value, problem)) {
        error = name + ": '" + text + "' " + problem;
        return SimCommand::kBadUsage;
      }
    }
    // Every row that reaches here has a setter, because the rows with null setters return or
    // continue above.
    row->set(options, value);
  }
  error = CheckCombination(options);
  return error.empty() ? SimCommand::kServe : SimCommand::kBadUsage;
}

SimOptions ModuleOptions(const SimOptions& options, unsigned module) {
  SimOptions result = options;
  // Module K draws from seed + K, and the cast wraps a sum past 32 bits.
  result.config.seed = static_cast<uint32_t>(options.config.seed + module);
  // Each matching entry is replayed in the order given on top of the shared options, so a later
  // value overrides an earlier one.
  for (const ModuleFaults& faults : options.moduleFaults) {
    if (faults.module != module) continue;
    for (const std::string& option : faults.options)
      ApplyOption(option, result);
  }
  return result;
}

std::string SimUsageText() {
  std::string text = kUsageHead;
  const char* section = "";
  for (const OptionRow& row : kOptions) {
    if (std::strcmp(section, row.section) != 0) {
      section = row.section;
      text += std::string(section) + ":\n";
    }
    std::string line = kOptionIndent;
    if (row.kind == ValueKind::kHelp) line += "-h, ";
    line += row.name;
    if (TakesValue(row)) line += std::string(" ") + row.valueName;
    // A name too long to leave two blanks before the help column goes on its own line. For
    // example, "  --module-faults K:LIST" is 24 characters, so its help starts on the next line,
    // while "  --map-version C" is padded to column 22.
    if (line.size() + 2 > kHelpColumn) {
      text += line + "\n";
      line.clear();
    }
    // After a name on its own line the line is empty, so this pads it fully.
    line.resize(kHelpColumn, ' ');
    for (const char* h = row.help; *h != '\0'; ++h) {
      line += *h;
      // Each further help line gets the same indent.
      if (*h == '\n') line.append(kHelpColumn, ' ');
    }
    text += line + "\n";
  }
  return text + kUsageTail;
}

std::string SimVersionText() {
  char text[48];
  // The minor number is printed with two digits, so 1 and 5 give "kestro-sim 1.05".
  std::snprintf(text, sizeof text, "kestro-sim %d.%02d", kVersionMajor, kVersionMinor);
  return text;
}

}  // namespace kestro
