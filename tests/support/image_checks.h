// Comparing what the simulated module holds with a firmware image.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "firmware/firmware_image.h"
#include "sim/module_simulator.h"

namespace kestro::testing {

// True when the module holds every present region of `image`.
inline bool ModuleHolds(const ModuleSimulator& sim, const FirmwareImage& image) {
  auto same = [](const std::vector<uint8_t>& held, const std::vector<uint8_t>& want) {
    return want.empty() || std::equal(want.begin(), want.end(), held.begin());
  };
  return same(sim.Pm(), image.pm) && same(sim.Id(), image.id) && same(sim.Ee(), image.ee) &&
         same(sim.Cl(), image.cl);
}

// The image's checksum as the Checksum field shows it.
inline std::string ChecksumText(const FirmwareImage& image) {
  return FormatImageChecksum(ComputeImageChecksum(image));
}

}  // namespace kestro::testing
