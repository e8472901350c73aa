// The module client's region writes and read-backs against the simulated
// module: each region by its enum, in blocks or whole, with its progress, its
// byte count and the fault of a read-back that differs.
#include <gtest/gtest.h>

#include "tests/support/session_fixture.h"

namespace kestro::testing {
namespace {

// Each test gets a client that has already identified with write blocks of 32 and read blocks of
// 64. It has also connected, with checksum 0, to a module holding image 4.
class ModuleClientTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    SetSimConfig([](SimConfig& c) {
      c.writeBlock = 32;
      c.readBlock = 64;
    });
    LoadImage(4);
    client.Port().InitPort(QString::fromStdString(sim.PortPath()));
    client.Port().SetBaudRate(kDefaultBaud);
    ASSERT_EQ(client.Open(), 1);
    ASSERT_TRUE(client.Identify().Ok());
    ASSERT_TRUE(client.Connect(programmer.Image(), 0).Ok());
    // Clearing the requests keeps the setup's version and connect requests out of the counts the
    // tests make.
    sim.ClearRequests();
  }
  void TearDown() override {
    client.Close();
    SessionTest::TearDown();
  }

  // kCl breaks out to the return after the switch, so every enum value, handled or not, returns
  // some region's memory.
  std::vector<uint8_t> Held(MemoryRegion region) const {
    switch (region) {
      case MemoryRegion::kPm:
        return sim.Pm();
      case MemoryRegion::kId:
        return sim.Id();
      case MemoryRegion::kEe:
        return sim.Ee();
      case MemoryRegion::kCl:
        break;
    }
    return sim.Cl();
  }

  ModuleClient client;
};

// For each region, a write must send size/32 blocks, or one whole request, starting at the
// region's base. The module must then hold the image bytes, and the read-back must use size/64
// requests.
TEST_F(ModuleClientTest, EachRegionIsWrittenAndReadBackByItsEnum) {
  const struct {
    MemoryRegion region;
    bool inBlocks;
  } cases[] = {{MemoryRegion::kPm, true},
               {MemoryRegion::kId, false},
               {MemoryRegion::kEe, true},
               {MemoryRegion::kCl, false}};
  const FirmwareImage& image = programmer.Image();
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.region));
    const std::vector<uint8_t>& bytes = RegionBytes(image, c.region);
    const RegionSpan span = RegionOf(*image.memoryMap, c.region);
    ASSERT_EQ(bytes.size(), span.size);
    EXPECT_EQ(ModuleClient::SentInBlocks(c.region), c.inBlocks);

    std::vector<int> percents;
    const auto progress = [&percents](int percent) { percents.push_back(percent); };
    sim.ClearRequests();
    const StepResult written = client.Write(image, c.region, progress);
    ASSERT_TRUE(written.Ok());
    EXPECT_EQ(written.fileBytes, span.size);
    // As an example, a 2048-byte region sent in blocks would take 64 writes here and 32 reads
    // later.
    const size_t writes = c.inBlocks ? span.size / 32 : 1;
    EXPECT_EQ(sim.Requests().size(), writes);
    EXPECT_EQ(RequestAddress(sim.Requests().front()), span.base);
    const std::vector<uint8_t> held = Held(c.region);
    // The simulated memory may be larger than the image's region, so only its leading bytes are
    // compared.
    ASSERT_GE(held.size(), bytes.size());
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), held.begin()));
    // Told before each block, from 0 up, never 100.
    EXPECT_EQ(percents.size(), c.inBlocks ? writes : 0u);
    if (!percents.empty()) {
      EXPECT_EQ(percents.front(), 0);
      EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
      EXPECT_LT(percents.back(), 100);
    }

    sim.ClearRequests();
    const StepResult read = client.Verify(image, c.region);
    ASSERT_TRUE(read.Ok());
    EXPECT_EQ(read.fileBytes, span.size);
    EXPECT_EQ(sim.Requests().size(), c.inBlocks ? span.size / 64 : 1u);
  }
}

// Read blocks of 64 start at offsets 0, 64 and 128, so the bytes loaded at 128 spoil only the
// third block.
TEST_F(ModuleClientTest, AReadBackThatDiffersEndsTheRegionWithItsFault) {
  const FirmwareImage& image = programmer.Image();
  ASSERT_TRUE(client.Write(image, MemoryRegion::kPm).Ok());
  std::vector<uint8_t> other(64, 0x5A);
  ASSERT_TRUE(sim.LoadMemory(kPmBase + 128, other));  // the third read block differs
  sim.ClearRequests();
  const StepResult read = client.Verify(image, MemoryRegion::kPm);
  EXPECT_EQ(read.fault, StageFault::kDifferentBytes);
  EXPECT_EQ(read.cause, ExchangeCause::kNone);
  // Only bytes that matched before the differing block are counted.
  EXPECT_EQ(read.fileBytes, 128u);       // the two blocks before it
  EXPECT_EQ(sim.Requests().size(), 3u);  // none after it

  // Silence fails the region with the exchange's cause.
  ExchangeTimings quick;
  // With a 100 ms byte timeout, the silent module costs little time before the write fails.
  quick.replyByteTimeoutMs = 100;
  client.SetTimings(quick);
  sim.SetSilent(true);
  const StepResult silent = client.Write(image, MemoryRegion::kCl);
  EXPECT_EQ(silent.fault, StageFault::kExchange);
  EXPECT_EQ(silent.cause, ExchangeCause::kNoReply);
  // Nothing of the CL region was confirmed, so no bytes are counted.
  EXPECT_EQ(silent.fileBytes, 0u);
}

}  // namespace
}  // namespace kestro::testing
