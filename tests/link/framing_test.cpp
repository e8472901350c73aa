// Frames on a real pseudo-terminal: what SendPacket puts on the line, what
// ReceivePacket makes of line bytes, and how the receive is traced.
#include <gtest/gtest.h>

#include <QThread>
#include <string>
#include <vector>

#include "tests/support/sim_port_fixture.h"
#include "tests/support/trace_capture.h"

namespace kestro::testing {
namespace {

using Bytes = std::vector<uint8_t>;

struct WorkedFrame {
  Bytes payload;
  Bytes line;
};

const WorkedFrame kWorkedFrames[] = {
    {{0x2E}, {0x7E, 0x01, 0x2E, 0x2F, 0x30}},
    {{0xFF, 0x01}, {0x7E, 0x02, 0xFF, 0x01, 0x03, 0x07}},
    {{0x7F, 0x02}, {0x7E, 0x02, 0x7F, 0x02, 0x83, 0x07}},
    {{0x1D}, {0x7E, 0x01, 0x1D, 0x1E, 0x1F}},
    {{0x1E}, {0x7E, 0x01, 0x1E, 0x1F, 0x20}},
    // a stuffed payload byte
    {{0x7F, 0x35, 0x40, 0x00, 0x00, 0x7E},
     {0x7E, 0x06, 0x7F, 0x35, 0x40, 0x00, 0x00, 0x7D, 0x5E, 0x79, 0xB0}},
    // a stuffed payload byte and a stuffed check byte (s1 = 0x7E)
    {{0x7D}, {0x7E, 0x01, 0x7D, 0x5D, 0x7D, 0x5E, 0x7F}},
};

class FramingTest : public SimPortTest {
 protected:
  void SetUp() override {
    SimPortTest::SetUp();
    sim.SetRawMode(true);
  }

  void PutRequest(const Bytes& payload) {
    ASSERT_TRUE(link.SetRequestPayload(payload.data(), payload.size()));
  }

  Bytes ReceivedPayload() const {
    return Bytes(link.Reply() + 1, link.Reply() + 1 + link.Reply()[0]);
  }
};

TEST_F(FramingTest, WorkedFramesGoOutAsListed) {
  for (const WorkedFrame& f : kWorkedFrames) {
    sim.ClearRawBytes();
    PutRequest(f.payload);
    ASSERT_TRUE(link.SendPacket());
    ASSERT_TRUE(sim.WaitForRawBytes(f.line.size(), 2000));
    EXPECT_EQ(sim.RawBytes(), f.line);
  }
}

TEST_F(FramingTest, WorkedFramesAreReceived) {
  for (const WorkedFrame& f : kWorkedFrames) {
    sim.SendRaw(f.line);
    ASSERT_TRUE(link.ReceivePacket(kReplyByteTimeoutMs));
    EXPECT_EQ(ReceivedPayload(), f.payload);
  }
}

TEST(FrameDecoder, BackToBackFramesDecodeOneAfterAnother) {
  std::vector<uint8_t> stream;
  for (const WorkedFrame& f : kWorkedFrames)
    stream.insert(stream.end(), f.line.begin(), f.line.end());
  uint8_t area[kPacketAreaSize] = {};
  FrameDecoder decoder(area);
  std::vector<Bytes> payloads;
  for (uint8_t b : stream) {
    const FrameDecoder::Result r = decoder.Feed(b);
    ASSERT_NE(r, FrameDecoder::Result::kBadFrame);
    if (r == FrameDecoder::Result::kFrame) payloads.emplace_back(area + 1, area + 1 + area[0]);
  }
  ASSERT_EQ(payloads.size(), std::size(kWorkedFrames));
  for (size_t i = 0; i < payloads.size(); ++i)
    EXPECT_EQ(payloads[i], kWorkedFrames[i].payload);
}

TEST_F(FramingTest, NoiseBeforeTheFlagIsSkipped) {
  sim.SendRaw({0x00, 0x41, 0x1D, 0x1E, 0x1F, 0x7E, 0x01, 0x1D, 0x1E, 0x1F});
  ASSERT_TRUE(link.ReceivePacket(kReplyByteTimeoutMs));
  EXPECT_EQ(ReceivedPayload(), Bytes{0x1D});
}

TEST_F(FramingTest, ABadLengthFailsAtOnceAndTheNextFrameIsFound) {
  // 0x80 and 0 are no lengths; the bytes after them stay for the next receive,
  // which hunts past them to the next flag.
  for (uint8_t length : {uint8_t{0x80}, uint8_t{0x00}}) {
    sim.SendRaw({0x7E, length});
    ASSERT_TRUE(WaitForInCount(2));
    EXPECT_FALSE(link.ReceivePacket(kReplyByteTimeoutMs));
    sim.SendRaw({0x2E, 0x2F, 0x30, 0x7E, 0x01, 0x1D, 0x1E, 0x1F});
    ASSERT_TRUE(link.ReceivePacket(kReplyByteTimeoutMs));
    EXPECT_EQ(ReceivedPayload(), Bytes{0x1D});
  }
}

TEST_F(FramingTest, AWrongFirstCheckByteFailsThereAndLeavesTheSecond) {
  sim.SendRaw({0x7E, 0x01, 0x1D, 0x99, 0x1F});
  ASSERT_TRUE(WaitForInCount(5));
  EXPECT_FALSE(link.ReceivePacket(kReplyByteTimeoutMs));
  EXPECT_EQ(port.ReadByte(), 0x1F);
}

TEST_F(FramingTest, AWrongSecondCheckByteFails) {
  sim.SendRaw({0x7E, 0x01, 0x1D, 0x1E, 0x20});
  EXPECT_FALSE(link.ReceivePacket(kReplyByteTimeoutMs));
}

TEST_F(FramingTest, NoWaitReceiveLosesAHalfFrameButPollKeepsIt) {
  uint8_t packet[kPacketAreaSize] = {4, 0x7F, 0x02, 0x1A, 0x2B};
  uint8_t line[kMaxFrameBytes];
  const size_t n = EncodeFrame(packet, line);
  const Bytes whole(line, line + n);
  const Bytes head(whole.begin(), whole.begin() + 4), tail(whole.begin() + 4, whole.end());

  sim.SendRaw(head);
  ASSERT_TRUE(WaitForInCount(4));
  EXPECT_FALSE(link.ReceivePacket(0));
  sim.SendRaw(tail);
  ASSERT_TRUE(WaitForInCount(static_cast<int>(tail.size())));
  EXPECT_FALSE(link.ReceivePacket(0));  // the head was consumed and is gone

  link.ResetPoll();
  sim.SendRaw(head);
  ASSERT_TRUE(WaitForInCount(4));
  EXPECT_FALSE(link.PollPacket());
  sim.SendRaw(tail);
  ASSERT_TRUE(WaitForInCount(static_cast<int>(tail.size())));
  ASSERT_TRUE(link.PollPacket());
  EXPECT_EQ(ReceivedPayload(), (Bytes{0x7F, 0x02, 0x1A, 0x2B}));
}

// A receive takes at most kReplyByteLimit bytes: a frame that ends on the last
// of them is received; one more byte, and the receive gives up there, leaving
// the rest of the line for later.
TEST_F(FramingTest, AReceiveTakesNoMoreThanItsByteLimit) {
  const Bytes frame{0x7E, 0x01, 0x1D, 0x1E, 0x1F};
  for (const size_t noise : {kReplyByteLimit - frame.size(), kReplyByteLimit - frame.size() + 1}) {
    Bytes line(noise, 0x55);
    line.insert(line.end(), frame.begin(), frame.end());
    sim.SendRaw(line);
    const bool fits = noise + frame.size() <= kReplyByteLimit;
    EXPECT_EQ(link.ReceivePacket(kReplyByteTimeoutMs), fits) << noise;
    if (!fits) {
      EXPECT_EQ(port.ReadByteTimeout(kReplyByteTimeoutMs), 0x1F);
    }
    EXPECT_EQ(port.ReadByte(), -1);
  }
}

// The received bytes are traced as they come, never more than a line's worth
// held: noise in lines of its own, each frame on a line of its own from its
// flag on, also when its bytes come over several polls.
TEST_F(FramingTest, TheReceiveTraceIsWrittenInBoundedLines) {
  struct Line {
    std::string prefix;
    size_t bytes;
  };
  TraceCapture capture;
  std::vector<Line> lines;
  std::vector<std::string> texts;
  auto take = [&] {
    texts = capture.Line();
    capture.Clear();
    lines.clear();
    for (const std::string& text : texts) {
      const size_t close = text.rfind("RX (", 0) == 0 ? text.find(')') + 1 : 2;
      lines.push_back({text.substr(0, close), (text.size() - close) / 3});
    }
  };
  auto noiseBytes = [&] {
    size_t n = 0;
    for (const Line& l : lines) {
      EXPECT_LE(l.bytes, ReceiveTrace::kLineBytes);
      EXPECT_EQ(l.prefix, "RX (noise)");
      n += l.bytes;
    }
    return n;
  };

  // A babbling line: the receive gives up at its byte limit, traced in chunks.
  SimConfig config;
  config.babble = true;
  sim.SetConfig(config);
  EXPECT_FALSE(link.ReceivePacket(kReplyByteTimeoutMs));
  take();
  EXPECT_GT(lines.size(), 1u);
  EXPECT_EQ(noiseBytes(), kReplyByteLimit);
  sim.SetConfig(SimConfig{});
  QThread::msleep(50);  // the last of the babble
  port.FlushInput();
  capture.Clear();

  // Noise, then a frame: the frame's line is as it always was.
  const Bytes ack{0x7E, 0x01, 0x1D, 0x1E, 0x1F};
  Bytes line(600, 0x41);
  line.insert(line.end(), ack.begin(), ack.end());
  sim.SendRaw(line);
  ASSERT_TRUE(link.ReceivePacket(kReplyByteTimeoutMs));
  take();
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back(), "RX 7E 01 1D 1E 1F");
  lines.pop_back();
  EXPECT_EQ(noiseBytes(), 600u);

  // A report polled in two parts is one line.
  link.ResetPoll();
  sim.SendRaw({0x7E, 0x04, 0x7F});
  ASSERT_TRUE(WaitForInCount(3));
  EXPECT_FALSE(link.PollPacket());
  EXPECT_TRUE(capture.Line().empty());
  sim.SendRaw({0x02, 0x1A, 0x2B, 0xCA, 0x77});
  ASSERT_TRUE(WaitForInCount(5));
  ASSERT_TRUE(link.PollPacket());
  EXPECT_EQ(capture.Line(), std::vector<std::string>{"RX 7E 04 7F 02 1A 2B CA 77"});
}

TEST_F(FramingTest, LongestRequestIsSentAndLongerIsRefused) {
  Bytes payload(kPacketPayloadMax, 0x7E);  // every byte stuffed
  PutRequest(payload);
  ASSERT_TRUE(link.SendPacket());
  uint8_t line[kMaxFrameBytes];
  uint8_t area[kPacketAreaSize] = {static_cast<uint8_t>(payload.size())};
  std::copy(payload.begin(), payload.end(), area + 1);
  const size_t n = EncodeFrame(area, line);
  ASSERT_TRUE(sim.WaitForRawBytes(n, 2000));
  EXPECT_EQ(sim.RawBytes(), Bytes(line, line + n));

  sim.ClearRawBytes();
  area[0] = 128;  // longer than a packet holds
  link.SetRequest(area);
  EXPECT_FALSE(link.SendPacket());
  area[0] = 0x01;
  area[1] = 0x2E;
  link.SetRequest(area);
  ASSERT_TRUE(link.SendPacket());  // only this frame reaches the line
  ASSERT_TRUE(sim.WaitForRawBytes(5, 2000));
  EXPECT_EQ(sim.RawBytes(), (Bytes{0x7E, 0x01, 0x2E, 0x2F, 0x30}));
}

}  // namespace
}  // namespace kestro::testing
