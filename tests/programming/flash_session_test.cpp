// The flash session against the simulated module: the module's reports and
// how each ends, a cancel, a limit on the wait, and a report that trickles in.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <iterator>

#include "programming/status_texts.h"
#include "protocol/reply_layout.h"
#include "tests/support/session_fixture.h"

namespace kestro::testing {
namespace {

class FlashSessionTest : public SessionTest {
 protected:
  void ExpectIdleAfterward() {
    EXPECT_FALSE(programmer.PortOpen());
    EXPECT_EQ(programmer.PortState(), 0);
    EXPECT_FALSE(programmer.Connected());
    EXPECT_FALSE(host.timers[kProgressTimerId]);
    EXPECT_EQ(host.progress, 0);
    EXPECT_EQ(host.faces[kIdFlash], kFaceUpgrade);
    EXPECT_TRUE(host.enabled[kIdOpenFile]);
    EXPECT_TRUE(host.enabled[kIdExit]);
  }
};

TEST_F(FlashSessionTest, ChecksumAfterATransfer) {
  LoadImage(3);
  Probe();
  programmer.OnTransferVerify();
  ASSERT_EQ(host.status, text::kTransferDone);
  SetSimConfig([](SimConfig& c) { c.flashDelayMs = 200; });
  sim.ClearRequests();
  host.onRefresh = [&] {
    if (host.status == text::kFlashing) {
      EXPECT_FALSE(host.enabled[kIdTransferVerify]);
      EXPECT_EQ(host.faces[kIdFlash], kFaceCancelUpgrade);
    }
  };
  programmer.OnFlash();
  EXPECT_EQ(host.timerStarts[kProgressTimerId], 1);  // started, and stopped at the end
  EXPECT_EQ(host.timerKills[kProgressTimerId], 1);
  EXPECT_EQ(host.status, "Done! (CS=" + programmer.ChecksumText() + ")");
  EXPECT_EQ(host.message, "");
  EXPECT_TRUE(host.enabled[kIdTransferVerify]);  // an image is loaded
  ExpectIdleAfterward();
  EXPECT_EQ(RequestKinds(), (std::vector<std::string>{"version", "flash"}));
}

TEST_F(FlashSessionTest, ReportsAndTheirTexts) {
  struct Case {
    const char* name;
    FlashOutcome outcome;
    uint8_t code;
    std::vector<uint8_t> reply;
    std::string status;
    std::string message;
  };
  const Case cases[] = {
      {"no transfer",
       FlashOutcome::kChecksum,
       0,
       {},
       "Fail! Flash (07)",
       text::kErrorTransferIncomplete},
      {"error 1", FlashOutcome::kError, 1, {}, "Fail! Flash (01)", text::kTipWrongProduct},
      {"error 8", FlashOutcome::kError, 8, {}, "Fail! Flash (08)", text::kTipWrongProduct},
      {"error 0A", FlashOutcome::kError, 0x0A, {}, "Fail! Flash (0A)", ""},
      {"checksum 0005",
       FlashOutcome::kRawReply,
       0,
       {0x7F, 0x02, 0x00, 0x05},
       "Done! (CS=0005)",
       ""},
      {"another reply", FlashOutcome::kRawReply, 0, {0x7F, 0x03}, "Fail! Flash (]", ""},
      {"an error without its code", FlashOutcome::kRawReply, 0, {0x1F}, "Fail! Flash (]", ""},
  };
  Probe();
  for (const Case& c : cases) {
    // A message left by an earlier flash is cleared when the next starts.
    SetSimConfig([](SimConfig& s) {
      s.flashOutcome = FlashOutcome::kError;
      s.flashErrorCode = kFlashErrorTransferIncomplete;
    });
    programmer.OnFlash();
    ASSERT_EQ(host.message, text::kErrorTransferIncomplete);
    SetSimConfig([&c](SimConfig& s) {
      s.flashOutcome = c.outcome;
      s.flashErrorCode = c.code;
      s.flashReply = c.reply;
    });
    programmer.OnFlash();
    EXPECT_EQ(host.status, c.status) << c.name;
    EXPECT_EQ(host.message, c.message) << c.name;
    EXPECT_FALSE(host.enabled[kIdTransferVerify]) << c.name;  // no image loaded
    ExpectIdleAfterward();
  }
}

TEST_F(FlashSessionTest, CancelWhileWaiting) {
  SetSimConfig([](SimConfig& c) { c.flashDelayMs = 60000; });
  Probe();
  host.onRefresh = [&] {
    if (host.status == text::kFlashing) {
      QTimer::singleShot(100, [&] { programmer.OnFlash(); });  // the cancel face, pressed
    }
  };
  programmer.OnFlash();
  EXPECT_EQ(host.status, "Fail! Cancelled");
  EXPECT_EQ(RequestKinds(), (std::vector<std::string>{"version", "flash"}));
  ExpectIdleAfterward();
}

// A limit on the wait for the report: reached, the session ends as a cancel
// does and says why; a report within the limit decides as always.
TEST_F(FlashSessionTest, TheFlashTimeoutEndsAWaitForALostReport) {
  const struct {
    int limitMs;
    unsigned delayMs;
    const char* status;
    std::string message;
  } cases[] = {
      {1000, 60000, "Fail! Cancelled", "Error:\nThe flash report did not come within 1 s."},
      {500, 60000, "Fail! Cancelled", "Error:\nThe flash report did not come within 0.5 s."},
      {10000, 100, "Fail! Flash (07)", text::kErrorTransferIncomplete},  // no transfer before
  };
  Probe();
  for (const auto& c : cases) {
    SetSimConfig([&c](SimConfig& s) { s.flashDelayMs = c.delayMs; });
    programmer.SetFlashTimeout(c.limitMs);
    QElapsedTimer clock;
    clock.start();
    programmer.OnFlash();
    EXPECT_LT(clock.elapsed(), 30000) << c.limitMs;
    EXPECT_EQ(host.status, c.status) << c.limitMs;
    EXPECT_EQ(host.message, c.message) << c.limitMs;
    ExpectIdleAfterward();
  }
  EXPECT_EQ(CountKind("flash"), std::size(cases));
}

TEST_F(FlashSessionTest, AReportTricklingInIsKeptUntilWhole) {
  LoadImage(0);
  Probe();
  programmer.OnTransferVerify();
  ASSERT_EQ(host.status, text::kTransferDone);
  SetSimConfig([](SimConfig& c) {
    c.trickleGapMs = 30;
    c.flashDelayMs = 50;
  });
  sim.ScriptFaults({kFaultNone, kFaultTrickle | kFaultNoise});  // version, then the report
  programmer.OnFlash();
  EXPECT_EQ(host.status, "Done! (CS=" + programmer.ChecksumText() + ")");
}

TEST_F(FlashSessionTest, StartFailuresAndAVanishingModule) {
  Probe("/nonexistent/kestro-port");  // no module found at start-up
  host.boxes.clear();
  programmer.OnFlash();
  EXPECT_EQ(host.status, "Fail! Connect (IP)");
  EXPECT_EQ(host.boxes, std::vector<std::string>{text::kBoxNotPluggedIn});
  ExpectIdleAfterward();

  Probe();
  SetSimConfig([](SimConfig& c) { c.identity = "066"; });
  programmer.OnFlash();
  EXPECT_EQ(host.status, "Fail! Connect (GID)");
  ExpectIdleAfterward();

  // Unplugged while the module flashes: no report can come, and the session
  // ends instead of waiting for ever.
  SetSimConfig([](SimConfig& c) {
    c.identity = "067";
    c.flashDelayMs = 60000;
  });
  host.onRefresh = [&] {
    if (host.status == text::kFlashing) QTimer::singleShot(100, [&] { sim.Vanish(); });
  };
  programmer.OnFlash();
  EXPECT_EQ(host.status, "Fail! Connect (OP)");
  ExpectIdleAfterward();
}

}  // namespace
}  // namespace kestro::testing
