// transfer_wire_ratio: a full transfer and verify of the largest image against
// the simulated module throttled to 115200 baud 8N1, as the session's wall
// time over the time the line needs for every byte of every frame both ways.
// 1.00 is the physical limit.
//
// Also measured, as the floor under that figure: the same requests sent by a
// bare client (no Qt, no session) to the same throttled module, which shows
// the slack of the simulated module and the pseudo-terminal themselves.
//
// And, since a few long stalls of the machine weigh heavily in a wall time,
// each exchange is timed from the module's end (from one request's arrival to
// the next, less the line time of its frames): the median of that slack is
// what an exchange typically costs beyond the line, and the "typical" ratios
// are the ones a session would have if every exchange took that median.
#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "bench/support/bench_host.h"
#include "bench/support/bench_image.h"
#include "bench/support/figures.h"
#include "bench/support/raw_line_client.h"
#include "bench/support/session_line_bytes.h"
#include "bench/support/thread_usage.h"
#include "link/line_trace.h"
#include "programming/module_programmer.h"
#include "programming/status_texts.h"
#include "sim/module_simulator.h"

namespace kestro::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned kLineBaud = 115200;
constexpr uint8_t kBlockSize = 64;
constexpr int kDefaultRuns = 3;
constexpr int kRawReplyTimeoutMs = 5000;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string Format(const char* format, double a, double b = 0, double c = 0) {
  char buf[256];
  std::snprintf(buf, sizeof buf, format, a, b, c);
  return buf;
}

// Bytes of the frames the session sent and received, counted from the link's
// own trace: a check on the count rebuilt from the request log.
struct TraceCount {
  size_t sent = 0;
  size_t received = 0;
  size_t bad = 0;
};

// Counts one trace line: a prefix ("TX", "RX" or "RX (bad)"), then " XX" per byte.
void CountTraceLine(const std::string& line, TraceCount& count) {
  static const std::string kBadPrefix = "RX (bad)";
  const bool bad = line.rfind(kBadPrefix, 0) == 0;
  const size_t prefix = bad ? kBadPrefix.size() : 2;
  const size_t bytes = line.size() > prefix ? (line.size() - prefix) / 3 : 0;
  if (line.rfind("TX", 0) == 0) {
    count.sent += bytes;
  } else {
    count.received += bytes;
    count.bad += bad;
  }
}

// While a count is set, the link's line trace is counted into it; other
// messages go where they went before.
TraceCount* g_traceCount = nullptr;
QtMessageHandler g_previousHandler = nullptr;

void CountTraceMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (g_traceCount != nullptr && context.category != nullptr &&
      std::strcmp(context.category, lcLine().categoryName()) == 0) {
    CountTraceLine(message.toStdString(), *g_traceCount);
  } else if (g_previousHandler != nullptr) {
    g_previousHandler(type, context, message);
  }
}

// Slack of the exchanges of one session, timed from the module's end.
struct ExchangeTiming {
  double medianSlackUs = 0;
  size_t longCount = 0;     // exchanges 1 ms or more over the median
  double longExcessMs = 0;  // what those took beyond the median, in all
};

ExchangeTiming TimeExchanges(const std::vector<Clock::time_point>& arrivals,
                             const std::vector<size_t>& lineBytes) {
  constexpr double kLongUs = 1000;
  std::vector<double> slack;
  for (size_t i = 0; i + 1 < arrivals.size() && i < lineBytes.size(); ++i) {
    const double us =
        std::chrono::duration<double, std::micro>(arrivals[i + 1] - arrivals[i]).count();
    slack.push_back(us - LineSeconds(lineBytes[i], kLineBaud) * 1e6);
  }
  ExchangeTiming timing;
  timing.medianSlackUs = Median(slack);
  for (double us : slack) {
    if (us - timing.medianSlackUs < kLongUs) continue;
    ++timing.longCount;
    timing.longExcessMs += (us - timing.medianSlackUs) / 1000;
  }
  return timing;
}

// Sends `requests` one by one from a bare client and waits for each reply.
bool BareReplay(const std::string& path, const std::vector<std::vector<uint8_t>>& requests,
                double& seconds) {
  RawLineClient client;
  if (!client.Open(path)) {
    std::fprintf(stderr, "the bare client cannot open %s\n", path.c_str());
    return false;
  }
  const Clock::time_point start = Clock::now();
  for (const std::vector<uint8_t>& request : requests) {
    if (!client.Exchange(request, kRawReplyTimeoutMs)) {
      std::fprintf(stderr, "the bare client got no reply\n");
      return false;
    }
  }
  seconds = SecondsSince(start);
  return true;
}

int Run(int argc, char** argv) {
  const int runs = RunsFromArgs(argc, argv, kDefaultRuns);
  SimConfig config;
  config.baud = kLineBaud;
  config.readBlock = kBlockSize;
  config.writeBlock = kBlockSize;
  ModuleSimulator sim(config);
  if (!sim.Start()) {
    std::fprintf(stderr, "simulator: %s\n", sim.LastError().c_str());
    return 1;
  }

  BenchHost host;
  ModuleProgrammer programmer(host);
  programmer.SetBaudRate(static_cast<int>(kLineBaud));
  if (!LoadBenchImage(programmer)) {
    std::fprintf(stderr, "the bench image does not parse\n");
    return 1;
  }
  programmer.StartUp(QString::fromStdString(sim.PortPath()));
  const ModuleIdentity& identity = programmer.Identity();
  if (identity.writeBlockSize != kBlockSize || identity.readBlockSize != kBlockSize) {
    std::fprintf(stderr, "the module was not identified: %s\n", host.Status().c_str());
    return 1;
  }
  programmer.SetTransferMode(true);

  // One session with the link traced, not timed: it checks the byte count.
  TraceCount traced;
  g_traceCount = &traced;
  g_previousHandler = qInstallMessageHandler(CountTraceMessage);
  SetTraceCategoriesEnabled(true);
  sim.ClearRequests();
  programmer.OnTransferVerify();
  SetTraceCategoriesEnabled(false);
  qInstallMessageHandler(g_previousHandler);
  g_traceCount = nullptr;
  if (!programmer.LastOutcome().Succeeded() || host.Status() != text::kTransferDone) {
    std::fprintf(stderr, "the transfer failed: %s\n", host.Status().c_str());
    return 1;
  }
  const LineBytes checked = SessionLineBytes(sim.Requests(), config);
  // Byte counts as doubles for Format: exact far beyond any session's size.
  PrintDetail(Format(
      "line bytes: %.0f requests + %.0f replies = %.0f", static_cast<double>(checked.requestBytes),
      static_cast<double>(checked.replyBytes), static_cast<double>(checked.Total())));
  PrintDetail(Format("link trace saw %.0f sent + %.0f received, %.0f bad frames",
                     static_cast<double>(traced.sent), static_cast<double>(traced.received),
                     static_cast<double>(traced.bad)));
  if (traced.sent != checked.requestBytes || traced.received != checked.replyBytes) {
    PrintDetail("the trace and the rebuilt count differ: the count below is the rebuilt one");
  }

  // Each run: Kestro's session, then the bare client with the same requests
  // straight after it, so that both meet the same load on the machine.
  std::vector<double> ratios, seconds, cpuPercents, floorRatios, floorSeconds;
  std::vector<double> moduleSlackUs, kestroSlackUs;
  std::vector<double> typicalRatios, typicalFloorRatios, medianSlackUs, medianFloorSlackUs;
  std::vector<double> longCounts, longMs, longFloorCounts, longFloorMs;
  size_t exchanges = 0;
  double lineTime = 0;
  for (int run = 0; run < runs; ++run) {
    sim.ClearRequests();
    const double cpuStart = ThisThreadUsage().cpuSeconds;
    const Clock::time_point start = Clock::now();
    programmer.OnTransferVerify();
    const double wall = SecondsSince(start);
    cpuPercents.push_back((ThisThreadUsage().cpuSeconds - cpuStart) / wall * 100);
    if (!programmer.LastOutcome().Succeeded()) {
      std::fprintf(stderr, "the transfer failed: %s\n", host.Status().c_str());
      return 1;
    }
    const std::vector<std::vector<uint8_t>> requests = sim.Requests();
    const std::vector<Clock::time_point> arrivals = sim.RequestArrivals();
    exchanges = requests.size();
    const double exchangeCount = static_cast<double>(exchanges);
    lineTime = LineSeconds(SessionLineBytes(requests, config).Total(), kLineBaud);
    const std::vector<size_t> lineBytes = ExchangeLineBytes(requests, config);

    double bareWall = 0;
    sim.ClearRequests();
    if (!BareReplay(sim.PortPath(), requests, bareWall)) return 1;
    const ExchangeTiming kestro = TimeExchanges(arrivals, lineBytes);
    const ExchangeTiming bare = TimeExchanges(sim.RequestArrivals(), lineBytes);
    auto typical = [&](const ExchangeTiming& t) {
      return (lineTime + exchangeCount * t.medianSlackUs / 1e6) / lineTime;
    };
    typicalRatios.push_back(typical(kestro));
    typicalFloorRatios.push_back(typical(bare));
    medianSlackUs.push_back(kestro.medianSlackUs);
    medianFloorSlackUs.push_back(bare.medianSlackUs);
    longCounts.push_back(static_cast<double>(kestro.longCount));
    longMs.push_back(kestro.longExcessMs);
    longFloorCounts.push_back(static_cast<double>(bare.longCount));
    longFloorMs.push_back(bare.longExcessMs);

    ratios.push_back(wall / lineTime);
    seconds.push_back(wall);
    floorRatios.push_back(bareWall / lineTime);
    floorSeconds.push_back(bareWall);
    moduleSlackUs.push_back((bareWall - lineTime) / exchangeCount * 1e6);
    kestroSlackUs.push_back((wall - bareWall) / exchangeCount * 1e6);
  }

  PrintDetail(Format("%.0f exchanges; line time %.3f s at %.0f baud 8N1",
                     static_cast<double>(exchanges), lineTime, kLineBaud));
  PrintDetail("session wall time, s: " + JoinValues(seconds, 3));
  PrintDetail("ratio per run: " + JoinValues(ratios, 3));
  PrintDetail("Kestro thread CPU during the session, % of a core: " + JoinValues(cpuPercents, 1));
  PrintDetail("bare client wall time, s: " + JoinValues(floorSeconds, 3));
  PrintDetail("slack per exchange, us: module and terminal " + JoinValues(moduleSlackUs, 0) +
              "; Kestro " + JoinValues(kestroSlackUs, 0));
  PrintDetail("median slack per exchange, us: Kestro " + JoinValues(medianSlackUs, 0) +
              "; bare client " + JoinValues(medianFloorSlackUs, 0));
  PrintDetail("exchanges 1 ms or more over the median: Kestro " + JoinValues(longCounts, 0) + " (" +
              JoinValues(longMs, 0) + " ms beyond it); bare client " +
              JoinValues(longFloorCounts, 0) + " (" + JoinValues(longFloorMs, 0) + " ms)");
  PrintFigure("transfer_wire_ratio", Median(ratios), 3);
  PrintFigure("transfer_wire_ratio_sim_floor", Median(floorRatios), 3);
  PrintFigure("transfer_wire_ratio_typical", Median(typicalRatios), 3);
  PrintFigure("transfer_wire_ratio_typical_sim_floor", Median(typicalFloorRatios), 3);
  return 0;
}

}  // namespace
}  // namespace kestro::bench

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  return kestro::bench::Run(argc, argv);
}
