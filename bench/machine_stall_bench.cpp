// machine_stall_percent: how much of the wall time this machine itself takes
// away from a program that never sleeps. One thread per core, each pinned to
// its core, reads the clock in a tight loop for a few seconds; a gap of 1 ms
// or more between two readings is time in which that core ran nothing of
// ours. A gap across which the system did not switch the thread out is the
// machine pausing under the system, as a virtual machine's host may do; gaps
// in which the system ran something else are counted apart.
//
// Not Kestro's figure: it is the floor that every wall-time figure here stands
// on, and it tells whether a run of the other benches met a quiet machine.
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/figures.h"

namespace kestro::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDefaultRuns = 3;
constexpr auto kWindow = std::chrono::seconds(4);
constexpr auto kStall = std::chrono::milliseconds(1);

struct Stall {
  Clock::time_point from;
  Clock::time_point to;
};

struct CoreResult {
  std::vector<Stall> stalls;  // the machine's pauses
  double switchedOutMs = 0;   // long gaps in which the system ran something else
};

long InvoluntarySwitches() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_nivcsw;
}

void Spin(int core, Clock::time_point end, CoreResult& result) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(core, &set);
  pthread_setaffinity_np(pthread_self(), sizeof set, &set);
  long switches = InvoluntarySwitches();
  Clock::time_point last = Clock::now();
  while (last < end) {
    const Clock::time_point now = Clock::now();
    const long nowSwitches = InvoluntarySwitches();
    if (now - last >= kStall) {
      if (nowSwitches == switches) {
        result.stalls.push_back({last, now});
      } else {
        result.switchedOutMs += std::chrono::duration<double, std::milli>(now - last).count();
      }
    }
    switches = nowSwitches;
    last = now;
  }
}

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Time in which every core stalled at once.
double AllStalledMs(const std::vector<CoreResult>& cores) {
  std::vector<Stall> common = cores.front().stalls;
  for (size_t c = 1; c < cores.size(); ++c) {
    std::vector<Stall> next;
    for (const Stall& a : common) {
      for (const Stall& b : cores[c].stalls) {
        const Clock::time_point from = std::max(a.from, b.from);
        const Clock::time_point to = std::min(a.to, b.to);
        if (from < to) next.push_back({from, to});
      }
    }
    common = std::move(next);
  }
  double ms = 0;
  for (const Stall& s : common)
    ms += Ms(s.to - s.from);
  return ms;
}

int Run(int argc, char** argv) {
  const int runs = RunsFromArgs(argc, argv, kDefaultRuns);
  const int cores = std::max(1, static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)));
  const double windowMs = Ms(kWindow);
  std::vector<double> percents, allPercents, counts, longest, switchedOut;
  for (int run = 0; run < runs; ++run) {
    std::vector<CoreResult> results(static_cast<size_t>(cores));
    const Clock::time_point end = Clock::now() + kWindow;
    std::vector<std::thread> threads;
    for (int core = 0; core < cores; ++core)
      threads.emplace_back(Spin, core, end, std::ref(results[static_cast<size_t>(core)]));
    for (std::thread& t : threads)
      t.join();

    double stalledMs = 0, longestMs = 0;
    size_t count = 0;
    double switchedOutMs = 0;
    for (const CoreResult& r : results) {
      for (const Stall& s : r.stalls) {
        stalledMs += Ms(s.to - s.from);
        longestMs = std::max(longestMs, Ms(s.to - s.from));
      }
      count += r.stalls.size();
      switchedOutMs += r.switchedOutMs;
    }
    percents.push_back(stalledMs / cores / windowMs * 100);
    allPercents.push_back(AllStalledMs(results) / windowMs * 100);
    counts.push_back(static_cast<double>(count) / cores);
    longest.push_back(longestMs);
    switchedOut.push_back(switchedOutMs / cores / windowMs * 100);
  }
  PrintDetail(std::to_string(cores) + " cores, " +
              std::to_string(static_cast<int>(windowMs / 1000)) + " s per run");
  PrintDetail("stalled share of each core, %: " + JoinValues(percents, 2) +
              "; of all cores at once: " + JoinValues(allPercents, 2));
  PrintDetail("stalls of 1 ms or more per core: " + JoinValues(counts, 0) +
              "; longest, ms: " + JoinValues(longest, 1));
  PrintDetail("long gaps in which the system ran something else, % of each core: " +
              JoinValues(switchedOut, 2));
  PrintFigure("machine_stall_percent", Median(percents), 2);
  return 0;
}

}  // namespace
}  // namespace kestro::bench

int main(int argc, char** argv) {
  return kestro::bench::Run(argc, argv);
}
