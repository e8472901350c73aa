/*
 * Parses the --runs option, takes percentiles by linear interpolation over a sorted copy of the
 * values, and prints figure and detail lines, flushing stdout after each line.
 */
#include "bench/support/figures.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kestro::bench {

int RunsFromArgs(int argc, char** argv, int fallback) {
  // Only a --runs followed by a value counts. A value that is not a positive number gives
  // fallback.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0) {
      const int runs = std::atoi(argv[i + 1]);
      return runs > 0 ? runs : fallback;
    }
  }
  return fallback;
}

double Median(std::vector<double> values) {
  return Percentile(std::move(values), 0.5);
}

double Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // Example: four values and fraction 0.5 give rank 1.5, so the result lies halfway between the
  // second and third sorted values.
  const double rank = std::clamp(fraction, 0.0, 1.0) * static_cast<double>(values.size() - 1);
  const size_t below = static_cast<size_t>(rank);
  const size_t above = std::min(below + 1, values.size() - 1);
  const double weight = rank - static_cast<double>(below);
  return values[below] + (values[above] - values[below]) * weight;
}

void PrintFigure(const char* name, double value, int decimals) {
  std::printf("%s %.*f\n", name, decimals, value);
  std::fflush(stdout);
}

void PrintDetail(const std::string& text) {
  std::printf("# %s\n", text.c_str());
  std::fflush(stdout);
}

std::string JoinValues(const std::vector<double>& values, int decimals) {
  std::string out;
  char buf[64];
  for (double v : values) {
    std::snprintf(buf, sizeof buf, "%s%.*f", out.empty() ? "" : " ", decimals, v);
    out += buf;
  }
  return out;
}

}  // namespace kestro::bench
