// kestro-sim: a simulated KQ-417T module on a pseudo-terminal, for people and
// scripts. The first line of standard output is the port path to hand to
// Kestro's --port; every request is logged to standard error in hex.

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sim/module_simulator.h"
#include "sim/sim_options.h"

namespace {

using kestro::FaultSet;
using kestro::ModuleSimulator;

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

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

// Serves the module until SIGINT or SIGTERM; the exit status.
int Serve(const kestro::SimOptions& options) {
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
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  kestro::SimOptions options;
  std::string error;
  switch (kestro::ParseSimOptions(argc, argv, options, error)) {
    case kestro::SimCommand::kHelp:
      std::fputs(kestro::SimUsageText().c_str(), stdout);
      return kExitOk;
    case kestro::SimCommand::kVersion:
      std::printf("%s\n", kestro::SimVersionText().c_str());
      return kExitOk;
    case kestro::SimCommand::kBadUsage:
      std::fprintf(stderr, "kestro-sim: %s\nTry 'kestro-sim --help'.\n", error.c_str());
      return kExitUsage;
    case kestro::SimCommand::kServe:
      break;
  }
  return Serve(options);
}
