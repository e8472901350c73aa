// flash_wait_cpu_percent: the processor time Kestro's thread spends while a
// flash session waits for the module's report, over a 10 s window, as a
// percentage of one core. The module takes far longer than the window to
// flash; the session is then cancelled. The progress animation (a real 10 ms
// timer) must keep ticking meanwhile: its ticks are counted.
//
// Only the main thread is measured (RUSAGE_THREAD): the simulated module's
// thread is not Kestro's.
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <string>

#include "bench/support/bench_host.h"
#include "bench/support/figures.h"
#include "bench/support/thread_usage.h"
#include "programming/module_programmer.h"
#include "programming/status_texts.h"
#include "sim/module_simulator.h"

namespace kestro::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDefaultRuns = 3;
constexpr int kWindowMs = 10000;
constexpr unsigned kFlashDelayMs = 3600 * 1000;  // never reported within a run

struct WindowResult {
  double cpuPercent = 0;
  double wallSeconds = 0;
  long ticks = 0;
  double wakeupsPerSecond = 0;
  std::string status;
};

bool MeasureWindow(ModuleSimulator& sim, WindowResult& result) {
  BenchHost host;
  ModuleProgrammer programmer(host);
  programmer.SetBaudRate(kDefaultBaud);
  if (!programmer.StartUp(QString::fromStdString(sim.PortPath()))) return false;

  Clock::time_point wallStart;
  ThreadUsage usageStart;
  bool measured = false;
  // The window opens when the animation starts, that is once the flash request
  // is out and the session waits; it closes with a click on cancel.
  host.onAnimationStarted = [&] {
    wallStart = Clock::now();
    usageStart = ThisThreadUsage();
    QTimer::singleShot(kWindowMs, Qt::PreciseTimer, [&] {
      const ThreadUsage usageEnd = ThisThreadUsage();
      const double wall = std::chrono::duration<double>(Clock::now() - wallStart).count();
      result.wallSeconds = wall;
      result.cpuPercent = (usageEnd.cpuSeconds - usageStart.cpuSeconds) / wall * 100;
      result.wakeupsPerSecond =
          static_cast<double>(usageEnd.voluntarySwitches - usageStart.voluntarySwitches) / wall;
      result.ticks = host.AnimationTicks();
      measured = true;
      programmer.OnFlash();  // the cancel button
    });
  };
  programmer.OnFlash();
  result.status = host.Status();
  return measured;
}

// The animation alone on a plain event loop for one window: the baseline for
// both the processor time and the tick count, which shows what the machine
// itself loses to other load.
WindowResult MeasureAnimationAlone() {
  BenchHost host;
  QEventLoop loop;
  WindowResult result;
  const Clock::time_point wallStart = Clock::now();
  const ThreadUsage usageStart = ThisThreadUsage();
  host.StartTimer(kProgressTimerId, kProgressTimerPeriodMs);
  QTimer::singleShot(kWindowMs, Qt::PreciseTimer, [&] {
    result.wallSeconds = std::chrono::duration<double>(Clock::now() - wallStart).count();
    result.cpuPercent =
        (ThisThreadUsage().cpuSeconds - usageStart.cpuSeconds) / result.wallSeconds * 100;
    result.ticks = host.AnimationTicks();
    loop.quit();
  });
  loop.exec();
  host.KillTimer(kProgressTimerId);
  return result;
}

int Run(int argc, char** argv) {
  const int runs = RunsFromArgs(argc, argv, kDefaultRuns);
  SimConfig config;
  config.flashDelayMs = kFlashDelayMs;
  ModuleSimulator sim(config);
  if (!sim.Start()) {
    std::fprintf(stderr, "simulator: %s\n", sim.LastError().c_str());
    return 1;
  }
  std::vector<double> percents, ticks, wakeups, alonePercents, aloneTicks;
  for (int run = 0; run < runs; ++run) {
    WindowResult result;
    if (!MeasureWindow(sim, result)) {
      std::fprintf(stderr, "the flash session did not wait: %s\n", result.status.c_str());
      return 1;
    }
    if (result.status != std::string(text::kFailPrefix) + text::kCancelled) {
      std::fprintf(stderr, "the flash session ended as \"%s\"\n", result.status.c_str());
      return 1;
    }
    percents.push_back(result.cpuPercent);
    ticks.push_back(static_cast<double>(result.ticks));
    wakeups.push_back(result.wakeupsPerSecond);
    // The baseline straight after each session, so that both meet the same
    // load on the machine.
    const WindowResult alone = MeasureAnimationAlone();
    alonePercents.push_back(alone.cpuPercent);
    aloneTicks.push_back(static_cast<double>(alone.ticks));
  }
  const double expectedTicks = kWindowMs / kProgressTimerPeriodMs;
  PrintDetail("window " + std::to_string(kWindowMs / 1000) +
              " s; CPU % per run: " + JoinValues(percents, 2));
  PrintDetail("animation ticks per run: " + JoinValues(ticks, 0) +
              " (a 10 ms timer: " + std::to_string(static_cast<int>(expectedTicks)) + " expected)");
  PrintDetail("voluntary context switches per second: " + JoinValues(wakeups, 0));
  PrintDetail("the animation alone on a plain event loop, % CPU per run: " +
              JoinValues(alonePercents, 2) + "; ticks " + JoinValues(aloneTicks, 0));
  PrintFigure("flash_wait_cpu_percent", Median(percents), 2);
  PrintFigure("flash_wait_cpu_percent_floor", Median(alonePercents), 2);
  PrintFigure("flash_wait_animation_ticks", Median(ticks), 0);
  return 0;
}

}  // namespace
}  // namespace kestro::bench

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  return kestro::bench::Run(argc, argv);
}
