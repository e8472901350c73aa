/*
 * Reads processor time from /proc/<pid>/stat or from getrusage and turns both into seconds. The
 * stat counts are clock ticks, divided by sysconf(_SC_CLK_TCK).
 */
#include "bench/support/process_usage.h"

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace kestro::bench {

namespace {

double Seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

}  // namespace

double TicksToSeconds(unsigned long long ticks) {
  return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double ProcessCpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The fields after the command name, which is in parentheses and may hold blanks.
  const size_t close = text.rfind(')');
  // A file that cannot be read gives empty text, and so 0.
  if (close == std::string::npos) return 0;
  // The text after ") " starts at field 3, the state. The loop therefore counts from 3 and takes
  // utime at field 14 and stime at field 15.
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return TicksToSeconds(utime + stime);
}

double OwnCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return UsageCpuSeconds(usage);
}

double UsageCpuSeconds(const rusage& usage) {
  return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

}  // namespace kestro::bench
