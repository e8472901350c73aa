/*
 * Draws the simulated module's chance events from one Mersenne Twister. Each request's fault set
 * comes from the script queue while it has entries and from random draws after that. Noise bytes
 * always avoid the frame flag and the escape byte. Reseed changes only the generator, and Script
 * and ClearScript change only the queue.
 */
#include "sim/fault_draw.h"

#include "protocol/protocol.h"

namespace kestro {

namespace {

constexpr unsigned kMaxNoiseBytes = 8;

}  // namespace

void FaultDraw::Reseed(uint32_t seed) {
  random_.seed(seed);
}

void FaultDraw::Script(const std::vector<FaultSet>& faults) {
  script_.insert(script_.end(), faults.begin(), faults.end());
}

void FaultDraw::ClearScript() {
  script_.clear();
}

FaultSet FaultDraw::Next(const FaultRates& rates) {
  if (!script_.empty()) {
    const FaultSet faults = script_.front();
    script_.pop_front();
    return faults;
  }
  const struct {
    double rate;
    SimFault fault;
  } draws[] = {{rates.busy, kFaultBusy},   {rates.corrupt, kFaultCorrupt},
               {rates.drop, kFaultDrop},   {rates.late, kFaultLate},
               {rates.noise, kFaultNoise}, {rates.trickle, kFaultTrickle}};
  std::uniform_real_distribution<double> chance(0.0, 1.0);
  FaultSet faults = kFaultNone;
  for (const auto& draw : draws) {
    // Each rate gets its own draw, so several faults can combine. A zero rate skips its draw, so
    // setting a rate to zero shifts every later random value.
    if (draw.rate > 0 && chance(random_) < draw.rate) faults |= draw.fault;
  }
  return faults;
}

std::vector<uint8_t> FaultDraw::Noise() {
  // random_() % 8 gives 0..7, so count is 1..8.
  const size_t count = 1 + random_() % kMaxNoiseBytes;
  std::vector<uint8_t> noise(count);
  for (uint8_t& byte : noise)
    byte = FramelessByte();
  return noise;
}

uint8_t FaultDraw::FramelessByte() {
  for (;;) {
    // Redraws until the byte is neither framing byte, so injected bytes are never read as a frame
    // flag or an escape.
    const uint8_t byte = static_cast<uint8_t>(random_());
    if (byte != kFrameFlag && byte != kFrameEscape) return byte;
  }
}

}  // namespace kestro
