// sim_fleet_cpu_percent: the processor time kestro-sim itself takes while it
// serves a fixture of N modules (16 unless --modules says otherwise), each
// paced at 115200 baud 8N1, and N kestro-cli transfers of the sample image run
// against them at once; as a percentage of one core, for the whole simulator
// and per module. Also: the same with the modules idle for 10 s, the
// transfers' own processor time (Kestro's side of the bargain), and the wall
// time of the slowest transfer.
//
// The noise figure, sim_fleet_other_cpu_percent, is the processor time that
// the rest of the machine (neither the simulator, the transfers nor this
// program) took in the busy window, from /proc/stat: a run that met a busy
// machine shows it there.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "bench/support/figures.h"
#include "bench/support/process_usage.h"

extern char** environ;

namespace kestro::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDefaultRuns = 3;
constexpr unsigned kDefaultModules = 16;
constexpr const char* kLineBaud = "115200";
constexpr auto kIdleWindow = std::chrono::seconds(10);
constexpr int kStartTimeoutMs = 10000;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Busy processor time of the whole machine so far (all but idle and I/O
// wait), in seconds summed over the cores; and the part stolen by a host.
struct MachineTime {
  double busy = 0;
  double steal = 0;
};

MachineTime ReadMachineTime() {
  std::ifstream in("/proc/stat");
  std::string cpu;
  unsigned long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0,
                     steal = 0;
  in >> cpu >> user >> nice >> system >> idle >> iowait >> irq >> softirq >> steal;
  return {TicksToSeconds(user + nice + system + irq + softirq + steal), TicksToSeconds(steal)};
}

// kestro-sim serving the fixture: its standard input kept open for commands,
// its standard output read for the modules' lines.
class Fixture {
 public:
  ~Fixture() { Stop(); }

  bool Start(const std::string& folder, unsigned modules) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const std::string count = std::to_string(modules);
    std::vector<const char*> argv{KESTRO_SIM_PATH, "--modules",    count.c_str(),
                                  "--dir",         folder.c_str(), "--baud",
                                  kLineBaud,       "--quiet",      nullptr};
    const int spawned = posix_spawn(&pid_, KESTRO_SIM_PATH, &actions, nullptr,
                                    const_cast<char**>(argv.data()), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    commands_.Reset(in[1]);
    lines_.Reset(out[0]);
    if (spawned != 0) {
      pid_ = -1;
      return false;
    }
    // One line per module as it comes up.
    std::string text;
    const Clock::time_point start = Clock::now();
    while (static_cast<unsigned>(std::count(text.begin(), text.end(), '\n')) < modules) {
      const int left = kStartTimeoutMs - static_cast<int>(SecondsSince(start) * 1000);
      pollfd p{lines_.Get(), POLLIN, 0};
      if (left <= 0 || ::poll(&p, 1, left) <= 0) return false;
      char chunk[1024];
      const ssize_t got = ::read(lines_.Get(), chunk, sizeof chunk);
      if (got <= 0) return false;
      text.append(chunk, static_cast<size_t>(got));
    }
    return true;
  }

  pid_t Pid() const { return pid_; }

  void Stop() {
    if (pid_ <= 0) return;
    const char quit[] = "quit\n";
    if (::write(commands_.Get(), quit, sizeof quit - 1) < 0) ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  UniqueFd commands_;
  UniqueFd lines_;
};

struct Transfer {
  pid_t pid = -1;
  int exitStatus = -1;
  double cpuSeconds = 0;
  double wallSeconds = 0;
};

// Starts `kestro-cli transfer` on one module, its output into `logPath`.
bool StartTransfer(const std::string& port, const std::string& logPath, Transfer& transfer) {
  std::vector<const char*> argv{
      KESTRO_CLI_PATH, "transfer", KESTRO_SAMPLE_FLX, "--port", port.c_str(), "--quiet", nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  const int spawned = posix_spawn(&transfer.pid, KESTRO_CLI_PATH, &actions, nullptr,
                                  const_cast<char**>(argv.data()), environ);
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0;
}

std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

struct RunResult {
  double idleCpuPercent = 0;  // the simulator, % of one core
  double busyCpuPercent = 0;
  double transfersCpuPercent = 0;  // all transfers together, % of one core
  double otherCpuPercent = 0;      // the rest of the machine
  double stealPercent = 0;
  double slowestTransferSeconds = 0;
  double busySeconds = 0;
};

bool MeasureRun(unsigned modules, const std::string& scratch, RunResult& result) {
  const std::string folder = scratch + "/ports";
  Fixture fixture;
  if (!fixture.Start(folder, modules)) {
    std::fprintf(stderr, "kestro-sim did not bring up %u modules\n", modules);
    return false;
  }

  const double idleStart = ProcessCpuSeconds(fixture.Pid());
  const Clock::time_point idleWall = Clock::now();
  std::this_thread::sleep_for(kIdleWindow);
  result.idleCpuPercent =
      (ProcessCpuSeconds(fixture.Pid()) - idleStart) / SecondsSince(idleWall) * 100;

  const double simStart = ProcessCpuSeconds(fixture.Pid());
  const MachineTime machineStart = ReadMachineTime();
  const double ownStart = OwnCpuSeconds();
  const Clock::time_point busyWall = Clock::now();
  std::vector<Transfer> transfers(modules);
  for (unsigned k = 0; k < modules; ++k) {
    const std::string port = folder + "/kq417t-" + std::to_string(k + 1);
    if (!StartTransfer(port, scratch + "/transfer-" + std::to_string(k + 1) + ".log",
                       transfers[k])) {
      std::fprintf(stderr, "cannot start kestro-cli\n");
      return false;
    }
  }
  bool allDone = true;
  double transfersCpu = 0;
  for (unsigned k = 0; k < modules; ++k) {
    Transfer& t = transfers[k];
    int status = 0;
    rusage usage{};
    if (wait4(t.pid, &status, 0, &usage) != t.pid) return false;
    t.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    t.cpuSeconds = UsageCpuSeconds(usage);
    transfersCpu += t.cpuSeconds;
    if (t.exitStatus != 0) {
      std::fprintf(stderr, "transfer on kq417t-%u ended with %d: %s\n", k + 1, t.exitStatus,
                   FirstLine(scratch + "/transfer-" + std::to_string(k + 1) + ".log").c_str());
      allDone = false;
    }
  }
  // The transfers end close together; the last one waited for ends the window.
  result.busySeconds = SecondsSince(busyWall);
  result.slowestTransferSeconds = result.busySeconds;
  const double simCpu = ProcessCpuSeconds(fixture.Pid()) - simStart;
  const MachineTime machineEnd = ReadMachineTime();
  const double ownCpu = OwnCpuSeconds() - ownStart;
  result.busyCpuPercent = simCpu / result.busySeconds * 100;
  result.transfersCpuPercent = transfersCpu / result.busySeconds * 100;
  const double other = (machineEnd.busy - machineStart.busy) - simCpu - transfersCpu - ownCpu;
  result.otherCpuPercent = std::max(other, 0.0) / result.busySeconds * 100;
  result.stealPercent = (machineEnd.steal - machineStart.steal) / result.busySeconds * 100;
  fixture.Stop();
  return allDone;
}

unsigned ModulesFromArgs(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--modules") == 0) {
      const int modules = std::atoi(argv[i + 1]);
      return modules > 0 ? static_cast<unsigned>(modules) : kDefaultModules;
    }
  }
  return kDefaultModules;
}

int Run(int argc, char** argv) {
  const int runs = RunsFromArgs(argc, argv, kDefaultRuns);
  const unsigned modules = ModulesFromArgs(argc, argv);
  char pattern[] = "/tmp/kestro-bench-fleet-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) {
    std::fprintf(stderr, "no scratch folder\n");
    return 1;
  }
  const std::string scratch = pattern;
  // The transfers keep their settings in a home of their own.
  ::setenv("HOME", scratch.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (scratch + "/.config").c_str(), 1);

  std::vector<double> idle, busy, perModule, transfersCpu, other, steal, wall;
  bool ok = true;
  for (int run = 0; run < runs && ok; ++run) {
    RunResult result;
    ok = MeasureRun(modules, scratch, result);
    idle.push_back(result.idleCpuPercent);
    busy.push_back(result.busyCpuPercent);
    perModule.push_back(result.busyCpuPercent / modules);
    transfersCpu.push_back(result.transfersCpuPercent);
    other.push_back(result.otherCpuPercent);
    steal.push_back(result.stealPercent);
    wall.push_back(result.slowestTransferSeconds);
  }
  const std::string removeScratch = "rm -rf '" + scratch + "'";
  [[maybe_unused]] const int removed = std::system(removeScratch.c_str());
  if (!ok) return 1;

  const long cores = sysconf(_SC_NPROCESSORS_ONLN);
  PrintDetail(std::to_string(modules) + " modules at " + kLineBaud + " baud, " +
              std::to_string(cores) + " cores; " + std::to_string(runs) + " runs");
  PrintDetail("simulator idle over " + std::to_string(kIdleWindow.count()) +
              " s, % of a core per run: " + JoinValues(idle, 2));
  PrintDetail("simulator during the transfers, % of a core per run: " + JoinValues(busy, 1) +
              "; per module: " + JoinValues(perModule, 2));
  PrintDetail("the transfers together, % of a core per run: " + JoinValues(transfersCpu, 1));
  PrintDetail("wall time until the last transfer ended, s: " + JoinValues(wall, 2));
  PrintDetail("the rest of the machine meanwhile, % of a core: " + JoinValues(other, 1) +
              " (stolen by the host: " + JoinValues(steal, 1) + ")");
  PrintFigure("sim_fleet_cpu_percent", Median(busy), 1);
  PrintFigure("sim_fleet_cpu_percent_per_module", Median(perModule), 2);
  PrintFigure("sim_fleet_idle_cpu_percent", Median(idle), 2);
  PrintFigure("sim_fleet_transfers_cpu_percent", Median(transfersCpu), 1);
  PrintFigure("sim_fleet_other_cpu_percent", Median(other), 1);
  return 0;
}

}  // namespace
}  // namespace kestro::bench

int main(int argc, char** argv) {
  return kestro::bench::Run(argc, argv);
}
