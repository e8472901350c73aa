// The chance events of the simulated module, all drawn from one generator
// seeded with SimConfig::seed: which faults each request meets, and the bytes of
// line noise and babble. A script of fault sets, while it lasts, replaces the
// random fault draws (noise and babble bytes are still drawn).
#pragma once

#include <cstdint>
#include <deque>
#include <random>
#include <vector>

#include "sim/sim_config.h"

namespace kestro {

class FaultDraw {
 public:
  explicit FaultDraw(uint32_t seed) : random_(seed) {}

  // Starts the draws over from `seed`; the script stays.
  void Reseed(uint32_t seed);
  // Appends fault sets for the next requests, one per request.
  void Script(const std::vector<FaultSet>& faults);
  void ClearScript();

  // The faults of the next request: the next scripted set, or else one draw
  // against each of `rates`.
  FaultSet Next(const FaultRates& rates);
  // 1 to 8 noise bytes to go before a reply; never kFrameFlag or kFrameEscape.
  std::vector<uint8_t> Noise();
  // One byte of babble; never kFrameFlag or kFrameEscape.
  uint8_t BabbleByte() { return FramelessByte(); }

 private:
  uint8_t FramelessByte();

  std::mt19937 random_;
  std::deque<FaultSet> script_;
};

}  // namespace kestro
