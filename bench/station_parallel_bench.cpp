// station_parallel_ratio_8 and _16: the wall time of a station run (kestro-cli
// station, a process) on 8 and on 16 simulated modules paced at 115200 baud,
// divided by the wall time of a run on one module in the same repetition. 1.00
// would be perfect parallelism.
//
// Also: the processor time of the station process while every unit waits for
// its flash report, per module, as a percentage of one core
// (station_flash_wait_cpu_percent_per_module_16), and beside it the share of
// the simulated modules themselves (this process, whose only busy threads are
// the simulators').
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/figures.h"
#include "bench/support/process_usage.h"
#include "sim/module_simulator.h"

namespace kestro::bench {
namespace {

// Measures station parallelism by building, for each station run, a set of in-process
// ModuleSimulator instances and linking their ports into a temporary folder, then timing one
// kestro-cli station process over them. RunStation owns the simulators and that folder for the
// length of one run. It scans the station's merged output to find the flash-wait window and
// samples the processor time of the station and of this process at the window's edges. Main calls
// RunStation with 1, 8 and 16 modules in that order for each repetition, all with one shared home,
// and returns 1 if any of the three failed.
constexpr int kDefaultRuns = 3;
constexpr unsigned kLineBaud = 115200;
// The window must last more than 0.5 s to count, and a 6000 ms report delay keeps it far above
// that and large beside the 0.01 s steps of /proc.
constexpr unsigned kFlashDelayMs = 6000;  // long enough to measure the wait

struct RunResult {
  bool ok = false;
  double wallSeconds = 0;
  double stationCpuPercentPerModule = 0;  // while all wait for their reports
  double simCpuPercentPerModule = 0;
  // Also stays 0 when the window lasted 0.5 s or less, and RunStation treats both cases as a
  // failure.
  double windowSeconds = 0;  // 0: the window was never seen
  double stationCpuSeconds = 0;
  std::string error;
};

RunResult RunStation(int modules, const QString& home) {
  RunResult result;
  QTemporaryDir fixture;
  std::vector<std::unique_ptr<ModuleSimulator>> sims;
  for (int k = 1; k <= modules; ++k) {
    SimConfig config;
    config.baud = kLineBaud;
    config.flashDelayMs = kFlashDelayMs;
    auto sim = std::make_unique<ModuleSimulator>(config);
    // An early return destroys the simulators started so far through their unique_ptrs, and the
    // QTemporaryDir removes the fixture folder.
    if (!sim->Start()) {
      result.error = sim->LastError();
      return result;
    }
    // The station finds each module through a link named kq417t-1 to kq417t-N in the fixture
    // folder, pointing at that simulator's port.
    QFile::link(QString::fromStdString(sim->PortPath()),
                fixture.path() + QStringLiteral("/kq417t-%1").arg(k));
    sims.push_back(std::move(sim));
  }
  QProcess station;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("HOME"), home);
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
  station.setProcessEnvironment(env);
  // Merged so that the progress and summary lines arrive in one stream, whichever channel the
  // station writes them to.
  station.setProcessChannelMode(QProcess::MergedChannels);
  // Started before the process is launched, so wallSeconds includes the station's start-up.
  QElapsedTimer wall;
  wall.start();
  station.start(
      QStringLiteral(KESTRO_CLI_PATH),
      {QStringLiteral("station"), QStringLiteral(KESTRO_SAMPLE_FLX), QStringLiteral("--ports-dir"),
       fixture.path(), QStringLiteral("--baud"), QString::number(kLineBaud)});
  if (!station.waitForStarted()) {
    result.error = "kestro-cli did not start";
    return result;
  }
  // The flash-wait window: from the moment every unit is flashing to the
  // first report.
  QByteArray out;
  double stationCpu0 = 0;
  double simCpu0 = 0;
  qint64 window0 = -1;
  bool measured = false;
  while (station.state() != QProcess::NotRunning) {
    station.waitForReadyRead(50);
    out += station.readAll();
    // The window opens on the 50 ms poll at which the count of flashing lines reaches exactly the
    // module count, so its start may be up to one poll late.
    if (window0 < 0 && out.count(": Flashing...") == modules) {
      window0 = wall.elapsed();
      stationCpu0 = ProcessCpuSeconds(static_cast<pid_t>(station.processId()));
      simCpu0 = OwnCpuSeconds();
    }
    // Only the first report closes the window; measured is set even when the window is too short,
    // so no later report is used.
    if (window0 >= 0 && !measured && out.contains(": Done! (CS=")) {
      const double seconds = static_cast<double>(wall.elapsed() - window0) / 1000.0;
      if (seconds > 0.5) {
        result.windowSeconds = seconds;
        result.stationCpuSeconds =
            ProcessCpuSeconds(static_cast<pid_t>(station.processId())) - stationCpu0;
        result.stationCpuPercentPerModule = 100.0 * result.stationCpuSeconds / seconds / modules;
        // Example: 0.96 s of this process's CPU over a 6 s window with 16 modules gives 0.96 / 6 /
        // 16 * 100 = 1.0 % per module.
        result.simCpuPercentPerModule = 100.0 * (OwnCpuSeconds() - simCpu0) / seconds / modules;
      }
      measured = true;
    }
  }
  result.wallSeconds = static_cast<double>(wall.elapsed()) / 1000.0;
  // Picks up output that arrived between the last poll and the exit, so the summary check below
  // sees it.
  out += station.readAll();
  if (result.windowSeconds == 0) {
    result.error = "the flash-wait window was not seen";
    return result;
  }
  // A run passes only with exit code 0 and a summary naming every module as passed; otherwise the
  // last 2000 bytes of output become the error.
  if (station.exitCode() != 0 ||
      !out.contains(QStringLiteral("Station: %1 passed").arg(modules).toUtf8())) {
    result.error = "the station run failed:\n" + out.right(2000).toStdString();
    return result;
  }
  result.ok = true;
  return result;
}

int Main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int runs = RunsFromArgs(argc, argv, kDefaultRuns);
  // One home for all runs, so whatever settings the station writes there carry over from run to
  // run.
  QTemporaryDir home;
  std::vector<double> ratio8;
  std::vector<double> ratio16;
  std::vector<double> one;
  std::vector<double> cpu16;
  std::vector<double> sim16;
  for (int run = 0; run < runs; ++run) {
    // Each ratio divides by the single-module time of the same repetition, e.g. 7.2 s on 16
    // modules over 6.0 s on one gives 1.20.
    const RunResult single = RunStation(1, home.path());
    const RunResult eight = RunStation(8, home.path());
    const RunResult sixteen = RunStation(16, home.path());
    for (const RunResult* r : {&single, &eight, &sixteen}) {
      if (!r->ok) {
        std::fprintf(stderr, "bench_station_parallel: %s\n", r->error.c_str());
        return 1;
      }
    }
    one.push_back(single.wallSeconds);
    ratio8.push_back(eight.wallSeconds / single.wallSeconds);
    ratio16.push_back(sixteen.wallSeconds / single.wallSeconds);
    cpu16.push_back(sixteen.stationCpuPercentPerModule);
    sim16.push_back(sixteen.simCpuPercentPerModule);
    PrintDetail("run " + std::to_string(run + 1) + ": 1 module " +
                JoinValues({single.wallSeconds}, 2) + " s, 8 modules " +
                JoinValues({eight.wallSeconds}, 2) + " s, 16 modules " +
                JoinValues({sixteen.wallSeconds}, 2) + " s; flash wait per module: station " +
                JoinValues({single.stationCpuPercentPerModule, eight.stationCpuPercentPerModule,
                            sixteen.stationCpuPercentPerModule},
                           2) +
                " %, simulator " +
                JoinValues({single.simCpuPercentPerModule, eight.simCpuPercentPerModule,
                            sixteen.simCpuPercentPerModule},
                           2) +
                " % (1, 8, 16 modules); 16 modules: " + JoinValues({sixteen.stationCpuSeconds}, 3) +
                " s of station CPU in a " + JoinValues({sixteen.windowSeconds}, 2) +
                " s window (/proc counts 0.01 s steps)");
  }
  PrintDetail("ratios 8: " + JoinValues(ratio8, 3) + "; 16: " + JoinValues(ratio16, 3));
  PrintFigure("station_parallel_ratio_8", Median(ratio8), 3);
  PrintFigure("station_parallel_ratio_16", Median(ratio16), 3);
  PrintFigure("station_one_module_s", Median(one), 2);
  PrintFigure("station_flash_wait_cpu_percent_per_module_16", Median(cpu16), 3);
  PrintFigure("station_flash_wait_sim_cpu_percent_per_module_16", Median(sim16), 3);
  return 0;
}

}  // namespace
}  // namespace kestro::bench

int main(int argc, char** argv) {
  return kestro::bench::Main(argc, argv);
}
