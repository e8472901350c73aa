// kestro-sim: a simulated KQ-417T module on a pseudo-terminal, for people and
// scripts. The first line of standard output is the port path to hand to
// Kestro's --port; every request is logged to standard error in hex.
//
// With --modules it serves a fixture of modules instead, each linked in a
// folder, and takes plug and unplug commands on standard input.

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "sim/fleet_command.h"
#include "sim/module_fleet.h"
#include "sim/module_simulator.h"
#include "sim/port_link.h"
#include "sim/sim_options.h"

namespace {

using kestro::FaultSet;
using kestro::ModuleSimulator;

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
// A longer line on standard input is no command; it is thrown away.
constexpr size_t kMaxCommandLine = 4096;

// Publishes the link, or says on standard error why it cannot.
bool Publish(const std::string& link, const std::string& target) {
  std::string error;
  if (kestro::PublishLink(link, target, error)) return true;
  std::fprintf(stderr, "kestro-sim: %s\n", error.c_str());
  return false;
}

// "request" and the request's bytes in hex, after `prefix` when there is one.
void LogRequest(const ModuleSimulator::Bytes& request, const std::string& prefix = {}) {
  std::string line = prefix.empty() ? "request" : prefix + " request";
  char hex[4];
  for (uint8_t byte : request) {
    std::snprintf(hex, sizeof hex, " %02X", byte);
    line += hex;
  }
  line += '\n';
  std::fputs(line.c_str(), stderr);
}

// Blocks SIGINT and SIGTERM, to be taken by sigwait or a signalfd; threads
// started later inherit the mask. SIGPIPE is ignored.
sigset_t BlockStopSignals() {
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  return stopSignals;
}

// Serves the module until SIGINT or SIGTERM; the exit status.
int Serve(const kestro::SimOptions& options) {
  sigset_t stopSignals = BlockStopSignals();

  ModuleSimulator simulator(options.config);
  if (options.busyCount > 0) {
    simulator.ScriptFaults(std::vector<FaultSet>(options.busyCount, kestro::kFaultBusy));
  }
  if (!options.quiet) {
    simulator.SetRequestObserver(
        [](const ModuleSimulator::Bytes& request) { LogRequest(request); });
  }
  const std::string linkPath = options.linkPath;
  simulator.SetPortObserver([linkPath](const std::string& path) {
    if (path.empty()) {
      std::fputs("kestro-sim: port vanished\n", stderr);
      return;
    }
    if (!linkPath.empty()) Publish(linkPath, path);
    std::printf("%s\n", path.c_str());
    std::fflush(stdout);
  });

  if (!simulator.Start()) {
    std::fprintf(stderr, "kestro-sim: cannot open a pseudo-terminal: %s\n",
                 simulator.LastError().c_str());
    return kExitFailure;
  }
  const std::string port = simulator.PortPath();
  if (!linkPath.empty() && !Publish(linkPath, port)) return kExitFailure;
  std::printf("%s\n", port.c_str());
  std::fflush(stdout);

  int received = 0;
  sigwait(&stopSignals, &received);
  simulator.Stop();
  if (!linkPath.empty()) kestro::RemoveLink(linkPath);
  return kExitOk;
}

// One line of standard output per module event.
void PrintEvent(const kestro::FleetEvent& event) {
  const std::string name = kestro::ModuleLinkName(event.module);
  switch (event.kind) {
    case kestro::FleetEvent::Kind::kUp:
      std::printf("%s %s\n", name.c_str(), event.port.c_str());
      break;
    case kestro::FleetEvent::Kind::kPlugged:
      std::printf("plugged %s %s\n", name.c_str(), event.port.c_str());
      break;
    case kestro::FleetEvent::Kind::kUnplugged:
      std::printf("unplugged %s\n", name.c_str());
      break;
    case kestro::FleetEvent::Kind::kTrouble:
      std::fprintf(stderr, "kestro-sim: %s\n", event.text.c_str());
      return;
  }
  std::fflush(stdout);
}

// Carries out one line of standard input. False for quit.
bool Obey(kestro::ModuleFleet& fleet, const std::string& line) {
  kestro::FleetCommand command;
  std::string error;
  bool done = true;
  if (kestro::ParseFleetCommand(line, command, error)) {
    switch (command.kind) {
      case kestro::FleetCommand::Kind::kNothing:
        break;
      case kestro::FleetCommand::Kind::kUnplug:
        done = fleet.Unplug(command.module, error);
        break;
      case kestro::FleetCommand::Kind::kPlug:
        done = fleet.Plug(command.module, error);
        break;
      case kestro::FleetCommand::Kind::kNext:
        done = fleet.Next(command.module, error);
        break;
      case kestro::FleetCommand::Kind::kQuit:
        return false;
    }
  } else {
    done = false;
  }
  if (!done) std::fprintf(stderr, "kestro-sim: %s\n", error.c_str());
  return true;
}

// Serves --modules modules until SIGINT, SIGTERM or quit; the exit status.
int ServeFleet(const kestro::SimOptions& options) {
  const sigset_t stopSignals = BlockStopSignals();
  kestro::UniqueFd signals(::signalfd(-1, &stopSignals, SFD_CLOEXEC));
  if (!signals.IsValid()) {
    std::fprintf(stderr, "kestro-sim: signalfd: %s\n", std::strerror(errno));
    return kExitFailure;
  }

  kestro::FleetSetup setup;
  setup.folder = options.folder;
  setup.swapEveryMs = options.swapEveryMs;
  for (unsigned module = 1; module <= options.modules; ++module) {
    const kestro::SimOptions own = kestro::ModuleOptions(options, module);
    setup.units.push_back({own.config, own.busyCount});
  }
  kestro::ModuleFleet fleet(setup);
  fleet.SetEventObserver(PrintEvent);
  if (!options.quiet) {
    fleet.SetRequestLog([](unsigned module, const ModuleSimulator::Bytes& request) {
      LogRequest(request, kestro::ModuleLinkName(module));
    });
  }
  std::string error;
  if (!fleet.Start(error)) {
    std::fprintf(stderr, "kestro-sim: %s\n", error.c_str());
    return kExitFailure;
  }

  // Standard input is read until its end; the modules are served on until a
  // signal or quit. Run in the background, the program is not stopped by
  // reading its terminal: the read fails and counts as the end.
  signal(SIGTTIN, SIG_IGN);
  std::string pending;
  bool reading = true;
  for (;;) {
    pollfd fds[2] = {{signals.Get(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    const int ready = ::poll(fds, reading ? 2 : 1, -1);
    if (ready < 0 && errno != EINTR) break;
    if (fds[0].revents & POLLIN) break;
    if (!reading || fds[1].revents == 0) continue;
    char chunk[512];
    const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      reading = false;
      if (!pending.empty() && !Obey(fleet, pending)) break;
      continue;
    }
    pending.append(chunk, static_cast<size_t>(got));
    bool quit = false;
    for (size_t end; !quit && (end = pending.find('\n')) != std::string::npos;) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      quit = !Obey(fleet, line);
    }
    if (quit) break;
    if (pending.size() > kMaxCommandLine) {
      std::fputs("kestro-sim: a command line is too long\n", stderr);
      pending.clear();
    }
  }
  fleet.Stop();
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
  return options.modules > 0 ? ServeFleet(options) : Serve(options);
}
