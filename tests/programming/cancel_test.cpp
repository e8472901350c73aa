// A cancel (a second press of the session's button) acts at once, whatever the
// session waits for, and the session ends with the text of the step it stopped.
#include <gtest/gtest.h>

#include <QElapsedTimer>

#include "programming/status_texts.h"
#include "tests/support/session_fixture.h"

namespace kestro::testing {
namespace {

enum class Session { kTransfer, kVerify, kFlash };

struct CancelCase {
  const char* name;
  Session session;
  const char* waitingText;  // the status while the module stays silent
  const char* status;       // the final status
};

class CancelTest : public SessionTest, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(CancelTest, ActsAtOnceOnASilentModule) {
  const CancelCase& c = GetParam();
  LoadImage(4);
  Probe();
  SetSimConfig([](SimConfig& s) { s.flashDelayMs = 60000; });
  auto press = [&] {
    if (c.session == Session::kFlash) {
      programmer.OnFlash();
    } else {
      programmer.SetTransferMode(c.session == Session::kTransfer);
      programmer.OnTransferVerify();
    }
  };
  constexpr int kCancelAfterMs = 300;
  bool cancelled = false;
  size_t sentBeforeCancel = 0;
  QElapsedTimer sinceArmed;
  host.onRefresh = [&] {
    if (sinceArmed.isValid() || host.status != c.waitingText) return;
    sinceArmed.start();
    // From here on every reply is dropped; the button is pressed again while
    // the session waits for one.
    SetSimConfig([](SimConfig& s) { s.faultRates.drop = 1.0; });
    QTimer::singleShot(kCancelAfterMs, [&] {
      sentBeforeCancel = sim.Requests().size();
      cancelled = true;
      press();
    });
  };
  press();
  ASSERT_TRUE(cancelled);
  // From when the cancel fell due to the end: a wait of 2.5 s per attempt
  // would take seconds, a cancel that acts next to nothing.
  EXPECT_LT(sinceArmed.elapsed() - kCancelAfterMs, 1500);
  EXPECT_EQ(host.status, c.status);
  EXPECT_FALSE(programmer.PortOpen());
  EXPECT_FALSE(programmer.Connected());
  EXPECT_FALSE(sim.WaitForRequests(sentBeforeCancel + 1, 300)) << "sent after the cancel";
}

INSTANTIATE_TEST_SUITE_P(
    Cancel, CancelTest,
    ::testing::Values(
        CancelCase{"Transfer", Session::kTransfer, "Transferring PM...", "Fail! Transfer (PM)"},
        CancelCase{"Verify", Session::kVerify, "Verifying PM...", "Fail! Verify (PM)"},
        CancelCase{"Flash", Session::kFlash, text::kFlashing, "Fail! Cancelled"}),
    [](const ::testing::TestParamInfo<CancelCase>& paramInfo) { return paramInfo.param.name; });

// A cancel that stops an exchange without its reply still leaves that reply on
// its way; a session started right after must not take it for its own.
TEST_F(SessionTest, TheNextSessionDoesNotTakeTheCancelledRequestsReply) {
  SetSimConfig([](SimConfig& s) { s.baud = 9600; });  // the reply comes well after the send
  LoadImage(4, kID);
  Probe();
  bool pressed = false;
  host.onRefresh = [&] {
    if (!pressed && host.status == "Transferring ID...") {
      pressed = true;
      programmer.OnTransferVerify();
    }
  };
  programmer.OnTransferVerify();
  EXPECT_EQ(host.status, "Fail! Transfer (ID)");
  host.onRefresh = nullptr;
  programmer.OnTransferVerify();
  EXPECT_EQ(host.status, text::kTransferDone);
}

}  // namespace
}  // namespace kestro::testing
