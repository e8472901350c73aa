// Processor time of whole processes, for benches that run programs as
// children: another process's from /proc, this one's from getrusage.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

namespace kestro::bench {

// Clock ticks of /proc as seconds.
double TicksToSeconds(unsigned long long ticks);

// User and system time of every thread of process `pid` so far, in seconds;
// 0 when it cannot be read. /proc counts in ticks (10 ms here).
double ProcessCpuSeconds(pid_t pid);

// User and system time of every thread of this process so far, in seconds.
double OwnCpuSeconds();

// User and system time of `usage` (getrusage, wait4), in seconds.
double UsageCpuSeconds(const rusage& usage);

}  // namespace kestro::bench
