// Sessions on a line that keeps sending bytes which never make a frame (a wrong
// device, a wrong baud): every stage ends in bounded time with the failure it
// has when no reply comes.
#include <gtest/gtest.h>

#include <QElapsedTimer>

#include "programming/status_texts.h"
#include "tests/support/session_fixture.h"

namespace kestro::testing {
namespace {

// Far beyond what the bounds allow, far below "never".
constexpr qint64 kEndsWithinMs = 30000;

class BabblingPortTest : public SessionTest {
 protected:
  void Babble(unsigned baud = 0) {
    SetSimConfig([baud](SimConfig& c) {
      c.babble = true;
      c.baud = baud;
    });
  }
  // Runs `session` and expects it to end in time.
  template <typename Session>
  void RunTimed(Session session) {
    QElapsedTimer clock;
    clock.start();
    session();
    EXPECT_LT(clock.elapsed(), kEndsWithinMs);
  }
};

TEST_F(BabblingPortTest, TheStartUpProbeFindsNoModule) {
  Babble();
  RunTimed([&] { Probe(); });
  EXPECT_FALSE(programmer.ModulePresent());
  EXPECT_EQ(programmer.ProgressText(), text::kNotConnected);
  EXPECT_EQ(host.boxes, std::vector<std::string>{text::kBoxNotPresent});
  EXPECT_FALSE(programmer.PortOpen());
}

TEST_F(BabblingPortTest, SessionsFailAtTheirFirstExchange) {
  LoadImage(4);
  Probe();  // the module was fine at start-up
  Babble();
  RunTimed([&] { programmer.OnTransferVerify(); });
  EXPECT_EQ(host.status, "Fail! Version?...");
  RunTimed([&] { programmer.OnFlash(); });
  EXPECT_EQ(host.status, "Fail! Getting version...");
  EXPECT_FALSE(programmer.PortOpen());
  EXPECT_EQ(CountKind("version"), 6u);  // three sends each
}

TEST_F(BabblingPortTest, ATransferFailsAtTheBlockWhereTheBabbleBegins) {
  SetSimConfig([](SimConfig& c) { c.writeBlock = 16; });
  LoadImage(4);
  Probe();
  SetSimConfig([](SimConfig& c) { c.babbleAfter = 10; });  // version, connect, 8 PM blocks
  RunTimed([&] { programmer.OnTransferVerify(); });
  EXPECT_EQ(host.status, "Fail! Transfer (PM)");
  EXPECT_EQ(CountKind("write"), 8u + 3u);
  EXPECT_EQ(CountKind("disconnect"), 0u);
}

// The flash wait has no end of its own while the module is silent; bytes that
// keep coming without making a report end it, fast ones by their count and
// slow ones by their time.
TEST_F(BabblingPortTest, TheFlashWaitEndsWhenTheLineBabbles) {
  Probe();
  for (const unsigned baud : {0u, 300u}) {
    SetSimConfig([](SimConfig& c) {
      c.babble = false;
      c.baud = 0;
      c.flashDelayMs = 60000;
    });
    host.onRefresh = [&] {
      if (host.status == text::kFlashing) Babble(baud);
    };
    RunTimed([&] { programmer.OnFlash(); });
    EXPECT_EQ(host.status, "Fail! Flash (]") << baud;
    EXPECT_FALSE(host.timers[kProgressTimerId]) << baud;
    EXPECT_FALSE(programmer.PortOpen()) << baud;
  }
}

}  // namespace
}  // namespace kestro::testing
