// The serial channel on a real pseudo-terminal: open and close results, reads
// with and without waiting, the settings text, a stuck line, and a port that
// vanishes.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>
#include <string>
#include <vector>

#include "sim/pseudo_terminal.h"
#include "tests/support/sim_port_fixture.h"

namespace kestro::testing {
namespace {

class SerialPortTest : public SimPortTest {
 protected:
  void SetUp() override {
    SimPortTest::SetUp();
    sim.SetRawMode(true);
  }
};

TEST_F(SerialPortTest, OpenAndCloseResults) {
  EXPECT_EQ(port.OpenPort(), 1);  // an open port is closed and opened again
  EXPECT_TRUE(port.PortOpen());
  EXPECT_EQ(port.ClosePort(), 0);
  EXPECT_EQ(port.ClosePort(), -1);  // not open: nothing done
  EXPECT_FALSE(port.PortOpen());
  EXPECT_EQ(port.OpenPort(), 1);
}

TEST_F(SerialPortTest, PortsThatDoNotOpen) {
  port.ClosePort();
  port.SetBaudRate(0);  // from a "Baud rate" setting that is not a number
  EXPECT_EQ(port.OpenPort(), -1);
  port.SetBaudRate(19200);
  port.InitPort(QStringLiteral("/dev/nonexistent-kestro-port"));
  EXPECT_EQ(port.OpenPort(), -1);
  EXPECT_EQ(port.ClosePort(), -1);
}

TEST_F(SerialPortTest, BaudRateThroughTheSettingsText) {
  port.SetBaudRate(19200);
  EXPECT_EQ(port.Settings(), QStringLiteral("19200,N,8,1"));
  EXPECT_EQ(port.GetBaudRate(), 19200);
  port.SetSettings(QStringLiteral("9600"));
  EXPECT_EQ(port.GetBaudRate(), 9600);
  port.SetSettings(QStringLiteral("fast,N,8,1"));
  EXPECT_EQ(port.GetBaudRate(), 0);
}

TEST_F(SerialPortTest, ReadsWithAndWithoutWaiting) {
  EXPECT_EQ(port.ReadByte(), -1);
  EXPECT_EQ(port.ReadByteTimeout(50), -1);
  sim.SendRaw({0x00, 0xFF, 0x7E});  // a zero byte is an ordinary byte
  EXPECT_EQ(port.ReadByteTimeout(kReplyByteTimeoutMs), 0x00);
  ASSERT_TRUE(WaitForInCount(2));
  EXPECT_EQ(port.ReadByte(), 0xFF);
  EXPECT_EQ(port.ReadByteTimeout(kReplyByteTimeoutMs), 0x7E);
  EXPECT_EQ(port.ReadByte(), -1);
}

// A wait with no end in sight ends when a handler says so; a nested wait that
// is ended leaves the outer one waiting for its byte. (A wait that failed to
// end would hang here until the test's own time limit.)
TEST_F(SerialPortTest, EndWaitEndsTheInnermostWaitOnly) {
  constexpr int kForEver = 600000;
  QTimer::singleShot(0, [&] { port.EndWait(); });
  EXPECT_FALSE(port.WaitForInput(kForEver));
  port.EndWait();  // no wait under way: nothing to end, nothing kept for later

  bool innerResult = true;
  QTimer::singleShot(0, [&] {
    QTimer::singleShot(0, [&] { port.EndWait(); });
    innerResult = port.WaitForInput(kForEver);
    sim.SendRaw({0x42});
  });
  EXPECT_TRUE(port.WaitForInput(kForEver));
  EXPECT_FALSE(innerResult);
  EXPECT_EQ(port.ReadByte(), 0x42);
}

TEST_F(SerialPortTest, FlushInputDiscardsWhatWaits) {
  sim.SendRaw({1, 2, 3});
  ASSERT_TRUE(WaitForInCount(3));
  port.FlushInput();
  EXPECT_EQ(port.GetInCount(), 0);
  EXPECT_EQ(port.ReadByte(), -1);
}

TEST_F(SerialPortTest, WrittenBytesLeaveAsOneFrameAndTheQueueDrains) {
  const uint8_t bytes[] = {0x7E, 0x01, 0x2E, 0x2F, 0x30};
  for (uint8_t b : bytes)
    port.WriteByte(b);
  EXPECT_EQ(port.GetOutCount(), 5);
  EXPECT_EQ(sim.RawBytes().size(), 0u);  // queued, not yet handed over
  port.Transmit();
  EXPECT_TRUE(port.WaitForTransmitDrain(kTransmitDrainTimeoutMs));
  EXPECT_EQ(port.GetOutCount(), 0);
  ASSERT_TRUE(sim.WaitForRawBytes(5, 2000));
}

// A line that takes nothing more: the far end of a pseudo-terminal that is
// never read. The wait for the transmit queue is bounded, and a cancel ends it,
// and so the exchange waiting in it, at once.
TEST(TransmitDrain, AStuckLineFailsTheDrainAndACancelEndsItAtOnce) {
  PseudoTerminal line;
  std::string error;
  ASSERT_TRUE(line.Open(error)) << error;
  CommPort port;
  port.SetBaudRate(115200);
  port.InitPort(QString::fromStdString(line.SlavePath()));
  ASSERT_EQ(port.OpenPort(), 1);
  // Fill the line until a drain fails in its time.
  const std::vector<uint8_t> block(kPortQueueSize, 0x55);
  bool stuck = false;
  for (int i = 0; i < 1000 && !stuck; ++i) {
    port.Output(block.data(), block.size());
    stuck = !port.WaitForTransmitDrain(200);
  }
  ASSERT_TRUE(stuck) << "the line took everything";
  ASSERT_TRUE(port.PortOpen());

  PacketLink link(port);
  link.SetRequestPayload(CMD_GET_VERSION.bytes, 1);
  // The cancel falls due 300 ms into the wait; a wait that does not see it
  // until its own time is up comes back seconds later.
  bool abort = false;
  QElapsedTimer clock;
  clock.start();
  QTimer::singleShot(300, [&] {
    abort = true;
    port.EndWait();
  });
  EXPECT_FALSE(ExchangeCommand(link, true, abort));
  ASSERT_TRUE(abort);
  EXPECT_LT(clock.elapsed() - 300, 1500);
  port.ClosePort();
}

TEST_F(SerialPortTest, AVanishedPortReadsNothingAndCountsAsClosed) {
  sim.Vanish();
  EXPECT_EQ(port.ReadByteTimeout(kReplyByteTimeoutMs), -1);
  EXPECT_FALSE(port.PortOpen());
  EXPECT_EQ(port.ReadByte(), -1);
  const uint8_t version = 0x2E;
  link.SetRequestPayload(&version, 1);
  EXPECT_FALSE(ExchangeCommand(link, true, false));
  EXPECT_EQ(port.ClosePort(), -1);

  // The module comes back on a new port: it opens and answers again.
  ASSERT_TRUE(sim.Revive());
  sim.SetRawMode(false);
  port.InitPort(QString::fromStdString(sim.PortPath()));
  ASSERT_EQ(port.OpenPort(), 1);
  EXPECT_TRUE(ExchangeCommand(link, true, false));
  EXPECT_EQ(link.ReplyCode(), RSP_VERSION);
}

}  // namespace
}  // namespace kestro::testing
