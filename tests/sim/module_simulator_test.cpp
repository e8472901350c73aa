/*
 * Tests one ModuleSimulator through a SlavePort that SetUp opens on the simulator's port path,
 * with requests built by the helpers of module_requests.h. Each test sends requests, decodes the
 * replies with Exchange or Answer, and checks both the reply bytes and what the simulator holds
 * afterwards: its memory regions, session state and request log. Faults are either scripted for
 * the next requests with ScriptFaults or drawn from rates and a seed in SimConfig. Later tests
 * cover the port itself: vanishing and reviving, babbling, line-rate throttling, and a raw mode
 * where bytes are recorded and sent without being taken as requests.
 */
#include "sim/module_simulator.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <mutex>

#include "firmware/firmware_image.h"
#include "firmware/memory_map.h"
#include "tests/sim/module_requests.h"
#include "tests/sim/slave_port.h"

namespace kestro {
namespace {

// How long a test waits before taking silence as the answer. kNeedMore then means nothing complete
// arrived.
constexpr int kNoReplyWaitMs = 150;
using Result = FrameDecoder::Result;

Bytes Slice(const Bytes& bytes, size_t offset, size_t length) {
  // There is no bounds check, so callers must pass ranges that lie inside bytes.
  return Bytes(bytes.data() + offset, bytes.data() + offset + length);
}

class ModuleSimulatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test starts with a running simulator and an open port. A failed Start stops the test
    // here.
    ASSERT_TRUE(sim_.Start()) << sim_.LastError();
    ASSERT_TRUE(port_.Open(sim_.PortPath()));
  }

  void Configure(void (*change)(SimConfig&)) {
    // Changes are made on a copy of the current config, so settings made earlier are kept.
    SimConfig config = sim_.Config();
    change(config);
    sim_.SetConfig(config);
  }

  Bytes Answer(const Bytes& request) {
    const Received reply = port_.Exchange(request);
    // A non-frame result fails the test but still returns the payload, so the caller's checks
    // still run.
    EXPECT_EQ(reply.result, Result::kFrame);
    return reply.payload;
  }

  ModuleSimulator sim_;
  SlavePort port_;
};

TEST_F(ModuleSimulatorTest, VersionReplyCarriesTheConfiguredFields) {
  struct Case {
    uint8_t letter;
    const char* identity;
    const char* firmware;
    uint8_t readBlock, writeBlock, length;
    Bytes expected;
  };
  // Length 11 is the tag byte, the letter, 3 identity bytes, 4 firmware bytes and the two block
  // bytes. The third case cuts "12345" to "123" and "10.055" to "10.0". Length 5 stops right after
  // the identity.
  const Case cases[] = {
      {'A', "067", "1.05", 64, 64, 11, {0x0E, 'A', '0', '6', '7', '1', '.', '0', '5', 64, 64}},
      // Short texts are blank-padded, long ones cut; block bytes go out raw.
      {'B',
       "67",
       "1.0",
       0xFF,
       0x60,
       11,
       {0x0E, 'B', '6', '7', ' ', '1', '.', '0', ' ', 0xFF, 0x60}},
      {0x80, "12345", "10.055", 0, 8, 11, {0x0E, 0x80, '1', '2', '3', '1', '0', '.', '0', 0, 8}},
      {'A', "067", "1.05", 64, 64, 5, {0x0E, 'A', '0', '6', '7'}},
  };
  for (const Case& c : cases) {
    SimConfig config;
    config.mapVersion = c.letter;
    config.identity = c.identity;
    config.firmware = c.firmware;
    config.readBlock = c.readBlock;
    config.writeBlock = c.writeBlock;
    config.versionReplyLength = c.length;
    // Each case sets a fresh SimConfig, so no field carries over from the case before.
    sim_.SetConfig(config);
    EXPECT_EQ(Answer(kVersion), c.expected) << c.identity << " " << c.firmware;
  }
}

class ModuleSimulatorFormatTest : public ModuleSimulatorTest,
                                  public ::testing::WithParamInterface<uint8_t> {};

TEST_P(ModuleSimulatorFormatTest, WrittenBlockReadsBack) {
  const uint8_t format = GetParam();
  SimConfig config;
  config.readFormat = format;
  sim_.SetConfig(config);
  const Bytes data = Pattern(64, 3);

  // The write goes to PM at 0x40, and Pm() holds it in plain form whatever the read format.
  EXPECT_EQ(Answer(WriteRequest(0x40, data)), kAck);
  EXPECT_EQ(Slice(sim_.Pm(), 0x40, 64), data);

  Bytes reply = Answer(ReadRequest(0x40, 64));
  // Five bytes precede the data in a read reply, so 64 data bytes make 69, and reply[1] echoes the
  // format.
  ASSERT_EQ(reply.size(), 5u + 64);
  EXPECT_EQ(reply[0], RSP_DATA);
  EXPECT_EQ(reply[1], format);
  Bytes got = Slice(reply, 5, 64);
  // An enciphered read must differ from the data and decipher back with 16 words for its 64 bytes.
  if (format == kFormatEnciphered) {
    EXPECT_NE(got, data);
    ASSERT_TRUE(DecipherWords(got.data(), 16));
  }
  EXPECT_EQ(got, data);
  // Bytes nothing wrote read as erased.
  Bytes erased = Slice(Answer(ReadRequest(0x80, 8)), 5, 8);
  if (format == kFormatEnciphered) {
    ASSERT_TRUE(DecipherWords(erased.data(), 2));
  }
  EXPECT_EQ(erased, Bytes(8, 0xFF));
}

INSTANTIATE_TEST_SUITE_P(Formats, ModuleSimulatorFormatTest,
                         ::testing::Values(kFormatPlain, kFormatEnciphered));

TEST_F(ModuleSimulatorTest, SmallRegionsLandAtTheirAddresses) {
  const Bytes id = Pattern(8, 0x10);
  const Bytes cl = Pattern(14, 0x20);  // 8 bytes enciphered, 6 plain
  const Bytes ee = Pattern(16, 0x30);
  EXPECT_EQ(Answer(WriteRequest(0x200000, id)), kAck);
  EXPECT_EQ(Answer(WriteRequest(0x300000, cl)), kAck);
  EXPECT_EQ(Answer(WriteRequest(0xF00010, ee)), kAck);

  // Each region holds exactly what was written: ID is 8 bytes at 0x200000, CL is 14 bytes at
  // 0x300000, and EE starts at 0xF00000, so 0xF00010 is offset 0x10.
  EXPECT_EQ(sim_.Id(), id);
  EXPECT_EQ(sim_.Cl(), cl);
  EXPECT_EQ(Slice(sim_.Ee(), 0x10, 16), ee);
  EXPECT_EQ(Slice(sim_.Ee(), 0, 16), Bytes(16, 0xFF));
  // All 0x8000 bytes of PM are still erased, so none of these writes reached it.
  EXPECT_EQ(sim_.Pm(), Bytes(0x8000, 0xFF));
}

TEST_F(ModuleSimulatorTest, WriteOutsideEveryRegionIsRefusedAndStoresNothing) {
  const struct {
    uint32_t address;
    size_t length;
  } cases[] = {
      {0x008000, 8},   // just past the largest PM
      {0x007FF8, 16},  // runs past the end of PM
      {0x200004, 8},   // runs past the end of ID
      {0x30000A, 8},   // runs past the end of CL
      {0x100000, 8},   // between regions
      {0xF000F8, 16},  // runs past the end of EE
  };
  // Each case either ends past a region's end or starts between regions. For example, ID is 8
  // bytes, so 0x200004 + 8 ends at 0x20000C, four bytes too far. EE is 256 bytes, so 0xF000F8 + 16
  // ends at 0xF00108.
  for (const auto& c : cases) {
    EXPECT_EQ(Answer(WriteRequest(c.address, Pattern(c.length, 1))),
              (Bytes{RSP_FLASH_ERROR, kFlashErrorWriteAddress}))
        << std::hex << c.address;
  }
  // A refused write stores nothing, not even the part that fits, so every region is still erased.
  EXPECT_EQ(sim_.Pm(), Bytes(0x8000, 0xFF));
  EXPECT_EQ(sim_.Id(), Bytes(8, 0xFF));
  EXPECT_EQ(sim_.Cl(), Bytes(14, 0xFF));
  EXPECT_EQ(sim_.Ee(), Bytes(256, 0xFF));
}

TEST_F(ModuleSimulatorTest, ReadReplyBeyondPacketSizeKeepsItsTrueLength) {
  // 128 data bytes make a 133-byte payload: the module sends it, and the
  // receiver must refuse it at the length byte.
  port_.Send(ReadRequest(0, 128));
  // The receiver refuses the frame at its length byte and gives kBadFrame, while LineBytes keeps
  // the raw bytes that came in.
  const Received reply = port_.Receive();
  EXPECT_EQ(reply.result, Result::kBadFrame);
  ASSERT_GE(port_.LineBytes().size(), 2u);
  EXPECT_EQ(port_.LineBytes()[0], kFrameFlag);
  // The second byte is the length: 133 = 5 header bytes + 128 data bytes.
  EXPECT_EQ(port_.LineBytes()[1], 133);
}

TEST_F(ModuleSimulatorTest, FlashReportsChecksumOfHeldImageAfterCompletedTransfer) {
  const int mapCode = 0;  // 16K PM, with the protection fix
  const Bytes block = Pattern(64, 0x55);
  const Bytes cl = Pattern(14, 0x66);
  // A connect with map 0, two PM blocks, CL and a disconnect together complete the transfer that
  // the flash reports on.
  EXPECT_EQ(Answer(ConnectRequest(mapCode)), kAck);
  EXPECT_EQ(Answer(WriteRequest(0x0100, block)), kAck);
  // 0x3FC0 + 64 ends at 0x4000, the end of 16K of PM.
  EXPECT_EQ(Answer(WriteRequest(0x3FC0, block)), kAck);
  EXPECT_EQ(Answer(WriteRequest(0x300000, cl)), kAck);
  EXPECT_EQ(Answer(kDisconnect), kAck);

  const ModuleSessionState state = sim_.SessionState();
  EXPECT_TRUE(state.transferCompleted);
  EXPECT_EQ(state.lastConnect.mapCode, mapCode);
  EXPECT_EQ(state.lastConnect.tagO[0], 0x12);
  EXPECT_EQ(state.lastConnect.tagO[1], 0x34);
  // tagS and tagL are read high byte first from the connect bytes: 0x56 and 0x78 give 0x5678.
  EXPECT_EQ(state.lastConnect.tagS, 0x5678);
  EXPECT_EQ(state.lastConnect.tagL, 0x9ABC);
  EXPECT_EQ(state.lastConnect.checksum, 0xDEF0);

  FirmwareImage image;
  image.memoryMap = &GetMemoryMap(mapCode);
  // The expected image starts erased at the map's PM size and gets the same blocks and CL, so its
  // checksum is what the report must carry.
  image.pm.assign(image.memoryMap->pmSize, 0xFF);
  std::copy(block.begin(), block.end(), image.pm.begin() + 0x0100);
  std::copy(block.begin(), block.end(), image.pm.begin() + 0x3FC0);
  image.cl = cl;
  const uint16_t sum = ComputeImageChecksum(image);

  // The report is the data tag, the flash result tag and the 16-bit checksum, high byte first.
  EXPECT_EQ(Answer(kStartFlash), (Bytes{RSP_DATA, kFlashResultTag, static_cast<uint8_t>(sum >> 8),
                                        static_cast<uint8_t>(sum & 0xFF)}));
  // The flash used the transfer up.
  EXPECT_EQ(Answer(kStartFlash), (Bytes{RSP_FLASH_ERROR, kFlashErrorTransferIncomplete}));
}

TEST_F(ModuleSimulatorTest, FlashWithoutCompletedTransferReportsError7) {
  // Each session is one way to reach a flash without a finished transfer.
  const std::vector<Bytes> sessions[] = {
      {},                                                   // nothing at all
      {ConnectRequest(1)},                                  // connected, never disconnected
      {kDisconnect},                                        // disconnect with no connect
      {ConnectRequest(1), kDisconnect, ConnectRequest(1)},  // a new session reopened
  };
  // All passes share one simulator, so each pass must leave neither an open nor a completed
  // transfer behind.
  for (const std::vector<Bytes>& session : sessions) {
    for (const Bytes& request : session)
      EXPECT_EQ(Answer(request), kAck);
    EXPECT_EQ(Answer(kStartFlash), (Bytes{RSP_FLASH_ERROR, kFlashErrorTransferIncomplete}))
        << session.size() << " requests before";
    Answer(kDisconnect);  // close whatever is open...
    Answer(kStartFlash);  // ...and use up what that completed
  }
}

// A flash is served once its report is out, or lost to a fault when it fell
// due; a report lost with the terminal does not count.
TEST_F(ModuleSimulatorTest, AFlashIsServedOnceItsReportIsOutOrLost) {
  std::mutex mutex;
  std::condition_variable heard;
  unsigned observed = 0;
  // observed is guarded by mutex and signalled through heard, so the test can wait for calls the
  // simulator makes.
  sim_.SetFlashObserver([&] {
    std::lock_guard<std::mutex> lock(mutex);
    ++observed;
    heard.notify_all();
  });
  auto waitObserved = [&](unsigned count) {
    std::unique_lock<std::mutex> lock(mutex);
    return heard.wait_for(lock, std::chrono::seconds(5), [&] { return observed >= count; });
  };

  EXPECT_EQ(Answer(kStartFlash), (Bytes{RSP_FLASH_ERROR, kFlashErrorTransferIncomplete}));
  // FlashesServed is already 1 by the time the reply has been received.
  EXPECT_EQ(sim_.FlashesServed(), 1u);  // counted as its last byte went out
  EXPECT_TRUE(waitObserved(1));

  // With a scripted drop the flash still counts and the observer fires, but no reply comes, so
  // Receive ends with kNeedMore.
  sim_.ScriptFaults({kFaultDrop});
  ASSERT_TRUE(port_.Send(kStartFlash));
  EXPECT_TRUE(waitObserved(2));
  EXPECT_EQ(port_.Receive(kNoReplyWaitMs).result, Result::kNeedMore);

  // The 60 s delay keeps the third flash's report from going out before Vanish.
  Configure([](SimConfig& c) { c.flashDelayMs = 60000; });
  ASSERT_TRUE(port_.Send(kStartFlash));
  // Waits until the third request has reached the simulator, so Vanish lands while that flash is
  // pending.
  ASSERT_TRUE(sim_.WaitForRequests(3, 2000));
  sim_.Vanish();
  // The observer is cleared before observed is read, so no later call can change it. The report
  // lost with the terminal left both counts at 2.
  sim_.SetFlashObserver(nullptr);
  EXPECT_EQ(sim_.FlashesServed(), 2u);
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(observed, 2u);
}

TEST_F(ModuleSimulatorTest, FlashOutcomeCanBeAnErrorOrAnyReply) {
  SimConfig config;
  config.flashDelayMs = 20;
  // kError replies with the flash error tag and the configured code.
  config.flashOutcome = FlashOutcome::kError;
  config.flashErrorCode = 0x0A;
  sim_.SetConfig(config);
  EXPECT_EQ(Answer(kStartFlash), (Bytes{RSP_FLASH_ERROR, 0x0A}));

  config.flashOutcome = FlashOutcome::kRawReply;
  // kRawReply sends flashReply as the payload, unchanged.
  config.flashReply = {0x7F, 0x03};
  sim_.SetConfig(config);
  EXPECT_EQ(Answer(kStartFlash), (Bytes{0x7F, 0x03}));
}

TEST_F(ModuleSimulatorTest, BusyReplyLeavesTheRequestUndoneUntilItIsSentAgain) {
  const Bytes data = Pattern(16, 9);
  sim_.ScriptFaults({kFaultBusy});
  // A busy reply logs the request but leaves PM erased. The same request sent again is carried
  // out, and both copies are in the log.
  EXPECT_EQ(Answer(WriteRequest(0, data)), (Bytes{RSP_BUSY}));
  EXPECT_EQ(sim_.Pm()[0], 0xFF);
  EXPECT_EQ(Answer(WriteRequest(0, data)), kAck);
  EXPECT_EQ(Slice(sim_.Pm(), 0, 16), data);
  EXPECT_EQ(sim_.Requests().size(), 2u);
}

TEST_F(ModuleSimulatorTest, CorruptReplyFailsItsCheckAndTheNextIsSound) {
  sim_.ScriptFaults({kFaultCorrupt});
  // Only the next reply is corrupted, and the one after it decodes.
  EXPECT_EQ(port_.Exchange(kVersion).result, Result::kBadFrame);
  EXPECT_EQ(Answer(kVersion).at(0), RSP_VERSION);
}

TEST_F(ModuleSimulatorTest, DroppedReplyStillCarriesOutTheRequest) {
  sim_.ScriptFaults({kFaultDrop});
  // The write is carried out even though no reply comes: ID holds the data.
  EXPECT_EQ(port_.Exchange(WriteRequest(0x200000, Pattern(8, 4)), kNoReplyWaitMs).result,
            Result::kNeedMore);
  EXPECT_EQ(sim_.Id(), Pattern(8, 4));
  EXPECT_EQ(Answer(kVersion).at(0), RSP_VERSION);
}

TEST_F(ModuleSimulatorTest, DelayedAndNoisyRepliesArriveWhole) {
  const struct {
    const char* name;
    FaultSet faults;
    unsigned baud;
  } cases[] = {
      {"noise", kFaultNoise, 0},
      {"trickle", kFaultTrickle, 0},
      {"late", kFaultLate, 0},
      {"throttle", kFaultNone, 9600},
      {"all", kFaultNoise | kFaultTrickle | kFaultLate, 19200},
  };
  // The expected reply is taken before any fault is set.
  const Bytes expected = Answer(kVersion);
  for (const auto& c : cases) {
    SimConfig config;
    config.lateReplyMs = 30;
    config.trickleGapMs = 2;
    config.baud = c.baud;
    sim_.SetConfig(config);
    sim_.ScriptFaults({c.faults});
    // A new port for each case keeps line bytes from earlier cases out of LineBytes.
    SlavePort port;
    ASSERT_TRUE(port.Open(sim_.PortPath()));
    const Received reply = port.Exchange(kVersion);
    EXPECT_EQ(reply.result, Result::kFrame) << c.name;
    EXPECT_EQ(reply.payload, expected) << c.name;
    if (c.faults & kFaultNoise) {
      ASSERT_FALSE(port.LineBytes().empty());
      // With noise, stray bytes come before the frame flag, and the decoder still finds the whole
      // frame after them.
      EXPECT_NE(port.LineBytes()[0], kFrameFlag) << c.name;
    }
  }
}

TEST_F(ModuleSimulatorTest, SilentModuleLogsButNeitherActsNorAnswers) {
  sim_.ScriptFaults({kFaultSilence});
  // Silence logs each request but acts on none: PM stays erased and nothing is answered until
  // ClearFaults.
  EXPECT_EQ(port_.Exchange(kVersion, kNoReplyWaitMs).result, Result::kNeedMore);
  EXPECT_EQ(port_.Exchange(WriteRequest(0, Pattern(8, 1)), kNoReplyWaitMs).result,
            Result::kNeedMore);
  EXPECT_TRUE(sim_.Silent());
  EXPECT_EQ(sim_.Pm()[0], 0xFF);
  EXPECT_EQ(sim_.Requests().size(), 2u);
  sim_.ClearFaults();
  EXPECT_EQ(Answer(kVersion).at(0), RSP_VERSION);
}

// True when no byte is the frame flag or the escape, so a decoder can never find a frame in the
// stream.
bool MakesNoFrame(const Bytes& bytes) {
  return std::none_of(bytes.begin(), bytes.end(),
                      [](uint8_t b) { return b == kFrameFlag || b == kFrameEscape; });
}

TEST_F(ModuleSimulatorTest, ABabblingModuleStreamsBytesThatNeverMakeAFrame) {
  // From the start: requests are logged, none is answered.
  Configure([](SimConfig& c) { c.babble = true; });
  // With babble on, the port streams bytes without being asked, and 2000 of them are read.
  const Bytes stream = port_.ReceiveRaw(2000);
  EXPECT_EQ(stream.size(), 2000u);
  EXPECT_TRUE(MakesNoFrame(stream));
  EXPECT_EQ(port_.Exchange(kVersion, kNoReplyWaitMs).result, Result::kNeedMore);
  // The version request sent into the babble is logged but not answered.
  EXPECT_EQ(sim_.Requests().size(), 1u);

  // After N answered requests: those are answered whole, then the babble.
  Configure([](SimConfig& c) {
    c.babble = false;
    c.babbleAfter = 2;
  });
  ::usleep(50000);  // the last of the earlier babble
  // Drains leftover babble until 150 ms pass with nothing, so none of it reaches the next Answer.
  port_.ReceiveRaw(SIZE_MAX, kNoReplyWaitMs);
  EXPECT_EQ(Answer(kVersion).at(0), RSP_VERSION);
  EXPECT_EQ(Answer(kVersion).at(0), RSP_VERSION);
  // After two answered requests the babble starts, and the third request goes unanswered.
  EXPECT_TRUE(MakesNoFrame(port_.ReceiveRaw(500)));
  EXPECT_EQ(port_.Exchange(kVersion, kNoReplyWaitMs).result, Result::kNeedMore);
}

TEST_F(ModuleSimulatorTest, ThrottledBabbleKeepsToTheLineRate) {
  constexpr unsigned kBaud = 9600;  // 960 bytes a second
  SimConfig config;
  config.babble = true;
  config.baud = kBaud;
  // The clock starts before SetConfig, so the elapsed time covers all the babble sent.
  const auto start = std::chrono::steady_clock::now();
  sim_.SetConfig(config);
  const Bytes stream = port_.ReceiveRaw(SIZE_MAX, 500);
  const auto elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - start)
                             .count();
  // At 960 bytes a second, elapsedMs * 9600 / 10000 is the count the line allows: 500 ms allows
  // 480 bytes, plus 20 bytes of slack.
  EXPECT_TRUE(MakesNoFrame(stream));
  EXPECT_GT(stream.size(), 0u);
  // Never faster than the line; what is queued ahead is a few bytes.
  EXPECT_LE(stream.size(), static_cast<size_t>(elapsedMs) * kBaud / 10000 + 20);
}

TEST_F(ModuleSimulatorTest, UnknownOrMalformedRequestsAreLoggedNotAnswered) {
  // Each request differs from the helper request of its kind: an unknown first byte, kVersion with
  // one extra byte, a connect cut to three bytes, and a read without its address.
  const std::vector<Bytes> requests = {{0x55}, {0x2E, 0x00}, {0xFF, 0x00, 0x01}, {0x7F, 0x35, 8}};
  for (const Bytes& request : requests) {
    EXPECT_EQ(port_.Exchange(request, kNoReplyWaitMs).result, Result::kNeedMore);
  }
  EXPECT_EQ(sim_.Requests(), requests);
  // Each logged request has its arrival time, in order; clearing drops both.
  const auto arrivals = sim_.RequestArrivals();
  EXPECT_EQ(arrivals.size(), requests.size());
  EXPECT_TRUE(std::is_sorted(arrivals.begin(), arrivals.end()));
  sim_.ClearRequests();
  EXPECT_TRUE(sim_.RequestArrivals().empty());
  // Clearing the log also leaves no connect seen.
  EXPECT_FALSE(sim_.SessionState().connectSeen);
}

TEST_F(ModuleSimulatorTest, RandomFaultsRepeatForTheSameSeed) {
  auto codes = [this](uint32_t seed) {
    SimConfig config;
    config.seed = seed;
    config.faultRates.busy = 0.5;
    // Setting the default first makes the second call with seed 7 a change too, so both runs draw
    // from the start.
    sim_.SetConfig(SimConfig{});  // a changed seed restarts the draws
    sim_.SetConfig(config);
    Bytes got;
    for (int i = 0; i < 24; ++i)
      got.push_back(Answer(kVersion).at(0));
    return got;
  };
  const Bytes first = codes(7);
  EXPECT_EQ(codes(7), first);
  // With a busy rate of 0.5 over 24 replies, the seed-7 run gives both busy and version replies.
  EXPECT_NE(std::count(first.begin(), first.end(), RSP_BUSY), 0);
  EXPECT_NE(std::count(first.begin(), first.end(), RSP_VERSION), 0);
}

TEST_F(ModuleSimulatorTest, PortSurvivesTheProgramClosingAndReopeningIt) {
  EXPECT_EQ(Answer(kVersion).at(0), RSP_VERSION);
  // Closing and reopening the port leaves the simulator serving.
  port_.Close();
  ASSERT_TRUE(port_.Open(sim_.PortPath()));
  EXPECT_EQ(Answer(kVersion).at(0), RSP_VERSION);
}

TEST_F(ModuleSimulatorTest, VanishedPortHangsUpAndRevivesOnANewTerminal) {
  SimConfig config;
  config.vanishAfter = 2;
  sim_.SetConfig(config);
  EXPECT_EQ(Answer(kVersion).at(0), RSP_VERSION);
  // With vanishAfter 2, the second request is answered and then the port hangs up.
  EXPECT_EQ(Answer(WriteRequest(0xF00000, Pattern(8, 2))), kAck);  // answered, then gone

  pollfd p{port_.Fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 2000), 1);
  EXPECT_TRUE(p.revents & POLLHUP);
  uint8_t byte;
  errno = 0;
  const ssize_t got = ::read(port_.Fd(), &byte, 1);
  // As in HungUp, a hung-up terminal reads as end of file or fails with EIO.
  EXPECT_TRUE(got == 0 || (got < 0 && errno == EIO)) << got << " " << errno;
  EXPECT_TRUE(sim_.Vanished());
  // A vanished simulator has no port path.
  EXPECT_EQ(sim_.PortPath(), "");

  config.vanishAfter = 0;
  sim_.SetConfig(config);
  // Revive gives a new port path, and the memory written before is kept.
  ASSERT_TRUE(sim_.Revive());
  ASSERT_TRUE(port_.Open(sim_.PortPath()));
  EXPECT_EQ(Answer(kVersion).at(0), RSP_VERSION);
  EXPECT_EQ(Slice(sim_.Ee(), 0, 8), Pattern(8, 2));  // memory outlives the unplugging
}

TEST_F(ModuleSimulatorTest, VanishedPortRevivesByItselfWhenAsked) {
  std::mutex mutex;
  std::vector<std::string> paths;  // "" when the port vanished, then the new path
  std::promise<void> revived;
  sim_.SetPortObserver([&](const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex);
    paths.push_back(path);
    // Only the revival call fulfils the promise, since the vanish call passes "".
    if (!path.empty()) revived.set_value();
  });
  SimConfig config;
  config.reviveAfterMs = 10;
  sim_.SetConfig(config);
  sim_.Vanish();

  ASSERT_EQ(revived.get_future().wait_for(std::chrono::seconds(2)), std::future_status::ready);
  sim_.SetPortObserver(nullptr);
  std::lock_guard<std::mutex> lock(mutex);  // the observer is done with its captures
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(paths[0], "");
  // The path passed on revival is the simulator's current port.
  EXPECT_EQ(paths[1], sim_.PortPath());
  ASSERT_TRUE(port_.Open(paths[1]));
  EXPECT_EQ(Answer(kVersion).at(0), RSP_VERSION);
}

TEST_F(ModuleSimulatorTest, RawModeRecordsBytesAndSendsWhatItIsGiven) {
  sim_.SetRawMode(true);
  const Bytes sent{0x7E, 0x01, 0x2E, 0x2F, 0x30, 0x55};
  // Written to the fd directly rather than through SlavePort's Send.
  ASSERT_EQ(::write(port_.Fd(), sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
  ASSERT_TRUE(sim_.WaitForRawBytes(sent.size(), 2000));
  EXPECT_EQ(sim_.RawBytes(), sent);
  // In raw mode the bytes are recorded, and the request log stays empty.
  EXPECT_TRUE(sim_.Requests().empty());

  const Bytes raw{0x7D, 0x7E, 0x00, 0xFF};
  sim_.SendRaw(raw);
  EXPECT_EQ(port_.ReceiveRaw(raw.size()), raw);
  EXPECT_EQ(port_.ReceiveRaw(1, kNoReplyWaitMs), Bytes{});  // nothing answered the frame
}

}  // namespace
}  // namespace kestro
