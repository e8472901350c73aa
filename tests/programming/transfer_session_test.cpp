// The transfer/verify session from button press to final text, against the
// simulated module.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "programming/status_texts.h"
#include "tests/support/session_fixture.h"

namespace kestro::testing {
namespace {

class TransferSessionTest : public SessionTest {
 protected:
  // Runs one session as a press of the transfer/verify button does.
  void Run(bool transferMode = true) {
    programmer.SetTransferMode(transferMode);
    programmer.OnTransferVerify();
  }

  void ExpectIdleAfterward() {
    EXPECT_FALSE(programmer.PortOpen());
    EXPECT_EQ(programmer.PortState(), 0);
    EXPECT_FALSE(programmer.Connected());
    EXPECT_FALSE(programmer.SessionRunning());
    EXPECT_TRUE(host.enabled[kIdOpenFile]);
    EXPECT_TRUE(host.enabled[kIdExit]);
    EXPECT_EQ(host.progress, 0);
  }

  // A success text only ever stands when the module holds the image.
  void ExpectNoFalseSuccess() {
    if (host.status == text::kTransferDone || host.status == text::kVerifyDone) {
      EXPECT_TRUE(ModuleHoldsImage()) << "success reported, but the module differs";
    }
  }
};

TEST_F(TransferSessionTest, FullTransferSendsEveryRequestInOrder) {
  SetSimConfig([](SimConfig& c) {
    c.writeBlock = 32;
    c.readBlock = 64;
  });
  LoadImage(0);  // 16 KiB PM
  Probe();
  Run();

  EXPECT_EQ(host.status, text::kTransferDone);
  EXPECT_TRUE(ModuleHoldsImage());
  EXPECT_TRUE(host.enabled[kIdFlash]);
  EXPECT_EQ(host.faces[kIdTransferVerify], kFaceTransfer);
  ExpectIdleAfterward();

  const auto requests = sim.Requests();
  ASSERT_EQ(requests.size(), 787u);
  struct Run {
    const char* kind;
    uint32_t start;
    uint32_t step;
    size_t count;
  };
  const Run runs[] = {
      {"version", 0, 0, 1},      {"connect", 0, 0, 1},       {"write", 0, 32, 512},
      {"write", 0x200000, 0, 1}, {"write", 0xF00000, 32, 8}, {"write", 0x300000, 0, 1},
      {"read", 0, 64, 256},      {"read", 0x200000, 0, 1},   {"read", 0xF00000, 64, 4},
      {"read", 0x300000, 0, 1},  {"disconnect", 0, 0, 1}};
  size_t i = 0;
  for (const Run& run : runs) {
    for (size_t k = 0; k < run.count; ++k, ++i) {
      ASSERT_EQ(RequestKind(requests[i]), run.kind) << "request " << i;
      if (std::string(run.kind) == "write" || std::string(run.kind) == "read") {
        EXPECT_EQ(RequestAddress(requests[i]), run.start + run.step * k) << "request " << i;
      }
    }
  }
  // The connect request carries the image's map code, header values, checksum.
  const auto& connect = requests[1];
  const uint16_t checksum = ComputeImageChecksum(programmer.Image());
  EXPECT_EQ(connect, (std::vector<uint8_t>{0xFF, 0x00, 0x00, 0x01, 0x02, 0x00, 0x10, 0x20, 0x00,
                                           static_cast<uint8_t>(checksum >> 8),
                                           static_cast<uint8_t>(checksum)}));
  // ID goes whole, enciphered; CL goes whole with only its first 8 bytes enciphered.
  const auto& idWrite = requests[514];
  const auto& clWrite = requests[523];
  EXPECT_EQ(idWrite.size(), 13u);
  EXPECT_FALSE(std::equal(idWrite.begin() + 5, idWrite.end(), programmer.Image().id.begin()));
  EXPECT_EQ(clWrite.size(), 19u);
  EXPECT_TRUE(std::equal(clWrite.begin() + 13, clWrite.end(), programmer.Image().cl.begin() + 8));
  EXPECT_FALSE(
      std::equal(clWrite.begin() + 5, clWrite.begin() + 13, programmer.Image().cl.begin()));
}

TEST_F(TransferSessionTest, VerifyModeReadsBackWithoutWriting) {
  LoadImage(4);
  Probe();
  Run();
  ASSERT_EQ(host.status, text::kTransferDone);
  for (uint8_t format : {kFormatPlain, kFormatEnciphered}) {
    SetSimConfig([format](SimConfig& c) { c.readFormat = format; });
    sim.ClearRequests();
    Run(false);
    EXPECT_EQ(host.status, text::kVerifyDone) << int(format);
    EXPECT_EQ(CountKind("write"), 0u);
    EXPECT_EQ(host.faces[kIdTransferVerify], kFaceVerify);
    ExpectIdleAfterward();
  }
  // A module that holds something else fails the verify.
  sim.ResetMemory();
  sim.ClearRequests();
  Run(false);
  EXPECT_EQ(host.status, "Fail! Verify (PM)");
  EXPECT_EQ(CountKind("read"), 1u);  // no further read after the failed block
  EXPECT_FALSE(host.enabled[kIdFlash]);
}

TEST_F(TransferSessionTest, OnlyPresentRegionsAreHandled) {
  LoadImage(7, kPM | kCL);
  Probe();
  Run();
  EXPECT_EQ(host.status, text::kTransferDone);
  EXPECT_FALSE(host.Shown("Transferring ID..."));
  EXPECT_FALSE(host.Shown("Transferring EE..."));
  EXPECT_FALSE(host.Shown("Verifying EE..."));
  for (const auto& r : sim.Requests()) {
    const std::string kind = RequestKind(r);
    if (kind == "write" || kind == "read") {
      const uint32_t a = RequestAddress(r);
      EXPECT_TRUE(a < 0x200000 || a == 0x300000) << std::hex << a;
    }
  }
}

struct StartFailure {
  const char* name;
  std::string identity;  // the module's identity digits
  uint8_t mapVersion;
  std::string firmware;
  const char* status;
};

class StartFailures : public TransferSessionTest,
                      public ::testing::WithParamInterface<StartFailure> {};

TEST_P(StartFailures, EndBeforeConnecting) {
  const StartFailure& f = GetParam();
  LoadImage(1);
  Probe();  // the module was fine at start-up
  SetSimConfig([&f](SimConfig& c) {
    c.identity = f.identity;
    c.mapVersion = f.mapVersion;
    c.firmware = f.firmware;
  });
  Run();
  EXPECT_EQ(host.status, f.status);
  EXPECT_EQ(CountKind("connect"), 0u);
  EXPECT_FALSE(host.enabled[kIdFlash]);
  ExpectIdleAfterward();
}

INSTANTIATE_TEST_SUITE_P(
    Identify, StartFailures,
    ::testing::Values(StartFailure{"Identity66", "066", 'A', "1.05", "Fail! Connect (GID)"},
                      StartFailure{"MapVersionB", "067", 'B', "1.05", "Fail! Connect (GMV)"},
                      StartFailure{"OldFirmware", "067", 'A', "0.01", "Fail! Connect (GFV)"}),
    [](const ::testing::TestParamInfo<StartFailure>& paramInfo) { return paramInfo.param.name; });

TEST_F(TransferSessionTest, AbsentModuleAndUnopenablePort) {
  LoadImage(1);
  Probe("/nonexistent/kestro-port");  // no module found at start-up
  host.boxes.clear();
  Run();
  EXPECT_EQ(host.boxes, std::vector<std::string>{text::kBoxNotPluggedIn});
  EXPECT_EQ(host.status, "Fail! Connect (IP)");
  EXPECT_TRUE(sim.Requests().empty());
  ExpectIdleAfterward();

  host.boxes.clear();
  Probe();
  sim.Stop();  // the port no longer exists
  Run();
  EXPECT_EQ(host.boxes, std::vector<std::string>{text::kBoxNotDetected});
  EXPECT_EQ(host.status, "Fail! Connect (OP)");
  ExpectIdleAfterward();
}

TEST_F(TransferSessionTest, CancelDuringEeStopsThereWithoutDisconnect) {
  SetSimConfig([](SimConfig& c) { c.writeBlock = 16; });
  LoadImage(4);
  Probe();
  bool pressed = false;
  host.onRefresh = [&] {
    // A second press of the button while an EE block is under way.
    if (!pressed && host.status == "Transferring EE..." && host.progress > 0) {
      pressed = true;
      programmer.OnTransferVerify();
    }
  };
  Run();
  EXPECT_TRUE(pressed);
  EXPECT_EQ(host.status, "Fail! Transfer (EE)");
  EXPECT_EQ(CountKind("disconnect"), 0u);
  EXPECT_EQ(CountKind("read"), 0u);
  for (const auto& r : sim.Requests())
    EXPECT_NE(RequestAddress(r), 0x300000u);
  ExpectIdleAfterward();
  ExpectNoFalseSuccess();

  // The next session starts afresh and succeeds.
  host.onRefresh = nullptr;
  Run();
  EXPECT_EQ(host.status, text::kTransferDone);
}

TEST_F(TransferSessionTest, PressBeforeConnectingAbortsInsteadOfNesting) {
  LoadImage(4);
  Probe();
  int presses = 0;
  host.onRefresh = [&] {
    if (host.status == text::kConnecting && presses == 0) {
      ++presses;
      programmer.OnTransferVerify();
    }
  };
  Run();
  EXPECT_EQ(presses, 1);
  EXPECT_EQ(host.status, "Fail! Connect (SP)");
  EXPECT_EQ(CountKind("version"), 1u);  // no second session was started
  ExpectIdleAfterward();
}

TEST_F(TransferSessionTest, FailedDisconnectFailsTheSession) {
  LoadImage(5);
  Probe();
  host.onRefresh = [&] {
    if (host.status == text::kDisconnecting) sim.ScriptFaults({kFaultBusy, kFaultBusy, kFaultBusy});
  };
  Run();
  EXPECT_EQ(host.status, "Fail! Disconnecting...");
  EXPECT_FALSE(host.Shown(text::kClosingPort));
  EXPECT_FALSE(host.enabled[kIdFlash]);
  ExpectIdleAfterward();
}

TEST_F(TransferSessionTest, UnusableBlockSizesFailTheRegion) {
  struct Case {
    uint8_t writeBlock, readBlock;
    const char* status;
    size_t writes;
  };
  // 4: the cipher refuses after the first request; 128: the request would not
  // fit a packet and is never sent; 0: a block size that never advances.
  const Case cases[] = {{4, 64, "Fail! Transfer (PM)", 1},
                        {0x80, 64, "Fail! Transfer (PM)", 0},
                        {0, 64, "Fail! Transfer (PM)", 0},
                        {64, 0x80, "Fail! Verify (PM)", 128},
                        {64, 0, "Fail! Verify (PM)", 128}};
  LoadImage(4, kPM);
  for (const Case& c : cases) {
    SetSimConfig([&c](SimConfig& s) {
      s.writeBlock = c.writeBlock;
      s.readBlock = c.readBlock;
    });
    Probe();
    Run();
    EXPECT_EQ(host.status, c.status) << int(c.writeBlock) << "/" << int(c.readBlock);
    EXPECT_EQ(CountKind("write"), c.writes) << int(c.writeBlock);
    ExpectIdleAfterward();
  }
}

TEST_F(TransferSessionTest, ShortReadRepliesNeverPassAVerify) {
  // A blank PM region on a blank module: after one full reply, replies that
  // carry no data would leave that reply's 0xFF bytes in the reply area, and
  // they must not be compared as if the module had sent them.
  LoadImage(4, kPM);
  FirmwareImage blank = programmer.Image();
  std::fill(blank.pm.begin(), blank.pm.end(), 0xFF);
  programmer.UseImage(std::move(blank));
  Probe();
  uint8_t shortReply[kPacketAreaSize] = {kReadReplyHeader, RSP_DATA, kFormatPlain, 0, 0, 0};
  uint8_t line[kMaxFrameBytes];
  const size_t n = EncodeFrame(shortReply, line);
  bool switched = false;
  host.onRefresh = [&] {
    if (!switched && host.status == "Verifying PM..." && host.progress > 0) {
      switched = true;
      sim.SetRawMode(true);
      std::vector<uint8_t> replies;
      for (int block = 1; block < 128; ++block)
        replies.insert(replies.end(), line, line + n);
      sim.SendRaw(replies);
    }
  };
  Run(false);
  EXPECT_TRUE(switched);
  EXPECT_EQ(host.status, "Fail! Verify (PM)");
}

TEST_F(TransferSessionTest, RecoversFromFaultsWithinThreeAttempts) {
  LoadImage(4);
  Probe();
  std::vector<FaultSet> script;
  for (int i = 0; i < 400; ++i) {
    script.push_back(i % 3 == 0 ? kFaultBusy : i % 3 == 1 ? kFaultCorrupt : kFaultNone);
  }
  sim.ScriptFaults(script);
  Run();
  EXPECT_EQ(host.status, text::kTransferDone);
  EXPECT_TRUE(ModuleHoldsImage());
}

TEST_F(TransferSessionTest, RandomFaultsNeverGiveAFalseSuccess) {
  LoadImage(4, kPM | kCL);
  Probe();
  ExchangeTimings quick;
  quick.replyByteTimeoutMs = 250;  // a dropped reply costs little
  programmer.SetExchangeTimings(quick);
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    sim.ResetMemory();
    SetSimConfig([seed](SimConfig& c) {
      c.seed = seed;
      c.faultRates.busy = 0.1;
      c.faultRates.corrupt = 0.1;
      c.faultRates.drop = 0.01;
      c.faultRates.noise = 0.2;
    });
    Run();
    EXPECT_TRUE(host.status == text::kTransferDone || host.status.rfind("Fail! ", 0) == 0);
    ExpectNoFalseSuccess();
    ExpectIdleAfterward();
  }
}

TEST_F(TransferSessionTest, UnpluggedMidTransferFailsThenWorksOnceBack) {
  // The port is reached through a fixed name, as a USB module's device node
  // keeps its name when it is plugged in again.
  const std::string link = ::testing::TempDir() + "kestro-module-link";
  auto pointLinkAtModule = [&] {
    std::remove(link.c_str());
    ASSERT_EQ(symlink(sim.PortPath().c_str(), link.c_str()), 0);
  };
  pointLinkAtModule();
  LoadImage(4);
  Probe(link);
  host.onRefresh = [&] {
    if (host.status == "Transferring EE...") sim.Vanish();
  };
  Run();
  EXPECT_EQ(host.status, "Fail! Transfer (EE)");
  ExpectIdleAfterward();
  ExpectNoFalseSuccess();

  host.onRefresh = nullptr;
  Run();  // still unplugged: the port does not open
  EXPECT_EQ(host.status, "Fail! Connect (OP)");
  ExpectIdleAfterward();

  ASSERT_TRUE(sim.Revive());
  pointLinkAtModule();
  Run();
  EXPECT_EQ(host.status, text::kTransferDone);
  EXPECT_TRUE(ModuleHoldsImage());
  std::remove(link.c_str());
}

}  // namespace
}  // namespace kestro::testing
