// kestro-soak: sessions of every kind against the simulated module with faults
// drawn from a seed. For every session: it ends in bounded time, the port is
// closed afterwards, a success text stands only when the module really holds
// the image (or reported its checksum), and a failure text names its step.
//
//   kestro-soak [--count N] [--seed S] [--verbose]
//
// Prints the count of each outcome; exits 1 when any session broke a rule.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>

#include "link/event_pump.h"
#include "programming/module_programmer.h"
#include "programming/status_texts.h"
#include "sim/module_simulator.h"
#include "tests/support/image_checks.h"

namespace kestro {
namespace {

// A front end that shows nothing but keeps the status and runs the progress
// animation as the window does.
class SoakHost : public SessionHost {
 public:
  SoakHost() {
    QObject::connect(&animation_, &QTimer::timeout, [this] { pos_ = (pos_ + 3) % 100; });
  }
  void Refresh(const DialogTexts& texts) override {
    status = texts.progress;
    if (onRefresh) onRefresh();
  }
  void Repaint() override {}
  void SetProgressRange(int, int) override {}
  void SetProgressPos(int pos) override { pos_ = pos; }
  void EnableButton(int, bool) override {}
  void SetButtonFace(int, int) override {}
  void ShowMessage(const std::string&) override {}
  void ShowSystemMessage(const std::string&, const std::string&) override {}
  void StartTimer(int, int periodMs) override { animation_.start(periodMs); }
  void KillTimer(int) override { animation_.stop(); }
  void PumpEvents() override { kestro::PumpEvents(); }

  std::string status;
  std::function<void()> onRefresh;

 private:
  QTimer animation_;
  int pos_ = 0;
};

enum class Kind { kTransfer, kVerify, kFlash };

// The step texts a failure may name.
const std::set<std::string> kFailureSteps = {
    text::kConnectNotPresent,
    text::kConnectOpenPort,
    text::kConnectMapVersion,
    text::kConnectModuleId,
    text::kConnectFirmware,
    text::kConnectSession,
    text::kVersionQuery,
    text::kGettingVersion,
    text::kDisconnecting,
    text::kFlashStartFailed,
    text::kFlashOtherReply,
    text::kCancelled,
    "Transfer (PM)",
    "Transfer (ID)",
    "Transfer (EE)",
    "Transfer (CL)",
    "Verify (PM)",
    "Verify (ID)",
    "Verify (EE)",
    "Verify (CL)",
};

bool IsFlashErrorText(const std::string& s) {
  return s.size() == 10 && s.rfind("Flash (", 0) == 0 && s[9] == ')' && std::isxdigit(s[7]) &&
         std::isxdigit(s[8]);
}

class Soak {
 public:
  Soak(uint32_t seed, bool verbose) : random_(seed), verbose_(verbose) {}

  bool Init() {
    if (!sim_.Start()) {
      std::fprintf(stderr, "kestro-soak: %s\n", sim_.LastError().c_str());
      return false;
    }
    programmer_.SetBaudRate(kDefaultBaud);
    return true;
  }

  // Runs session `index`; false when it broke a rule.
  bool RunOne(int index);

  std::map<std::string, int> outcomes;

 private:
  template <typename T>
  T Pick(std::initializer_list<T> choices) {
    std::uniform_int_distribution<size_t> d(0, choices.size() - 1);
    return *(choices.begin() + d(random_));
  }
  bool Chance(double p) { return std::uniform_real_distribution<double>(0, 1)(random_) < p; }
  int Between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

  void LoadImage(int map, unsigned regions);
  bool Fail(int index, const std::string& why) {
    std::fprintf(stderr, "session %d: %s (status \"%s\")\n", index, why.c_str(),
                 host_.status.c_str());
    return false;
  }

  std::mt19937 random_;
  bool verbose_;
  ModuleSimulator sim_;
  SoakHost host_;
  ModuleProgrammer programmer_{host_};
};

void Soak::LoadImage(int map, unsigned regions) {
  FirmwareImage image;
  image.memoryMap = &GetMemoryMap(map);
  const MemoryMap& m = *image.memoryMap;
  auto fill = [this](std::vector<uint8_t>& region, size_t size) {
    region.resize(size);
    for (uint8_t& b : region)
      b = static_cast<uint8_t>(random_());
  };
  if (regions & 1) fill(image.pm, m.pmSize);
  if (regions & 2) fill(image.id, m.idSize);
  if (regions & 4) fill(image.ee, m.eeSize);
  if (regions & 8) fill(image.cl, m.clSize);
  image.loaded = true;
  programmer_.UseImage(std::move(image));
}

bool Soak::RunOne(int index) {
  // The module: mostly well, sometimes one that must be refused.
  SimConfig c;
  c.seed = static_cast<uint32_t>(random_());
  c.mapVersion = Chance(0.03) ? 'B' : Pick<uint8_t>({'A', '@', 0x80});
  c.identity = Chance(0.03) ? "066" : Pick<std::string>({"067", "67 "});
  c.firmware = Chance(0.03) ? "0.01" : Pick<std::string>({"1.05", "0.02", "2.10"});
  c.readBlock =
      Chance(0.05) ? Pick<uint8_t>({0, 0x80, 0x04}) : Pick<uint8_t>({64, 32, 16, 8, 0x7F});
  c.writeBlock =
      Chance(0.05) ? Pick<uint8_t>({0, 0x80, 0x04}) : Pick<uint8_t>({64, 32, 16, 8, 0x60});
  c.readFormat = Pick<uint8_t>({kFormatPlain, kFormatEnciphered});
  c.flashDelayMs = static_cast<unsigned>(Between(0, 30));
  c.trickleGapMs = 1;
  c.faultRates.busy = Pick<double>({0, 0.02, 0.1});
  c.faultRates.corrupt = Pick<double>({0, 0.02, 0.1});
  c.faultRates.noise = Pick<double>({0, 0.1});
  c.faultRates.trickle = Pick<double>({0, 0.01});
  if (Chance(0.05)) c.vanishAfter = static_cast<unsigned>(Between(1, 300));
  // Now and then the line starts to babble (bytes that never make a frame)
  // after a few requests: at the probe, in a session's first exchanges, in the
  // middle of a transfer or while a flash waits for its report.
  if (Chance(0.05)) c.babbleAfter = static_cast<unsigned>(Between(1, 40));
  sim_.ClearFaults();
  sim_.SetConfig(c);

  if (sim_.Vanished() && !sim_.Revive()) return Fail(index, "the simulator did not come back");
  if (Chance(0.2)) sim_.ResetMemory();

  // Start-up: the probe, as a fresh start of the program.
  programmer_.StartUp(QString::fromStdString(sim_.PortPath()));

  // Now and then a reply that never comes or comes late (each costs a full
  // byte time-out, so they are rare).
  if (Chance(0.04)) {
    std::vector<FaultSet> script(static_cast<size_t>(Between(1, 60)), kFaultNone);
    script.back() = Pick<FaultSet>({kFaultDrop, kFaultLate});
    sim_.ScriptFaults(script);
  }

  const Kind kind = Pick<Kind>({Kind::kTransfer, Kind::kTransfer, Kind::kVerify, Kind::kFlash});
  const bool freshImage = kind == Kind::kTransfer || !programmer_.Image().loaded;
  if (freshImage) LoadImage(Between(0, kMemoryMapCount - 1), Pick<unsigned>({15, 15, 1, 9, 13}));

  // A flash whose report is lost waits until cancelled: the user gives up.
  QTimer giveUp;
  giveUp.setSingleShot(true);
  QObject::connect(&giveUp, &QTimer::timeout, [this] { programmer_.OnFlash(); });
  host_.onRefresh = [&] {
    if (host_.status == text::kFlashing && !giveUp.isActive()) giveUp.start(500);
  };

  sim_.ClearRequests();
  QElapsedTimer clock;
  clock.start();
  if (kind == Kind::kFlash) {
    programmer_.OnFlash();
  } else {
    programmer_.SetTransferMode(kind == Kind::kTransfer);
    programmer_.OnTransferVerify();
  }
  host_.onRefresh = nullptr;
  const qint64 elapsedMs = clock.elapsed();

  const std::string& status = host_.status;
  const char* kindName = kind == Kind::kTransfer ? "transfer"
                         : kind == Kind::kVerify ? "verify"
                                                 : "flash";
  std::string outcome;
  bool ok = true;

  // Bounded: every exchange ends within its attempts' bounds.
  const qint64 bound = static_cast<qint64>(sim_.Requests().size() + 2) * kExchangeAttempts *
                           (ReplyTimeLimitMs(kDefaultBaud) + 200) +
                       5000;
  if (elapsedMs > bound) ok = Fail(index, "took " + std::to_string(elapsedMs) + " ms");
  if (programmer_.PortOpen() || programmer_.PortState() != 0) {
    ok = Fail(index, "the port is still open");
  }
  if (programmer_.Connected() || programmer_.SessionRunning()) ok = Fail(index, "still busy");

  if (status == text::kTransferDone || status == text::kVerifyDone) {
    outcome = std::string(kindName) + " done";
    if (!testing::ModuleHolds(sim_, programmer_.Image()))
      ok = Fail(index, "success reported, but the module differs");
    if ((status == text::kTransferDone) != (kind == Kind::kTransfer)) {
      ok = Fail(index, "success text of the other mode");
    }
  } else if (status.rfind(text::kDonePrefix, 0) == 0) {
    outcome = "flash done";
    const ModuleSessionState state = sim_.SessionState();
    FirmwareImage held;
    held.memoryMap = &GetMemoryMap(state.lastConnect.mapCode % kMemoryMapCount);
    const std::vector<uint8_t> pm = sim_.Pm();
    held.pm.assign(pm.begin(), pm.begin() + held.memoryMap->pmSize);
    held.cl = sim_.Cl();
    const std::string expected =
        text::kDonePrefix + FormatImageChecksum(ComputeImageChecksum(held)) + text::kDoneSuffix;
    if (kind != Kind::kFlash) ok = Fail(index, "flash text after a transfer session");
    if (status != expected) ok = Fail(index, std::string("expected ") + expected);
  } else if (status.rfind(text::kFailPrefix, 0) == 0) {
    const std::string step = status.substr(std::strlen(text::kFailPrefix));
    outcome = std::string(kindName) + " failed: " + (IsFlashErrorText(step) ? "Flash (NN)" : step);
    if (!kFailureSteps.count(step) && !(kind == Kind::kFlash && IsFlashErrorText(step))) {
      ok = Fail(index, "the failure names no step");
    }
  } else {
    outcome = "unknown: " + status;
    ok = Fail(index, "neither success nor failure");
  }
  ++outcomes[outcome];
  if (verbose_) std::printf("%5d %-8s %6lld ms  %s\n", index, kindName, elapsedMs, status.c_str());
  return ok;
}

int Usage() {
  std::fprintf(stderr, "usage: kestro-soak [--count N] [--seed S] [--verbose]\n");
  return 2;
}

}  // namespace
}  // namespace kestro

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  long count = 300;
  unsigned long seed = 1;
  bool verbose = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    char* end = nullptr;
    if (arg == "--count" && i + 1 < argc) {
      count = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || count < 1) return kestro::Usage();
    } else if (arg == "--seed" && i + 1 < argc) {
      seed = std::strtoul(argv[++i], &end, 10);
      if (*end != '\0') return kestro::Usage();
    } else if (arg == "--verbose") {
      verbose = true;
    } else {
      return kestro::Usage();
    }
  }
  kestro::Soak soak(static_cast<uint32_t>(seed), verbose);
  if (!soak.Init()) return 1;
  int broken = 0;
  for (long i = 0; i < count; ++i)
    broken += soak.RunOne(static_cast<int>(i)) ? 0 : 1;
  std::printf("%ld sessions, seed %lu\n", count, seed);
  for (const auto& [outcome, n] : soak.outcomes)
    std::printf("%7d  %s\n", n, outcome.c_str());
  std::printf("%ld passed, %d failed\n", count - broken, broken);
  return broken == 0 ? 0 : 1;
}
