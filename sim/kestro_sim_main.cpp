// kestro-sim: a simulated KQ-417T module on a pseudo-terminal, for people and
// scripts. The first line of standard output is the port path to hand to
// Kestro's --port; every request is logged to standard error in hex.

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "firmware/hex_number.h"
#include "sim/module_simulator.h"
#include "sim/reply_frame.h"

namespace {

using kestro::FaultSet;
using kestro::ModuleSimulator;
using kestro::SimConfig;

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr unsigned kDefaultFlashDelayMs = 2000;

const char kUsage[] =
    "Usage: kestro-sim [OPTION]...\n"
    "Serves a simulated KQ-417T module on a pseudo-terminal until SIGINT or SIGTERM.\n"
    "The first line of standard output is the port path; requests are logged to\n"
    "standard error, one line each in hex.\n"
    "\n"
    "Module:\n"
    "  --map-version C     memory-map version letter, or a byte as 0xNN (default A)\n"
    "  --identity TEXT     identity digits, 3 characters sent (default 067)\n"
    "  --firmware TEXT     firmware version, 4 characters sent (default 1.05)\n"
    "  --read-block N      read block byte, 0 to 255 (default 64)\n"
    "  --write-block N     write block byte, 0 to 255 (default 64)\n"
    "  --format 2|4        read-back data plain (2) or enciphered (4) (default 2)\n"
    "Flash:\n"
    "  --flash-delay MS    time a flash takes before its report (default 2000)\n"
    "  --flash-error CODE  report this error code instead of the checksum\n"
    "  --flash-reply HEX   report these payload bytes instead, e.g. \"7F 02 12 34\"\n"
    "Faults:\n"
    "  --busy N            answer the next N requests busy\n"
    "  --busy-rate P       chance (0 to 1) that a request is answered busy\n"
    "  --corrupt-rate P    chance that a reply has a wrong check byte\n"
    "  --drop-rate P       chance that a reply is not sent\n"
    "  --noise             random bytes before every reply\n"
    "  --slow-bytes MS     MS between the bytes of every reply\n"
    "  --baud N            pace the line at N baud (8N1)\n"
    "  --babble            stream bytes that never make a frame (at the --baud rate, else\n"
    "                      in small bursts every millisecond) and answer nothing\n"
    "  --babble-after N    the same, once N requests are answered\n"
    "  --vanish-after N    the port vanishes once N requests are answered\n"
    "  --revive-after MS   a vanished port comes back MS later on a new pseudo-terminal;\n"
    "                      its path is printed as a new line (and --link follows it)\n"
    "  --seed N            seed of the random faults (default 1)\n"
    "Output:\n"
    "  --link PATH         also publish the port as the symbolic link PATH (replaced if\n"
    "                      present, removed on exit)\n"
    "  --quiet             do not log requests\n"
    "  --help              show this text\n"
    "Numbers may be decimal or 0x-prefixed hexadecimal.\n";

struct Options {
  SimConfig config;
  unsigned busyCount = 0;
  std::string linkPath;
  bool quiet = false;
};

bool ParseUnsigned(const char* text, unsigned long max, unsigned long& value) {
  if (*text == '\0' || *text == '-' || *text == '+') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long parsed = std::strtoul(text, &end, 0);
  if (errno != 0 || *end != '\0' || parsed > max) return false;
  value = parsed;
  return true;
}

bool ParseRate(const char* text, double& value) {
  errno = 0;
  char* end = nullptr;
  const double parsed = std::strtod(text, &end);
  if (end == text || *end != '\0' || errno != 0 || !(parsed >= 0.0 && parsed <= 1.0)) return false;
  value = parsed;
  return true;
}

// Pairs of hex digits, optionally separated by blanks, ':', ',' or '-'.
bool ParseHexBytes(const char* text, std::vector<uint8_t>& out) {
  out.clear();
  for (const char* p = text; *p != '\0';) {
    if (*p == ' ' || *p == ':' || *p == ',' || *p == '-') {
      ++p;
      continue;
    }
    const uint8_t high = kestro::HexDigitValue(p[0]);
    const uint8_t low =
        high == kestro::kNotHexDigit ? kestro::kNotHexDigit : kestro::HexDigitValue(p[1]);
    if (low == kestro::kNotHexDigit) return false;
    out.push_back(static_cast<uint8_t>(high * 16 + low));
    p += 2;
  }
  return !out.empty() && out.size() <= kestro::kMaxReplyPayload;
}

bool ParseMapVersion(const char* text, uint8_t& value) {
  if (text[0] != '\0' && text[1] == '\0') {
    value = static_cast<uint8_t>(text[0]);
    return true;
  }
  unsigned long parsed;
  if (std::strncmp(text, "0x", 2) != 0 && std::strncmp(text, "0X", 2) != 0) return false;
  if (!ParseUnsigned(text, 0xFF, parsed)) return false;
  value = static_cast<uint8_t>(parsed);
  return true;
}

int Usage(const char* message, const char* detail) {
  std::fprintf(stderr, "kestro-sim: %s%s\nTry 'kestro-sim --help'.\n", message, detail);
  return kExitUsage;
}

// Parses the command line. Returns -1 to go on, or an exit status.
int ParseOptions(int argc, char** argv, Options& options) {
  SimConfig& c = options.config;
  c.flashDelayMs = kDefaultFlashDelayMs;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (name == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (name == "--noise") {
      c.faultRates.noise = 1.0;
      continue;
    }
    if (name == "--babble") {
      c.babble = true;
      continue;
    }
    if (name == "--quiet") {
      options.quiet = true;
      continue;
    }
    if (name.rfind("--", 0) != 0) return Usage("unexpected argument ", argv[i]);
    if (i + 1 >= argc) return Usage("missing value for ", argv[i]);
    const char* value = argv[++i];
    unsigned long number = 0;
    bool ok = true;
    if (name == "--map-version") {
      ok = ParseMapVersion(value, c.mapVersion);
    } else if (name == "--identity") {
      c.identity = value;
    } else if (name == "--firmware") {
      c.firmware = value;
    } else if (name == "--read-block") {
      ok = ParseUnsigned(value, 0xFF, number);
      c.readBlock = static_cast<uint8_t>(number);
    } else if (name == "--write-block") {
      ok = ParseUnsigned(value, 0xFF, number);
      c.writeBlock = static_cast<uint8_t>(number);
    } else if (name == "--format") {
      ok = std::strcmp(value, "2") == 0 || std::strcmp(value, "4") == 0;
      c.readFormat = value[0] == '4' ? kestro::kFormatEnciphered : kestro::kFormatPlain;
    } else if (name == "--flash-delay") {
      ok = ParseUnsigned(value, 86400000, number);
      c.flashDelayMs = static_cast<unsigned>(number);
    } else if (name == "--flash-error") {
      ok = ParseUnsigned(value, 0xFF, number);
      c.flashOutcome = kestro::FlashOutcome::kError;
      c.flashErrorCode = static_cast<uint8_t>(number);
    } else if (name == "--flash-reply") {
      ok = ParseHexBytes(value, c.flashReply);
      c.flashOutcome = kestro::FlashOutcome::kRawReply;
    } else if (name == "--busy") {
      ok = ParseUnsigned(value, 1000000, number);
      options.busyCount = static_cast<unsigned>(number);
    } else if (name == "--busy-rate") {
      ok = ParseRate(value, c.faultRates.busy);
    } else if (name == "--corrupt-rate") {
      ok = ParseRate(value, c.faultRates.corrupt);
    } else if (name == "--drop-rate") {
      ok = ParseRate(value, c.faultRates.drop);
    } else if (name == "--slow-bytes") {
      ok = ParseUnsigned(value, 60000, number);
      c.trickleGapMs = static_cast<unsigned>(number);
      c.faultRates.trickle = number > 0 ? 1.0 : 0.0;
    } else if (name == "--baud") {
      ok = ParseUnsigned(value, 100000000, number) && number > 0;
      c.baud = static_cast<unsigned>(number);
    } else if (name == "--babble-after") {
      ok = ParseUnsigned(value, 1000000000, number);
      c.babbleAfter = static_cast<unsigned>(number);
    } else if (name == "--vanish-after") {
      ok = ParseUnsigned(value, 1000000000, number);
      c.vanishAfter = static_cast<unsigned>(number);
    } else if (name == "--revive-after") {
      ok = ParseUnsigned(value, 86400000, number);
      c.reviveAfterMs = static_cast<unsigned>(number);
    } else if (name == "--seed") {
      ok = ParseUnsigned(value, 0xFFFFFFFF, number);
      c.seed = static_cast<uint32_t>(number);
    } else if (name == "--link") {
      ok = value[0] != '\0';
      options.linkPath = value;
    } else {
      return Usage("unknown option ", name.c_str());
    }
    if (!ok) return Usage(("bad value for " + name + ": ").c_str(), value);
  }
  return -1;
}

// Points the symbolic link `link` at `target`, replacing an earlier link in one
// step. Anything at `link` that is not a symbolic link is left alone.
bool PublishLink(const std::string& link, const std::string& target) {
  struct stat info;
  if (::lstat(link.c_str(), &info) == 0 && !S_ISLNK(info.st_mode)) {
    std::fprintf(stderr, "kestro-sim: %s exists and is not a symbolic link\n", link.c_str());
    return false;
  }
  const std::string temporary = link + ".kestro-sim." + std::to_string(::getpid());
  ::unlink(temporary.c_str());
  if (::symlink(target.c_str(), temporary.c_str()) != 0 ||
      ::rename(temporary.c_str(), link.c_str()) != 0) {
    std::fprintf(stderr, "kestro-sim: cannot link %s: %s\n", link.c_str(), std::strerror(errno));
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

void RemoveLink(const std::string& link) {
  struct stat info;
  if (::lstat(link.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) ::unlink(link.c_str());
}

void LogRequest(const ModuleSimulator::Bytes& request) {
  std::string line = "request";
  char hex[4];
  for (uint8_t byte : request) {
    std::snprintf(hex, sizeof hex, " %02X", byte);
    line += hex;
  }
  line += '\n';
  std::fputs(line.c_str(), stderr);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  const int parsed = ParseOptions(argc, argv, options);
  if (parsed >= 0) return parsed;

  // The signals are taken by sigwait below; the serving thread inherits the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  ModuleSimulator simulator(options.config);
  if (options.busyCount > 0) {
    simulator.ScriptFaults(std::vector<FaultSet>(options.busyCount, kestro::kFaultBusy));
  }
  if (!options.quiet) simulator.SetRequestObserver(LogRequest);
  const std::string linkPath = options.linkPath;
  simulator.SetPortObserver([linkPath](const std::string& path) {
    if (path.empty()) {
      std::fputs("kestro-sim: port vanished\n", stderr);
      return;
    }
    if (!linkPath.empty()) PublishLink(linkPath, path);
    std::printf("%s\n", path.c_str());
    std::fflush(stdout);
  });

  if (!simulator.Start()) {
    std::fprintf(stderr, "kestro-sim: cannot open a pseudo-terminal: %s\n",
                 simulator.LastError().c_str());
    return kExitFailure;
  }
  const std::string port = simulator.PortPath();
  if (!linkPath.empty() && !PublishLink(linkPath, port)) return kExitFailure;
  std::printf("%s\n", port.c_str());
  std::fflush(stdout);

  int received = 0;
  sigwait(&stopSignals, &received);
  simulator.Stop();
  if (!linkPath.empty()) RemoveLink(linkPath);
  return 0;
}
