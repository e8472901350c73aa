// Identify and connect against the simulated module: the identity checks, the
// values kept from the version reply, and the connect request's payload.
#include <gtest/gtest.h>

#include "tests/support/session_fixture.h"

namespace kestro::testing {
namespace {

class IdentifyTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    ASSERT_EQ(programmer.OpenPortForTest(QString::fromStdString(sim.PortPath())), 1);
  }
};

struct IdentifyCase {
  const char* name;
  uint8_t letter;
  std::string identity;
  std::string firmware;
  bool passes;
  StageFault fault;  // the last failing check's
  const char* step;  // the step a failure at identify names
  int32_t moduleId;
};

class IdentifyCases : public IdentifyTest, public ::testing::WithParamInterface<IdentifyCase> {};

TEST_P(IdentifyCases, ChecksAndStatus) {
  const IdentifyCase& c = GetParam();
  SetSimConfig([&c](SimConfig& s) {
    s.mapVersion = c.letter;
    s.identity = c.identity;
    s.firmware = c.firmware;
  });
  EXPECT_EQ(programmer.IdentifyModule(), c.passes);
  EXPECT_EQ(programmer.Status().fault, c.fault);
  SessionStatus failed = programmer.Status();
  failed.kind = SessionKind::kTransfer;
  failed.phase = SessionPhase::kFailed;
  failed.stage = SessionStage::kIdentify;
  EXPECT_EQ(FailedStepText(failed), c.step);
  EXPECT_EQ(programmer.Identity().moduleId, c.moduleId);  // kept whether or not the checks pass
  EXPECT_EQ(programmer.Identity().mapVersion, static_cast<int8_t>(c.letter));
}

INSTANTIATE_TEST_SUITE_P(
    Identify, IdentifyCases,
    ::testing::Values(IdentifyCase{"Lowest", 'A', "067", "0.02", true, StageFault::kNone,
                                   "Version?...", 67},
                      IdentifyCase{"LetterB", 'B', "067", "1.05", false, StageFault::kMapVersion,
                                   "Connect (GMV)", 67},
                      IdentifyCase{"LetterAbove0x80IsNegative", 0x80, "067", "1.05", true,
                                   StageFault::kNone, "Version?...", 67},
                      IdentifyCase{"DigitsThenBlank", 'A', "67 ", "1.05", true, StageFault::kNone,
                                   "Version?...", 67},
                      IdentifyCase{"HexLooking", 'A', "0x4", "1.05", false, StageFault::kModuleId,
                                   "Connect (GID)", 0},
                      IdentifyCase{"FirmwareTooOld", 'A', "067", "0.01", false,
                                   StageFault::kFirmwareVersion, "Connect (GFV)", 67},
                      IdentifyCase{"AllFailLastWins", 'B', "066", "0.01", false,
                                   StageFault::kFirmwareVersion, "Connect (GFV)", 66},
                      IdentifyCase{"FirmwareNotANumber", 'A', "067", "abcd", false,
                                   StageFault::kFirmwareVersion, "Connect (GFV)", 67}),
    [](const ::testing::TestParamInfo<IdentifyCase>& paramInfo) { return paramInfo.param.name; });

TEST_F(IdentifyTest, BlockSizesAreTheHighestSetBit) {
  const struct {
    uint8_t byte, size;
  } cases[] = {{0xFF, 128}, {0x08, 8}, {0x60, 64}, {0x01, 1}, {0x00, 0}};
  for (const auto& c : cases) {
    SetSimConfig([&c](SimConfig& s) {
      s.readBlock = c.byte;
      s.writeBlock = c.byte;
    });
    ASSERT_TRUE(programmer.IdentifyModule());
    EXPECT_EQ(programmer.Identity().readBlockSize, c.size) << int(c.byte);
    EXPECT_EQ(programmer.Identity().writeBlockSize, c.size) << int(c.byte);
  }
  EXPECT_DOUBLE_EQ(programmer.Identity().firmwareVersion, 1.05);
}

TEST_F(IdentifyTest, AShortOrMissingReplyKeepsTheEarlierValues) {
  ASSERT_TRUE(programmer.IdentifyModule());
  SetSimConfig([](SimConfig& s) {
    s.versionReplyLength = 6;  // code, letter, identity: no versions, no block sizes
    s.identity = "099";
  });
  EXPECT_FALSE(programmer.IdentifyModule());
  EXPECT_EQ(programmer.Identity().moduleId, 67);
  EXPECT_EQ(programmer.Identity().readBlockSize, 64);

  sim.ScriptFaults({kFaultBusy, kFaultBusy, kFaultBusy});
  EXPECT_FALSE(programmer.IdentifyModule());
  EXPECT_EQ(programmer.Identity().moduleId, 67);
}

TEST_F(IdentifyTest, ConnectCarriesTheImageAndItsChecksum) {
  LoadImage(6);
  const uint16_t checksum = ComputeImageChecksum(programmer.Image());
  ASSERT_EQ(programmer.ChecksumText(), FormatImageChecksum(checksum));
  ASSERT_TRUE(programmer.ConnectModule());
  const auto request = sim.Requests().back();
  EXPECT_EQ(request, (std::vector<uint8_t>{0xFF, 0x00, 0x06, 0x01, 0x02, 0x00, 0x10, 0x20, 0x00,
                                           static_cast<uint8_t>(checksum >> 8),
                                           static_cast<uint8_t>(checksum & 0xFF)}));
  // A busy reply is sent again; a flash error reply is a refusal.
  sim.ScriptFaults({kFaultBusy});
  EXPECT_TRUE(programmer.ConnectModule());
  EXPECT_TRUE(programmer.DisconnectModule());
  EXPECT_EQ(RequestKind(sim.Requests().back()), "disconnect");
  sim.SetRawMode(true);
  sim.SendRaw({0x7E, 0x02, 0x1F, 0x00, 0x21, 0x44});
  EXPECT_FALSE(programmer.ConnectModule());
}

}  // namespace
}  // namespace kestro::testing
