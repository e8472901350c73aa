// The command exchange against the simulated module: resends on busy, damaged
// and missing replies, the abort flag, and requests that expect no reply.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>

#include "tests/support/sim_port_fixture.h"

namespace kestro::testing {
namespace {

class ExchangeTest : public SimPortTest {
 protected:
  void PutVersionQuery() { link.SetRequestPayload(CMD_GET_VERSION.bytes, 1); }
  void PutDisconnect() { link.SetRequestPayload(CMD_DISCONNECT.bytes, 2); }
  size_t Sends() const { return sim.Requests().size(); }
};

struct ExchangeCase {
  const char* name;
  std::vector<FaultSet> faults;  // one entry per send
  bool abortRequested;
  bool expected;
  size_t sends;
  ExchangeCause cause;
};

class ExchangeCases : public ExchangeTest, public ::testing::WithParamInterface<ExchangeCase> {};

TEST_P(ExchangeCases, SendsAndResult) {
  const ExchangeCase& c = GetParam();
  sim.ScriptFaults(c.faults);
  PutDisconnect();
  const bool abort = c.abortRequested;
  EXPECT_EQ(ExchangeCommand(link, true, abort), c.expected);
  EXPECT_EQ(link.LastExchangeCause(), c.cause);
  // An aborted exchange does not wait for its reply, so its request may still
  // be on its way to the module.
  sim.WaitForRequests(c.sends, 2000);
  EXPECT_EQ(Sends(), c.sends);
  if (c.expected) {
    EXPECT_EQ(link.ReplyCode(), RSP_ACK);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Exchange, ExchangeCases,
    ::testing::Values(
        ExchangeCase{"AckedAtOnce", {}, false, true, 1, ExchangeCause::kNone},
        ExchangeCase{"BusyThenAck", {kFaultBusy}, false, true, 2, ExchangeCause::kNone},
        ExchangeCase{"BusyThreeTimes",
                     {kFaultBusy, kFaultBusy, kFaultBusy},
                     false,
                     false,
                     3,
                     ExchangeCause::kBusy},
        ExchangeCase{"BadChecksumThenGood", {kFaultCorrupt}, false, true, 2, ExchangeCause::kNone},
        ExchangeCase{"BadChecksumThreeTimes",
                     {kFaultCorrupt, kFaultCorrupt, kFaultCorrupt},
                     false,
                     false,
                     3,
                     ExchangeCause::kDamagedReply},
        ExchangeCase{"NoiseBeforeTheReply", {kFaultNoise}, false, true, 1, ExchangeCause::kNone},
        ExchangeCase{"AbortAlreadySet", {}, true, false, 1, ExchangeCause::kAborted}),
    [](const ::testing::TestParamInfo<ExchangeCase>& paramInfo) { return paramInfo.param.name; });

// The waits are the link's own settings: shortened here, a silent module costs
// milliseconds, and the attempts are counted as set.
TEST_F(ExchangeTest, SilentModuleGetsEverySendThenFails) {
  sim.SetSilent(true);
  PutVersionQuery();
  for (const int attempts : {3, 1}) {
    sim.ClearRequests();
    ExchangeTimings timings;
    timings.replyByteTimeoutMs = 50;
    timings.attempts = attempts;
    link.SetTimings(timings);
    EXPECT_FALSE(ExchangeCommand(link, true, false));
    EXPECT_EQ(link.LastExchangeCause(), ExchangeCause::kNoReply);
    EXPECT_EQ(Sends(), static_cast<size_t>(attempts));
  }
}

TEST_F(ExchangeTest, AVanishedPortIsALostPortNotASilentModule) {
  ExchangeTimings timings;
  timings.replyByteTimeoutMs = 200;
  link.SetTimings(timings);
  sim.Vanish();
  PutVersionQuery();
  EXPECT_FALSE(ExchangeCommand(link, true, false));
  EXPECT_EQ(link.LastExchangeCause(), ExchangeCause::kPortLost);
}

// A line that keeps sending bytes which never make a frame: each attempt gives
// up, by its byte bound on a fast line and by its time bound on a slow one, and
// the exchange fails after its three sends instead of waiting for ever.
class BabblingLine : public ExchangeTest, public ::testing::WithParamInterface<unsigned> {};

TEST_P(BabblingLine, FailsAfterThreeSends) {
  SimConfig config;
  config.babble = true;
  config.baud = GetParam();  // 0: fast bursts
  sim.SetConfig(config);
  PutVersionQuery();
  QElapsedTimer clock;
  clock.start();
  EXPECT_FALSE(ExchangeCommand(link, true, false));
  EXPECT_LT(clock.elapsed(), 30000);
  ASSERT_TRUE(sim.WaitForRequests(3, 2000));
  EXPECT_EQ(Sends(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Exchange, BabblingLine, ::testing::Values(0u, 300u),
                         [](const ::testing::TestParamInfo<unsigned>& paramInfo) {
                           return paramInfo.param == 0
                                      ? std::string("Fast")
                                      : "At" + std::to_string(paramInfo.param) + "Baud";
                         });

struct CancelCase {
  const char* name;
  bool babble;     // a slow babble (300 baud) instead of a silent module
  int cancelAtMs;  // -1: already set when the exchange starts
};

class CancelCases : public ExchangeTest, public ::testing::WithParamInterface<CancelCase> {};

// A cancel as the session's buttons make it: the flag set, and the wait under
// way ended. Whatever the exchange waits for, it fails at once and sends no
// more requests.
TEST_P(CancelCases, EndTheExchangeAtOnce) {
  const CancelCase& c = GetParam();
  SimConfig config;
  config.babble = c.babble;
  config.baud = c.babble ? 300 : 0;
  sim.SetConfig(config);
  sim.SetSilent(true);
  PutVersionQuery();
  bool abort = c.cancelAtMs < 0;
  QElapsedTimer clock;
  clock.start();
  if (!abort) {
    QTimer::singleShot(c.cancelAtMs, [&] {
      abort = true;
      port.EndWait();
    });
  }
  EXPECT_FALSE(ExchangeCommand(link, true, abort));
  ASSERT_TRUE(abort);
  // From when the cancel fell due to the end.
  EXPECT_LT(clock.elapsed() - std::max(c.cancelAtMs, 0), 1500);
  ASSERT_TRUE(sim.WaitForRequests(1, 2000));
  EXPECT_FALSE(sim.WaitForRequests(2, 500)) << "sent again after the cancel";
}

INSTANTIATE_TEST_SUITE_P(Exchange, CancelCases,
                         ::testing::Values(CancelCase{"SetBeforeSilentModule", false, -1},
                                           CancelCase{"WhileWaitingForSilentModule", false, 300},
                                           CancelCase{"WhileTakingSlowBabble", true, 300}),
                         [](const ::testing::TestParamInfo<CancelCase>& paramInfo) {
                           return paramInfo.param.name;
                         });

TEST_F(ExchangeTest, NoReplyAwaitedSendsOnceAndReadsNothing) {
  PutVersionQuery();
  EXPECT_TRUE(ExchangeCommand(link, false, false));
  ASSERT_TRUE(sim.WaitForRequests(1, 2000));
  ASSERT_TRUE(WaitForInCount(1));  // the reply is left waiting, unread
  EXPECT_EQ(Sends(), 1u);
  EXPECT_FALSE(ExchangeCommand(link, false, true));  // aborted: still sent once
  ASSERT_TRUE(sim.WaitForRequests(2, 2000));
}

TEST_F(ExchangeTest, AnUnexpectedReplyCodeIsTheCallersToRefuse) {
  // An acknowledgement to a version query: the exchange succeeds, and the
  // caller sees the code.
  sim.SetRawMode(true);
  sim.SendRaw({0x7E, 0x01, 0x1D, 0x1E, 0x1F});
  PutVersionQuery();
  ASSERT_TRUE(ExchangeCommand(link, true, false));
  EXPECT_EQ(link.ReplyCode(), RSP_ACK);
}

}  // namespace
}  // namespace kestro::testing
