// A session object on a simulated module, with a recording front end and an
// image built in memory.
#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <QTimer>
#include <cstdio>
#include <string>
#include <vector>

#include "programming/module_programmer.h"
#include "sim/module_simulator.h"
#include "tests/support/image_checks.h"
#include "tests/support/recording_host.h"

namespace kestro::testing {

enum RegionMask : unsigned { kPM = 1, kID = 2, kEE = 4, kCL = 8, kAllRegions = 15 };

// What a logged request is, by its code bytes.
inline std::string RequestKind(const std::vector<uint8_t>& r) {
  if (r.size() == 1 && r[0] == 0x2E) return "version";
  if (r.size() < 2) return "other";
  if (r[0] == 0xFF && r[1] == 0x00) return "connect";
  if (r[0] == 0xFF && r[1] == 0x01) return "disconnect";
  if (r[0] == 0xFF && r[1] == 0x34) return "write";
  if (r[0] == 0x7F && r[1] == 0x35) return "read";
  if (r[0] == 0x7F && r[1] == 0x02) return "flash";
  return "other";
}

// The device address of a write or read request; 0 for any other request.
inline uint32_t RequestAddress(const std::vector<uint8_t>& r) {
  const std::string kind = RequestKind(r);
  const size_t at = kind == "read" ? 3 : 2;
  if ((kind != "read" && kind != "write") || r.size() < at + 3) return 0;
  return static_cast<uint32_t>(r[at]) << 16 | static_cast<uint32_t>(r[at + 1]) << 8 | r[at + 2];
}

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim.Start()) << sim.LastError();
    programmer.SetBaudRate(kDefaultBaud);
  }
  void TearDown() override { sim.Stop(); }

  // A loaded image of memory map `map` whose present regions hold a pattern
  // that differs from region to region and from byte to byte.
  void LoadImage(int map, unsigned regions = kAllRegions, uint8_t seed = 1) {
    FirmwareImage image;
    image.memoryMap = &GetMemoryMap(map);
    const MemoryMap& m = *image.memoryMap;
    auto fill = [seed](std::vector<uint8_t>& region, size_t size, uint8_t salt) {
      region.resize(size);
      for (size_t i = 0; i < size; ++i)
        region[i] = static_cast<uint8_t>(i * 7 + salt + seed);
    };
    if (regions & kPM) fill(image.pm, m.pmSize, 0x11);
    if (regions & kID) fill(image.id, m.idSize, 0x22);
    if (regions & kEE) fill(image.ee, m.eeSize, 0x33);
    if (regions & kCL) fill(image.cl, m.clSize, 0x44);
    image.tagO[0] = 0x01;
    image.tagO[1] = 0x02;
    image.tagS = 0x0010;
    image.tagL = 0x2000;
    image.loaded = true;
    programmer.UseImage(std::move(image));
  }

  // The start-up probe on the simulator's port.
  void Probe(const std::string& port = "") {
    programmer.StartUp(QString::fromStdString(port.empty() ? sim.PortPath() : port));
    sim.ClearRequests();
  }

  void SetSimConfig(const std::function<void(SimConfig&)>& change) {
    SimConfig config = sim.Config();
    change(config);
    sim.SetConfig(config);
  }

  // True when the module holds every present region of the image.
  bool ModuleHoldsImage() const { return ModuleHolds(sim, programmer.Image()); }

  std::vector<std::string> RequestKinds() const {
    std::vector<std::string> kinds;
    for (const auto& r : sim.Requests())
      kinds.push_back(RequestKind(r));
    return kinds;
  }

  size_t CountKind(const std::string& kind) const {
    size_t n = 0;
    for (const auto& r : sim.Requests())
      n += RequestKind(r) == kind;
    return n;
  }

  ModuleSimulator sim;
  RecordingHost host;
  ModuleProgrammer programmer{host};
};

}  // namespace kestro::testing
