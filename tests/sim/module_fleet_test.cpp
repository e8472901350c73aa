// A fixture of simulated modules in one process: links that come and go with
// the modules, fresh units, swaps on a schedule, and the command lines that
// drive it.

#include "sim/module_fleet.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "firmware/memory_map.h"
#include "protocol/reply_layout.h"
#include "sim/fleet_command.h"
#include "tests/sim/module_requests.h"
#include "tests/sim/slave_port.h"

namespace kestro {
namespace {

using Kind = FleetEvent::Kind;
// Sockets are numbered 1 to kModules, and the fleet's range error names "1 to 3" from this count.
constexpr unsigned kModules = 3;
// The EE address the fleet tests write and read. The simulator tests place 256 bytes of EE here,
// so 8 bytes at its start fit.
constexpr uint32_t kEeAddress = 0xF00000;

// Where a link points; empty when there is no link.
std::string LinkTarget(const std::string& link) {
  // One byte is kept back, so a 255-byte target still leaves a terminating zero. A longer target
  // comes back cut.
  char target[256] = {};
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
  // readlink returns -1 for a missing path or a non-link, and that case becomes the empty string,
  // as an empty target does.
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

bool Exists(const std::string& path) {
  struct stat info;
  // Uses lstat rather than stat, so a link whose target has gone still counts as existing.
  return ::lstat(path.c_str(), &info) == 0;
}

// True once the far end of an open port has hung up.
bool HungUp(const SlavePort& port) {
  pollfd p{port.Fd(), POLLIN, 0};
  // Waits up to 5 s. If no hangup flag shows up in that time, the port counts as still live.
  if (::poll(&p, 1, 5000) != 1 || !(p.revents & POLLHUP)) return false;
  uint8_t byte;
  errno = 0;
  // A hung-up terminal reads as end of file or fails with EIO, and either is accepted. A byte
  // actually read means the far end is still there.
  const ssize_t got = ::read(port.Fd(), &byte, 1);
  return got == 0 || (got < 0 && errno == EIO);
}

class ModuleFleetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kestro-fleet-test-XXXXXX";
    // mkdtemp fills in the X's in place, so pattern then holds the unique directory name.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    scratch_ = pattern;
    folder_ = scratch_ + "/fixture/ports";  // made by the fleet
  }
  void TearDown() override {
    // The fleet is destroyed before its directory is removed, so its links and ports go first.
    fleet_.reset();
    const std::string remove = "rm -rf '" + scratch_ + "'";
    EXPECT_EQ(std::system(remove.c_str()), 0);
  }

  // Three modules with seeds 11, 12 and 13, changed by `change` before the start.
  void StartFleet(void (*change)(FleetSetup&) = nullptr) {
    FleetSetup setup;
    setup.folder = folder_;
    for (unsigned k = 1; k <= kModules; ++k) {
      UnitSetup unit;
      // Module k gets seed 10 + k, giving 11, 12 and 13 for the three sockets.
      unit.config.seed = 10 + k;
      setup.units.push_back(unit);
    }
    // change runs on the filled setup, so it can override a single unit by index: socket k is
    // units[k - 1].
    if (change != nullptr) change(setup);
    fleet_ = std::make_unique<ModuleFleet>(setup);
    // The observer is set before Start so that each module's kUp event is recorded. The first test
    // reads those events right after Start, without waiting.
    fleet_->SetEventObserver([this](const FleetEvent& event) {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back(event);
      changed_.notify_all();
    });
    std::string error;
    // An ASSERT in this helper returns only from the helper, so the calling test goes on even if
    // Start failed.
    ASSERT_TRUE(fleet_->Start(error)) << error;
  }

  // Waits until `count` events have come; all of them so far.
  std::vector<FleetEvent> WaitForEvents(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The wait gives up after 10 s even if fewer than count events came. The returned copy is then
    // short, and the callers' size assertions report it.
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return events_.size() >= count; });
    return events_;
  }

  // Copies the events under the lock, so callers need no locking of their own.
  std::vector<FleetEvent> Events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

  // The module on `path` answers a version request with `identity`.
  static void ExpectIdentity(SlavePort& port, const std::string& identity) {
    const Received reply = port.Exchange(kVersion);
    ASSERT_EQ(reply.result, FrameDecoder::Result::kFrame);
    ASSERT_EQ(reply.payload.size(), kVersionReplyLength);
    EXPECT_EQ(std::string(reply.payload.begin() + kVersionIdentityAt,
                          reply.payload.begin() + kVersionIdentityAt + kVersionIdentityWidth),
              identity);
  }

  // Eight bytes of EE, read back over the port.
  static Bytes ReadEe(SlavePort& port) {
    const Received reply = port.Exchange(ReadRequest(kEeAddress, 8));
    // A non-frame or short reply gives empty Bytes, which no 8-byte expectation matches, instead
    // of reading past the payload.
    if (reply.result != FrameDecoder::Result::kFrame || reply.payload.size() < kReadDataAt + 8) {
      return {};
    }
    return Bytes(reply.payload.begin() + kReadDataAt, reply.payload.begin() + kReadDataAt + 8);
  }

  std::string scratch_;
  std::string folder_;
  std::unique_ptr<ModuleFleet> fleet_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<FleetEvent> events_;
};

TEST_F(ModuleFleetTest, EveryModuleComesUpLinkedInTheFolderAndStopRemovesTheLinks) {
  // units[1] is socket 2, the only one given identity "066". The other two must answer "067".
  StartFleet([](FleetSetup& setup) { setup.units[1].config.identity = "066"; });
  const std::vector<FleetEvent> events = Events();
  ASSERT_EQ(events.size(), kModules);
  SlavePort ports[kModules];
  for (unsigned k = 1; k <= kModules; ++k) {
    const FleetEvent& up = events[k - 1];
    EXPECT_EQ(up.kind, Kind::kUp);
    EXPECT_EQ(up.module, k);
    // Link names are "kq417t-" followed by the 1-based socket number, inside the fleet folder.
    EXPECT_EQ(fleet_->LinkPath(k), folder_ + "/kq417t-" + std::to_string(k));
    // The link points at the terminal the kUp event reported, and PortPath returns that same path.
    EXPECT_EQ(LinkTarget(fleet_->LinkPath(k)), up.port);
    EXPECT_EQ(fleet_->PortPath(k), up.port);
    ASSERT_TRUE(ports[k - 1].Open(fleet_->LinkPath(k)));
    // Module options reach their own module only.
    ExpectIdentity(ports[k - 1], k == 2 ? "066" : "067");
  }
  // Each module has its own terminal.
  EXPECT_NE(events[0].port, events[1].port);
  EXPECT_NE(events[1].port, events[2].port);

  // After Stop the links are gone and each open port sees a hangup, but the folder stays and no
  // events are added.
  fleet_->Stop();
  for (unsigned k = 1; k <= kModules; ++k) {
    EXPECT_FALSE(Exists(fleet_->LinkPath(k))) << k;
    EXPECT_TRUE(HungUp(ports[k - 1])) << k;
  }
  EXPECT_TRUE(Exists(folder_));
  EXPECT_EQ(Events().size(), kModules);  // stopping is not unplugging
}

TEST_F(ModuleFleetTest, UnplugHangsUpAndRemovesTheLinkPlugBringsAFreshUnit) {
  StartFleet();
  const std::string oldPort = fleet_->PortPath(2);
  SlavePort port;
  ASSERT_TRUE(port.Open(fleet_->LinkPath(2)));
  // Writes Pattern(8, 3) to EE so the unit plugged later can be shown to start without it.
  EXPECT_EQ(port.Exchange(WriteRequest(kEeAddress, Pattern(8, 3))).payload, kAck);
  EXPECT_EQ(ReadEe(port), Pattern(8, 3));

  std::string error;
  // Unplug removes the link, hangs up the open port and clears PortPath. A second Unplug fails
  // with the message checked below.
  ASSERT_TRUE(fleet_->Unplug(2, error)) << error;
  EXPECT_FALSE(Exists(fleet_->LinkPath(2)));
  EXPECT_FALSE(fleet_->Plugged(2));
  EXPECT_EQ(fleet_->PortPath(2), "");
  EXPECT_TRUE(HungUp(port));
  EXPECT_FALSE(fleet_->Unplug(2, error));
  EXPECT_EQ(error, "kq417t-2 is not plugged in");

  // Plug makes a new unit on a new terminal and relinks it. Units counts the units the socket has
  // held, here 2.
  ASSERT_TRUE(fleet_->Plug(2, error)) << error;
  const std::string newPort = fleet_->PortPath(2);
  EXPECT_NE(newPort, oldPort);
  EXPECT_EQ(LinkTarget(fleet_->LinkPath(2)), newPort);
  EXPECT_EQ(fleet_->Units(2), 2u);
  EXPECT_FALSE(fleet_->Plug(2, error));
  EXPECT_EQ(error, "kq417t-2 is plugged in already");

  // A new unit: memory erased, no session, its own fault seed.
  ASSERT_TRUE(port.Open(fleet_->LinkPath(2)));
  // The fresh unit reads erased EE, not Pattern(8, 3).
  EXPECT_EQ(ReadEe(port), Bytes(8, kErasedByte));
  EXPECT_TRUE(fleet_->WithUnit(2, [](ModuleSimulator& unit) {
    EXPECT_FALSE(unit.SessionState().connectSeen);
    // The replacement's seed is the old seed 12 plus kModules: 12 + 3 = 15.
    EXPECT_EQ(unit.Config().seed, 12u + kModules);
  }));

  const std::vector<FleetEvent> events = Events();
  // Three kUp events come first, then one kUnplugged and one kPlugged, both for socket 2, at
  // indexes 3 and 4.
  ASSERT_EQ(events.size(), kModules + 2);
  EXPECT_EQ(events[3].kind, Kind::kUnplugged);
  EXPECT_EQ(events[3].module, 2u);
  EXPECT_EQ(events[4].kind, Kind::kPlugged);
  EXPECT_EQ(events[4].module, 2u);
  EXPECT_EQ(events[4].port, newPort);
  // The other sockets keep their first unit.
  EXPECT_EQ(fleet_->Units(1), 1u);
  EXPECT_EQ(fleet_->Units(3), 1u);
}

// The operator swaps a unit: it goes, a new one comes on another terminal,
// and an empty socket simply gets one.
TEST_F(ModuleFleetTest, NextSwapsTheUnitInItsSocket) {
  StartFleet();
  const std::string first = fleet_->PortPath(3);
  std::string error;
  // On a plugged socket, Next gives an unplug and then a plug on a new terminal.
  ASSERT_TRUE(fleet_->Next(3, error)) << error;
  const std::string second = fleet_->PortPath(3);
  EXPECT_NE(second, first);
  ASSERT_TRUE(fleet_->Unplug(3, error)) << error;
  // On an empty socket Next only plugs, which makes four events in all and a third unit for socket
  // 3.
  ASSERT_TRUE(fleet_->Next(3, error)) << error;
  EXPECT_NE(fleet_->PortPath(3), second);
  EXPECT_EQ(fleet_->Units(3), 3u);

  const std::vector<FleetEvent> events = Events();
  ASSERT_EQ(events.size(), kModules + 4);
  const Kind kinds[] = {Kind::kUnplugged, Kind::kPlugged, Kind::kUnplugged, Kind::kPlugged};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(events[kModules + i].kind, kinds[i]) << i;
    EXPECT_EQ(events[kModules + i].module, 3u) << i;
  }
  // The plug event of the first Next carries the terminal recorded as second.
  EXPECT_EQ(events[kModules + 1].port, second);
}

TEST_F(ModuleFleetTest, SocketsOutsideTheFixtureAreRefused) {
  StartFleet();
  std::string error;
  // 0 and kModules + 1 are the nearest values outside the 1-based range, one on each side.
  for (unsigned module : {0u, kModules + 1}) {
    EXPECT_FALSE(fleet_->Unplug(module, error));
    EXPECT_EQ(error, "there is no module " + std::to_string(module) + "; they are 1 to 3");
    EXPECT_FALSE(fleet_->Plug(module, error));
    EXPECT_FALSE(fleet_->Next(module, error));
    // WithUnit returns false when the socket does not exist.
    EXPECT_FALSE(fleet_->WithUnit(module, [](ModuleSimulator&) {}));
  }
}

// A module that vanishes by itself is unplugged to a watcher; when it comes
// back by itself it is the same unit, memory and all.
TEST_F(ModuleFleetTest, AModuleThatVanishesAndRevivesByItselfIsUnpluggedAndPluggedAgain) {
  StartFleet([](FleetSetup& setup) {
    // vanishAfter 2 lets two requests through. The module then hangs up by itself and revives
    // after 20 ms.
    setup.units[0].config.vanishAfter = 2;
    setup.units[0].config.reviveAfterMs = 20;
  });
  SlavePort port;
  ASSERT_TRUE(port.Open(fleet_->LinkPath(1)));
  EXPECT_EQ(port.Exchange(WriteRequest(kEeAddress, Pattern(8, 9))).payload, kAck);
  // The second request is still answered before the module goes.
  EXPECT_EQ(port.Exchange(kVersion).result, FrameDecoder::Result::kFrame);  // then it is gone
  EXPECT_TRUE(HungUp(port));

  // Revival runs on the simulator's own timer, so the test waits for the two events instead of
  // reading them at once.
  const std::vector<FleetEvent> events = WaitForEvents(kModules + 2);
  ASSERT_EQ(events.size(), kModules + 2);
  EXPECT_EQ(events[3].kind, Kind::kUnplugged);
  EXPECT_EQ(events[4].kind, Kind::kPlugged);
  EXPECT_EQ(events[4].module, 1u);
  EXPECT_EQ(LinkTarget(fleet_->LinkPath(1)), events[4].port);
  // Units stays 1 and EE still holds Pattern(8, 9): a self-revival is the same unit, unlike a
  // Plug.
  EXPECT_EQ(fleet_->Units(1), 1u);
  ASSERT_TRUE(port.Open(fleet_->LinkPath(1)));
  EXPECT_EQ(ReadEe(port), Pattern(8, 9));
}

// With a swap time, a module is replaced once it has sent a flash report.
TEST_F(ModuleFleetTest, SwapEveryReplacesAModuleAfterItsFlashReport) {
  StartFleet([](FleetSetup& setup) {
    // With swapEveryMs 20 and flashDelayMs 0 for every unit, a flash report goes out at once and
    // the swap follows shortly after.
    setup.swapEveryMs = 20;
    for (UnitSetup& unit : setup.units)
      unit.config.flashDelayMs = 0;
  });
  const std::string first = fleet_->PortPath(1);
  SlavePort port;
  ASSERT_TRUE(port.Open(fleet_->LinkPath(1)));
  EXPECT_EQ(port.Exchange(kVersion).result, FrameDecoder::Result::kFrame);
  // No transfer came first, so the report is the incomplete-transfer error. It still counts as a
  // flash report and leads to the swap.
  EXPECT_EQ(port.Exchange(kStartFlash).payload,
            (Bytes{RSP_FLASH_ERROR, kFlashErrorTransferIncomplete}));
  EXPECT_TRUE(HungUp(port));

  const std::vector<FleetEvent> events = WaitForEvents(kModules + 2);
  ASSERT_EQ(events.size(), kModules + 2);
  EXPECT_EQ(events[3].kind, Kind::kUnplugged);
  EXPECT_EQ(events[4].kind, Kind::kPlugged);
  EXPECT_EQ(events[4].module, 1u);
  EXPECT_NE(events[4].port, first);
  EXPECT_EQ(fleet_->Units(1), 2u);
  // Sockets that sent no flash report keep their unit.
  EXPECT_EQ(fleet_->Units(2), 1u);  // no flash, no swap
}

// A fleet that cannot publish every link starts nothing.
TEST_F(ModuleFleetTest, AStartThatCannotPublishEveryLinkLeavesNothingBehind) {
  // The folder is made by hand so that a plain file can sit where link 2 goes.
  ASSERT_EQ(::mkdir((scratch_ + "/fixture").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(folder_.c_str(), 0700), 0);
  std::ofstream(folder_ + "/kq417t-2") << "not a link";
  FleetSetup setup;
  setup.folder = folder_;
  // These are default units in a fleet built without StartFleet, so no events are recorded here.
  setup.units.resize(kModules);
  ModuleFleet fleet(setup);
  std::string error;
  // Start fails on the plain file and leaves neither link 1 nor link 3 in the folder, with socket
  // 1 unplugged.
  EXPECT_FALSE(fleet.Start(error));
  EXPECT_EQ(error, folder_ + "/kq417t-2 exists and is not a symbolic link");
  EXPECT_FALSE(Exists(folder_ + "/kq417t-1"));
  EXPECT_FALSE(Exists(folder_ + "/kq417t-3"));
  EXPECT_FALSE(fleet.Plugged(1));

  // A stale link of an earlier run is replaced, not refused.
  ASSERT_EQ(::unlink((folder_ + "/kq417t-2").c_str()), 0);
  // A dangling link where link 2 goes is replaced on the retry, and the same fleet object starts
  // after its failed Start.
  ASSERT_EQ(::symlink("/nowhere", (folder_ + "/kq417t-2").c_str()), 0);
  ASSERT_TRUE(fleet.Start(error)) << error;
  EXPECT_EQ(LinkTarget(folder_ + "/kq417t-2"), fleet.PortPath(2));
}

TEST(FleetCommand, ReadsTheCommandsOfStandardInput) {
  using K = FleetCommand::Kind;
  struct Case {
    const char* line;
    K kind;
    unsigned module;
    const char* error;  // empty when the line is taken
  };
  // On any error the kind is kNothing and the module 0. Blank lines give kNothing with no error. A
  // module may be a bare number or a link name such as kq417t-2. Parsing alone accepts 12, since
  // it is given no fleet size.
  const Case cases[] = {
      {"unplug 3", K::kUnplug, 3, ""},
      {"  plug\t12 ", K::kPlug, 12, ""},
      {"next kq417t-2", K::kNext, 2, ""},
      {"quit", K::kQuit, 0, ""},
      {"", K::kNothing, 0, ""},
      {"   ", K::kNothing, 0, ""},
      {"eject 3", K::kNothing, 0, "unknown command 'eject' (unplug K, plug K, next K or quit)"},
      {"unplug", K::kNothing, 0, "unplug needs one module number"},
      {"plug 1 2", K::kNothing, 0, "plug needs one module number"},
      {"next 0", K::kNothing, 0, "'0' is not a module number"},
      {"next -1", K::kNothing, 0, "'-1' is not a module number"},
      {"unplug 99999999999", K::kNothing, 0, "'99999999999' is not a module number"},
      {"plug kq417t-", K::kNothing, 0, "'kq417t-' is not a module number"},
      {"quit now", K::kNothing, 0, "quit takes nothing after it"},
  };
  for (const Case& c : cases) {
    FleetCommand command;
    std::string error;
    // ParseFleetCommand returns true exactly when the expected error is empty.
    EXPECT_EQ(ParseFleetCommand(c.line, command, error), c.error[0] == '\0') << c.line;
    EXPECT_EQ(error, c.error) << c.line;
    EXPECT_EQ(command.kind, c.kind) << c.line;
    EXPECT_EQ(command.module, c.module) << c.line;
  }
}

}  // namespace
}  // namespace kestro
