// The command exchange against the simulated module: resends on busy, damaged
// and missing replies, the abort flag, and requests that expect no reply.
#include <gtest/gtest.h>

#include "tests/support/sim_port_fixture.h"

namespace kestro::testing {
namespace {

class ExchangeTest : public SimPortTest {
 protected:
  void PutVersionQuery() {
    link.m_txPacket[0] = 1;
    link.m_txPacket[1] = CMD_GET_VERSION.bytes[0];
  }
  void PutDisconnect() {
    link.m_txPacket[0] = 2;
    link.m_txPacket[1] = CMD_DISCONNECT.bytes[0];
    link.m_txPacket[2] = CMD_DISCONNECT.bytes[1];
  }
  size_t Sends() const { return sim.Requests().size(); }
};

struct ExchangeCase {
  const char* name;
  std::vector<FaultSet> faults;  // one entry per send
  bool abortRequested;
  bool expected;
  size_t sends;
};

class ExchangeCases : public ExchangeTest, public ::testing::WithParamInterface<ExchangeCase> {};

TEST_P(ExchangeCases, SendsAndResult) {
  const ExchangeCase& c = GetParam();
  sim.ScriptFaults(c.faults);
  PutDisconnect();
  const bool abort = c.abortRequested;
  EXPECT_EQ(ExchangeCommand(link, true, abort), c.expected);
  EXPECT_EQ(Sends(), c.sends);
  if (c.expected) {
    EXPECT_EQ(link.m_rxPacket[1], RSP_ACK);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Exchange, ExchangeCases,
    ::testing::Values(ExchangeCase{"AckedAtOnce", {}, false, true, 1},
                      ExchangeCase{"BusyThenAck", {kFaultBusy}, false, true, 2},
                      ExchangeCase{
                          "BusyThreeTimes", {kFaultBusy, kFaultBusy, kFaultBusy}, false, false, 3},
                      ExchangeCase{"BadChecksumThenGood", {kFaultCorrupt}, false, true, 2},
                      ExchangeCase{"NoiseBeforeTheReply", {kFaultNoise}, false, true, 1},
                      ExchangeCase{"AbortAlreadySet", {}, true, false, 1}),
    [](const ::testing::TestParamInfo<ExchangeCase>& info) { return info.param.name; });

TEST_F(ExchangeTest, SilentModuleGetsThreeSendsThenFails) {
  sim.SetSilent(true);
  PutVersionQuery();
  EXPECT_FALSE(ExchangeCommand(link, true, false));
  EXPECT_EQ(Sends(), 3u);
}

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
  EXPECT_EQ(link.m_rxPacket[1], RSP_ACK);
}

}  // namespace
}  // namespace kestro::testing
