// hex_parse_mb_per_s: ParseHexRecords plus ComputeImageChecksum on the hex text
// of the largest image (32 KiB of program memory in 16-byte records, plus ID,
// EE and CL), in megabytes (10^6 bytes) of hex text per second. Google
// Benchmark times it; the figure is the median of its repetitions.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/support/bench_image.h"
#include "bench/support/figures.h"
#include "firmware/firmware_image.h"

namespace kestro::bench {
namespace {

constexpr int kDefaultRuns = 5;

const std::string& HexText() {
  static const std::string text = BenchImageHexText();
  return text;
}

void ParseAndChecksum(benchmark::State& state) {
  const std::string& text = HexText();
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  FirmwareImage image;
  image.memoryMap = &GetMemoryMap(kBenchMapIndex);
  for (auto _ : state) {
    const bool parsed = ParseHexRecords(image, bytes, text.size());
    uint16_t checksum = ComputeImageChecksum(image);
    benchmark::DoNotOptimize(parsed);
    benchmark::DoNotOptimize(checksum);
    if (!parsed) state.SkipWithError("the bench image does not parse");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}
BENCHMARK(ParseAndChecksum);

// Keeps the rate of every repetition and of the median; prints nothing.
class RateCollector : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context&) override { return true; }
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) failed = true;
      const auto rate = run.counters.find("bytes_per_second");
      if (rate == run.counters.end()) continue;
      if (run.run_type == Run::RT_Iteration) {
        repetitions.push_back(rate->second.value);
      } else if (run.aggregate_name == "median") {
        median = rate->second.value;
      }
    }
  }

  std::vector<double> repetitions;
  double median = 0;
  bool failed = false;
};

int Run(int argc, char** argv) {
  const int runs = RunsFromArgs(argc, argv, kDefaultRuns);
  std::string repetitions = "--benchmark_repetitions=" + std::to_string(runs);
  char* args[] = {argv[0], repetitions.data(), nullptr};
  int count = 2;
  benchmark::Initialize(&count, args);
  RateCollector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();
  if (collector.failed || collector.repetitions.empty()) {
    std::fprintf(stderr, "the parse failed\n");
    return 1;
  }
  std::vector<double> mb;
  for (double rate : collector.repetitions)
    mb.push_back(rate / 1e6);
  const double median = collector.median > 0 ? collector.median / 1e6 : Median(mb);
  PrintDetail("hex text " + std::to_string(HexText().size()) +
              " bytes; MB/s per repetition: " + JoinValues(mb, 1));
  PrintDetail("one parse and checksum: " +
              JoinValues({static_cast<double>(HexText().size()) / (median * 1e6) * 1e6}, 1) +
              " us");
  PrintFigure("hex_parse_mb_per_s", median, 1);
  return 0;
}

}  // namespace
}  // namespace kestro::bench

int main(int argc, char** argv) {
  return kestro::bench::Run(argc, argv);
}
