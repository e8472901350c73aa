// Processor time and context switches of the calling thread alone: the
// simulated module's thread in the same process is left out.
#pragma once

#include <sys/resource.h>

namespace kestro::bench {

struct ThreadUsage {
  double cpuSeconds = 0;  // user and system
  long voluntarySwitches = 0;
};

inline ThreadUsage ThisThreadUsage() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return {seconds(usage.ru_utime) + seconds(usage.ru_stime), usage.ru_nvcsw};
}

}  // namespace kestro::bench
