// exchange_round_trip_us: the time of one write-block exchange (a 64-byte
// CMD_WRITE_BLOCK through ExchangeCommand) against the unthrottled simulated
// module over a pseudo-terminal: median, 10th and 90th percentiles.
//
// Also measured: the same request from a bare client (no Qt), the floor that
// the module and the terminal set.
#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "bench/support/figures.h"
#include "bench/support/raw_line_client.h"
#include "link/comm_port.h"
#include "link/packet_link.h"
#include "protocol/request_layout.h"
#include "sim/module_simulator.h"

namespace kestro::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDefaultRuns = 3;
// Each pass first makes 200 exchanges that are not kept, so the costs of starting the port and the
// module stay out of the samples.
constexpr int kWarmUp = 200;
constexpr int kSamples = 3000;
constexpr uint8_t kBlockData = 64;
constexpr uint32_t kPmBytes = 0x8000;
// A bare exchange that waits longer than this fails the run.
constexpr int kRawReplyTimeoutMs = 2500;

double MicrosecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// The write request for block `index`: PM address, 64 data bytes.
std::vector<uint8_t> WriteRequest(unsigned index, std::mt19937& random) {
  std::vector<uint8_t> r(kWriteBlockHeader + kBlockData);
  r[0] = CMD_WRITE_BLOCK.bytes[0];
  r[1] = CMD_WRITE_BLOCK.bytes[1];
  // Block addresses wrap within the map: block 600 goes to 600 × 64 = 38400, and 38400 mod 32768 =
  // 5632.
  PutAddress24(&r[kWriteAddressAt], (index * kBlockData) % kPmBytes);
  for (size_t i = kWriteBlockHeader; i < r.size(); ++i)
    r[i] = static_cast<uint8_t>(random());
  return r;
}

std::vector<uint8_t> ConnectRequest() {
  std::vector<uint8_t> r(kConnectLength, 0);
  r[0] = CMD_CONNECT.bytes[0];
  r[1] = CMD_CONNECT.bytes[1];
  r[kConnectMapCodeAt] = 1;  // a 32 KiB map
  return r;
}

void PutRequest(PacketLink& link, const std::vector<uint8_t>& request) {
  link.SetRequestPayload(request.data(), request.size());
}

// Round trips of Kestro's exchange, in microseconds.
bool KestroRoundTrips(const std::string& path, int samples, std::vector<double>& out) {
  CommPort port;
  port.InitPort(QString::fromStdString(path));
  port.SetBaudRate(115200);
  // OpenPort must return 1; any other result ends the bench with an error.
  if (port.OpenPort() != 1) return false;
  PacketLink link(port);
  const bool abort = false;
  PutRequest(link, ConnectRequest());
  // The connect exchange is made once, untimed, before any write.
  if (!ExchangeCommand(link, true, abort)) return false;
  std::mt19937 random(7);
  // i starts at -200. Negative values are the warm-up, and i + kWarmUp numbers the blocks from 0,
  // so warm-up and samples share one address sequence.
  for (int i = -kWarmUp; i < samples; ++i) {
    PutRequest(link, WriteRequest(static_cast<unsigned>(i + kWarmUp), random));
    // Only the exchange itself is timed; the request is built and the payload set before the clock
    // starts.
    const Clock::time_point start = Clock::now();
    const bool ok = ExchangeCommand(link, true, abort);
    const double us = MicrosecondsSince(start);
    // A failed exchange, or any reply other than RSP_ACK, discards the run's samples, and the
    // bench reports an error instead of a figure.
    if (!ok || link.ReplyCode() != RSP_ACK) return false;
    if (i >= 0) out.push_back(us);
  }
  port.ClosePort();
  return true;
}

// The same from a bare client.
bool RawRoundTrips(const std::string& path, int samples, std::vector<double>& out) {
  RawLineClient client;
  if (!client.Open(path)) return false;
  if (!client.Exchange(ConnectRequest(), kRawReplyTimeoutMs)) return false;
  std::mt19937 random(7);
  for (int i = -kWarmUp; i < samples; ++i) {
    const std::vector<uint8_t> request = WriteRequest(static_cast<unsigned>(i + kWarmUp), random);
    const Clock::time_point start = Clock::now();
    const bool ok = client.Exchange(request, kRawReplyTimeoutMs);
    const double us = MicrosecondsSince(start);
    // The bare client's reply code is the reply's second byte.
    if (!ok || client.Reply()[1] != RSP_ACK) return false;
    if (i >= 0) out.push_back(us);
  }
  return true;
}

int Run(int argc, char** argv) {
  const int runs = RunsFromArgs(argc, argv, kDefaultRuns);
  ModuleSimulator sim;  // no throttle
  if (!sim.Start()) {
    std::fprintf(stderr, "simulator: %s\n", sim.LastError().c_str());
    return 1;
  }
  std::vector<double> p10, p50, p90, floor50;
  // Kestro and the bare client take turns within each run on the same simulated port, so both meet
  // the same load. ClearRequests is called after each of them.
  for (int run = 0; run < runs; ++run) {
    std::vector<double> trips;
    if (!KestroRoundTrips(sim.PortPath(), kSamples, trips)) {
      std::fprintf(stderr, "an exchange failed\n");
      return 1;
    }
    // Percentiles are taken per run, and the printed figures are their medians across runs:
    // per-run medians of 310, 305 and 320 us give 310.
    p10.push_back(Percentile(trips, 0.1));
    p50.push_back(Percentile(trips, 0.5));
    p90.push_back(Percentile(trips, 0.9));
    sim.ClearRequests();

    std::vector<double> raw;
    if (!RawRoundTrips(sim.PortPath(), kSamples, raw)) {
      std::fprintf(stderr, "a bare exchange failed\n");
      return 1;
    }
    floor50.push_back(Percentile(raw, 0.5));
    sim.ClearRequests();
  }
  PrintDetail(std::to_string(kSamples) + " exchanges per run, " + std::to_string(runs) + " runs");
  PrintDetail("median per run, us: " + JoinValues(p50, 1));
  PrintDetail("bare client median per run, us: " + JoinValues(floor50, 1));
  PrintFigure("exchange_round_trip_us", Median(p50), 1);
  PrintFigure("exchange_round_trip_us_p10", Median(p10), 1);
  PrintFigure("exchange_round_trip_us_p90", Median(p90), 1);
  PrintFigure("exchange_round_trip_us_sim_floor", Median(floor50), 1);
  return 0;
}

}  // namespace
}  // namespace kestro::bench

int main(int argc, char** argv) {
  // Kestro's port and link are made inside Run under this application object, which lives until
  // Run returns.
  QCoreApplication app(argc, argv);
  return kestro::bench::Run(argc, argv);
}
