// The module client's identify, connect and disconnect against the simulated
// module: the identity checks, the values kept from the version reply, and the
// connect request's payload.
#include <gtest/gtest.h>

#include "tests/support/session_fixture.h"

namespace kestro::testing {
namespace {

// Every test here starts with a ModuleClient opened on the simulated module's port at the default
// baud rate. The port is closed again in TearDown before the base fixture ends.
class IdentifyTest : public SessionTest {
 protected:
  void SetUp() override {
    // The base SetUp runs first because the simulated module, and so its port path, must exist
    // before the port is set up.
    SessionTest::SetUp();
    client.Port().InitPort(QString::fromStdString(sim.PortPath()));
    client.Port().SetBaudRate(kDefaultBaud);
    // Open reports success as 1. Asserting in SetUp stops the test before any exchange if the port
    // did not open.
    ASSERT_EQ(client.Open(), 1);
  }
  void TearDown() override {
    client.Close();
    SessionTest::TearDown();
  }

  ModuleClient client;
};

// One identify scenario gives the map letter, identity digits and firmware text the simulated
// version reply carries, and what the client must make of them.
struct IdentifyCase {
  const char* name;
  uint8_t letter;
  std::string identity;
  std::string firmware;
  bool passes;
  StageFault fault;  // the last failing check's
  const char* step;  // the step a failure at identify names
  // This is the identity as the client keeps it. Per the table, "067" and "67 " give 67, and "0x4"
  // leaves 0.
  int32_t moduleId;
};

class IdentifyCases : public IdentifyTest, public ::testing::WithParamInterface<IdentifyCase> {};

// A passing case has fault kNone, so the step text is the one shown while the version request
// runs. A failing check names a "Connect (...)" step instead.
TEST_P(IdentifyCases, ChecksAndStatus) {
  const IdentifyCase& c = GetParam();
  SetSimConfig([&c](SimConfig& s) {
    s.mapVersion = c.letter;
    s.identity = c.identity;
    s.firmware = c.firmware;
  });
  const StepResult result = client.Identify();
  EXPECT_EQ(result.Ok(), c.passes);
  EXPECT_EQ(result.fault, c.fault);
  // A check that fails is judged on the reply's content, so no exchange cause is set even when the
  // result is not Ok.
  EXPECT_EQ(result.cause, ExchangeCause::kNone);
  // This builds the status a transfer session would hold after failing at identify with this
  // fault, so FailedStepText is judged on exactly this result.
  SessionStatus failed;
  failed.kind = SessionKind::kTransfer;
  failed.phase = SessionPhase::kFailed;
  failed.stage = SessionStage::kIdentify;
  failed.fault = result.fault;
  EXPECT_EQ(FailedStepText(failed), c.step);
  EXPECT_EQ(client.Identity().moduleId, c.moduleId);  // kept whether or not the checks pass
  // The letter is kept as a signed byte, so 0x80 reads back as -128. That case still passes, while
  // 'B' fails the map check.
  EXPECT_EQ(client.Identity().mapVersion, static_cast<int8_t>(c.letter));
}

// In "AllFailLastWins", all three checks fail but the firmware fault is reported. So when several
// checks fail, the one run last is the one kept.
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

// The kept size is the highest set bit of the reply byte. For example, 0x60 (bits 6 and 5) gives
// 64, 0xFF gives 128, and 0x00 gives 0, and identify still succeeds.
TEST_F(IdentifyTest, BlockSizesAreTheHighestSetBit) {
  const struct {
    uint8_t byte, size;
  } cases[] = {{0xFF, 128}, {0x08, 8}, {0x60, 64}, {0x01, 1}, {0x00, 0}};
  for (const auto& c : cases) {
    SetSimConfig([&c](SimConfig& s) {
      s.readBlock = c.byte;
      s.writeBlock = c.byte;
    });
    ASSERT_TRUE(client.Identify().Ok());
    EXPECT_EQ(client.Identity().readBlockSize, c.size) << int(c.byte);
    EXPECT_EQ(client.Identity().writeBlockSize, c.size) << int(c.byte);
  }
  // 1.05 is the firmware text the simulated module uses unless a case sets another.
  EXPECT_DOUBLE_EQ(client.Identity().firmwareVersion, 1.05);
}

// The first, full reply sets the values that the later failed identifies must leave alone.
TEST_F(IdentifyTest, AShortOrMissingReplyKeepsTheEarlierValues) {
  ASSERT_TRUE(client.Identify().Ok());
  SetSimConfig([](SimConfig& s) {
    s.versionReplyLength = 6;  // code, letter, identity: no versions, no block sizes
    s.identity = "099";
  });
  // Because the short reply is refused, its identity "099" is never taken over.
  EXPECT_EQ(client.Identify().fault, StageFault::kRefused);
  EXPECT_EQ(client.Identity().moduleId, 67);
  // 64 comes from the first, full reply.
  EXPECT_EQ(client.Identity().readBlockSize, 64);

  // All three attempts are answered busy, so the exchange fails with cause kBusy, and the identity
  // is again kept.
  sim.ScriptFaults({kFaultBusy, kFaultBusy, kFaultBusy});
  const StepResult busy = client.Identify();
  EXPECT_EQ(busy.fault, StageFault::kExchange);
  EXPECT_EQ(busy.cause, ExchangeCause::kBusy);
  EXPECT_EQ(client.Identity().moduleId, 67);
}

// The checksum is taken as passed in and goes last, high byte first: 0x1A2B becomes 0x1A, 0x2B.
TEST_F(IdentifyTest, ConnectCarriesTheImageAndTheChecksumGiven) {
  LoadImage(6);
  ASSERT_TRUE(client.Connect(programmer.Image(), 0x1A2B).Ok());
  const auto request = sim.Requests().back();
  EXPECT_EQ(request, (std::vector<uint8_t>{0xFF, 0x00, 0x06, 0x01, 0x02, 0x00, 0x10, 0x20, 0x00,
                                           0x1A, 0x2B}));
  // A busy reply is sent again; a flash error reply is a refusal.
  sim.ScriptFaults({kFaultBusy});
  // One busy reply is absorbed by a second attempt, so the connect still succeeds.
  EXPECT_TRUE(client.Connect(programmer.Image(), 0x1A2B).Ok());
  EXPECT_TRUE(client.Disconnect().Ok());
  EXPECT_EQ(RequestKind(sim.Requests().back()), "disconnect");
  // In raw mode the simulator answers the next request with exactly the bytes given, which here is
  // the flash error reply.
  sim.SetRawMode(true);
  sim.SendRaw({0x7E, 0x02, 0x1F, 0x00, 0x21, 0x44});
  const StepResult refused = client.Connect(programmer.Image(), 0x1A2B);
  EXPECT_EQ(refused.fault, StageFault::kRefused);
  EXPECT_EQ(refused.cause, ExchangeCause::kNone);
}

// A session announces the checksum of the image it loaded, as the Checksum
// field shows it.
TEST_F(SessionTest, ConnectAnnouncesTheLoadedImagesChecksum) {
  // Probe leaves a module the session can reach. Request 0 is the version request and request 1 is
  // the connect.
  LoadImage(6);
  Probe();
  programmer.OnTransferVerify();
  ASSERT_TRUE(programmer.LastOutcome().Succeeded());
  const uint16_t checksum = ComputeImageChecksum(programmer.Image());
  EXPECT_EQ(programmer.ChecksumText(), FormatImageChecksum(checksum));
  const auto requests = sim.Requests();
  ASSERT_GE(requests.size(), 2u);
  ASSERT_EQ(RequestKind(requests[1]), "connect");
  // Bytes 9 and 10 of the connect are the checksum high then low, the same value ChecksumText
  // shows.
  EXPECT_EQ(requests[1][9], checksum >> 8);
  EXPECT_EQ(requests[1][10], checksum & 0xFF);
}

}  // namespace
}  // namespace kestro::testing
