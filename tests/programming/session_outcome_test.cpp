// How a session ended, as a value: what front ends decide success on and name
// a failure by, without reading the status text.
#include <gtest/gtest.h>

#include "programming/status_texts.h"
#include "tests/support/session_fixture.h"

namespace kestro::testing {
namespace {

using Kind = SessionOutcome::Kind;
using Result = SessionOutcome::Result;

class SessionOutcomeTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    ExchangeTimings quick;
    quick.replyByteTimeoutMs = 100;  // a silent module costs little
    programmer.SetExchangeTimings(quick);
    LoadImage(4, kPM | kCL);
    Probe();
  }
};

TEST_F(SessionOutcomeTest, SuccessesCarryTheirKindAndTheFlashChecksum) {
  programmer.OnTransferVerify();
  SessionOutcome o = programmer.LastOutcome();
  EXPECT_EQ(o.kind, Kind::kTransfer);
  EXPECT_TRUE(o.Succeeded());
  EXPECT_TRUE(o.failedStep.empty() && o.cause.empty());

  programmer.SetTransferMode(false);
  programmer.OnTransferVerify();
  EXPECT_EQ(programmer.LastOutcome().kind, Kind::kVerify);
  EXPECT_TRUE(programmer.LastOutcome().Succeeded());

  programmer.OnFlash();
  o = programmer.LastOutcome();
  EXPECT_EQ(o.kind, Kind::kFlash);
  EXPECT_TRUE(o.Succeeded());
  EXPECT_EQ(o.flashChecksum, ChecksumText(programmer.Image()));
  EXPECT_EQ(host.status, "Done! (CS=" + o.flashChecksum + ")");
}

TEST_F(SessionOutcomeTest, FailuresNameTheStepAndTheCause) {
  sim.SetSilent(true);
  programmer.OnTransferVerify();
  SessionOutcome o = programmer.LastOutcome();
  EXPECT_EQ(o.result, Result::kFailed);
  EXPECT_EQ(o.failedStep, "Version?...");
  EXPECT_EQ(o.cause, "no reply from the module");
  sim.SetSilent(false);

  // A read-back that differs from the file.
  programmer.OnTransferVerify();
  ASSERT_TRUE(programmer.LastOutcome().Succeeded());
  sim.ResetMemory();
  programmer.SetTransferMode(false);
  programmer.OnTransferVerify();
  o = programmer.LastOutcome();
  EXPECT_EQ(o.result, Result::kFailed);
  EXPECT_EQ(o.failedStep, "Verify (PM)");
  EXPECT_EQ(o.cause, "the module holds other bytes than the file");

  SetSimConfig([](SimConfig& c) {
    c.flashOutcome = FlashOutcome::kError;
    c.flashErrorCode = 0x07;
  });
  programmer.OnFlash();
  o = programmer.LastOutcome();
  EXPECT_EQ(o.result, Result::kFailed);
  EXPECT_EQ(o.failedStep, "Flash (07)");
  EXPECT_EQ(o.flashErrorCode, 7);
  EXPECT_TRUE(o.flashChecksum.empty());
}

TEST_F(SessionOutcomeTest, ACancelIsNoFailureOfTheModule) {
  bool pressed = false;
  host.onRefresh = [&] {
    if (host.status != "Transferring PM..." || pressed) return;
    pressed = true;
    programmer.OnTransferVerify();  // the cancel
  };
  programmer.OnTransferVerify();
  const SessionOutcome& o = programmer.LastOutcome();
  EXPECT_EQ(o.result, Result::kCancelled);
  EXPECT_EQ(o.failedStep, "Transfer (PM)");
  EXPECT_EQ(o.cause, "cancelled");

  // The next session is judged on its own.
  host.onRefresh = nullptr;
  programmer.OnTransferVerify();
  EXPECT_TRUE(programmer.LastOutcome().Succeeded());
}

}  // namespace
}  // namespace kestro::testing
