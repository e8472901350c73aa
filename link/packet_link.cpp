#include "link/packet_link.h"

#include <QDeadlineTimer>
#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

#include "link/line_trace.h"

namespace kestro {

namespace {

constexpr char kRxFrame[] = "RX";
constexpr char kRxBad[] = "RX (bad)";
constexpr char kRxNoise[] = "RX (noise)";

// "PREFIX XX XX ...": a prefix, then each byte in hex.
std::string TraceLine(const char* prefix, const uint8_t* bytes, size_t count) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string line(prefix);
  line.reserve(line.size() + 3 * count);
  for (size_t i = 0; i < count; ++i) {
    line += ' ';
    line += kHex[bytes[i] >> 4];
    line += kHex[bytes[i] & 0xF];
  }
  return line;
}

}  // namespace

void ReceiveTrace::Add(uint8_t byte, bool wasInFrame, const FrameDecoder& decoder,
                       FrameDecoder::Result result) {
  // Only a run of escape bytes inside a frame can make it longer than a line.
  if (count_ == kLineBytes) Write(wasInFrame ? kRxBad : kRxNoise, count_);
  if (!wasInFrame && decoder.InFrame()) {
    // This byte began a frame: what is held before it was noise. An escaped
    // flag began with the escape byte before it.
    const size_t keep = byte != kFrameFlag && count_ > 0 ? 1 : 0;
    Write(kRxNoise, count_ - keep);
  }
  bytes_[count_++] = byte;
  if (result == FrameDecoder::Result::kFrame) Write(kRxFrame, count_);
  if (result == FrameDecoder::Result::kBadFrame) Write(kRxBad, count_);
}

void ReceiveTrace::Flush(bool inFrame) {
  Write(inFrame ? kRxBad : kRxNoise, count_);
}

void ReceiveTrace::Write(const char* prefix, size_t count) {
  if (count == 0) return;
  qCDebug(lcLine, "%s", TraceLine(prefix, bytes_, count).c_str());
  std::memmove(bytes_, bytes_ + count, count_ - count);
  count_ -= count;
}

PacketLink::PacketLink(CommPort& port) : port_(port), pollDecoder_(rxPacket_) {}

void PacketLink::SetRequest(const uint8_t (&area)[kPacketAreaSize]) {
  std::copy(std::begin(area), std::end(area), txPacket_);
}

bool PacketLink::SetRequestPayload(const uint8_t* payload, size_t length) {
  if (length >= kPacketAreaSize) return false;
  txPacket_[0] = static_cast<uint8_t>(length);
  std::copy_n(payload, length, txPacket_ + 1);
  return true;
}

bool PacketLink::SendPacket() {
  uint8_t frame[kMaxFrameBytes];
  const size_t count = EncodeFrame(txPacket_, frame);
  if (count == 0) return false;
  // The previous frame must have left before this one is queued; a stuck port
  // fails the send instead of hanging.
  if (!port_.WaitForTransmitDrain(timings_.transmitDrainTimeoutMs)) return false;
  // What the polls held of a frame that never ended came before this request.
  if (!pollTrace_.Empty()) pollTrace_.Flush(true);
  for (size_t i = 0; i < count; ++i)
    port_.WriteByte(frame[i]);
  port_.Transmit();
  lastSend_.start();
  lastSendBytes_ = count;
  replyAbandoned_ = false;
  qCDebug(lcLine, "%s", TraceLine("TX", frame, count).c_str());
  return true;
}

bool PacketLink::ReceivePacket(unsigned byteTimeoutMs, const bool* abortRequested) {
  FrameDecoder decoder(rxPacket_);
  const QDeadlineTimer deadline(
      static_cast<qint64>(ReplyTimeLimitMs(port_.GetBaudRate(), byteTimeoutMs)));
  return Receive(decoder, deadline, byteTimeoutMs, abortRequested) == FrameDecoder::Result::kFrame;
}

FrameDecoder::Result PacketLink::Receive(FrameDecoder& decoder, const QDeadlineTimer& deadline,
                                         unsigned byteTimeoutMs, const bool* abortRequested) {
  ReceiveTrace trace;
  const bool traced = lcLine().isDebugEnabled();
  FrameDecoder::Result result = FrameDecoder::Result::kNeedMore;
  lastReceiveBytes_ = 0;
  // Bytes that have not made a frame by the byte or time limit are no reply.
  for (size_t taken = 0; taken < kReplyByteLimit; ++taken) {
    if (abortRequested && *abortRequested) break;
    const qint64 left = deadline.remainingTime();
    if (left <= 0) break;
    const int byte =
        byteTimeoutMs != 0
            ? port_.ReadByteTimeout(static_cast<unsigned>(std::min<qint64>(byteTimeoutMs, left)))
            : port_.ReadByte();
    if (byte < 0) break;
    ++lastReceiveBytes_;
    const bool wasInFrame = decoder.InFrame();
    result = decoder.Feed(static_cast<uint8_t>(byte));
    if (traced) trace.Add(static_cast<uint8_t>(byte), wasInFrame, decoder, result);
    if (result != FrameDecoder::Result::kNeedMore) break;
  }
  if (traced) trace.Flush(decoder.InFrame());
  return result;
}

void PacketLink::SettleAbandonedReply() {
  if (!replyAbandoned_) return;
  replyAbandoned_ = false;
  const qint64 dueMs =
      LineTimeMs(lastSendBytes_ + kMaxFrameBytes, port_.GetBaudRate()) + kReplyTurnaroundMs;
  const qint64 left = dueMs - lastSend_.elapsed();
  if (left <= 0 || !port_.PortOpen()) return;
  // The reply area keeps what the failed exchange left in it.
  uint8_t area[kPacketAreaSize];
  FrameDecoder decoder(area);
  Receive(decoder, QDeadlineTimer(left), timings_.replyByteTimeoutMs, nullptr);
}

bool PacketLink::PollPacket() {
  const unsigned limitMs = ReplyTimeLimitMs(port_.GetBaudRate(), timings_.replyByteTimeoutMs);
  while (!pollBabbling_) {
    const int byte = port_.ReadByte();
    if (byte < 0) break;
    const bool wasInFrame = pollDecoder_.InFrame();
    const FrameDecoder::Result r = pollDecoder_.Feed(static_cast<uint8_t>(byte));
    // Always taken, so that a frame held across polls stays whole; written
    // out only while the trace is on.
    pollTrace_.Add(static_cast<uint8_t>(byte), wasInFrame, pollDecoder_, r);
    // A bad frame is dropped; the decoder hunts for the next one.
    NotePolledByte(r == FrameDecoder::Result::kFrame, limitMs);
    if (r == FrameDecoder::Result::kFrame) return true;
  }
  // Noise is written out now; a frame still arriving waits for its end.
  if (!pollDecoder_.InFrame()) pollTrace_.Flush(false);
  return false;
}

void PacketLink::ResetPoll() {
  pollTrace_.Flush(pollDecoder_.InFrame());
  pollDecoder_.Reset();
  pollStrayBytes_ = 0;
  pollLastByte_.invalidate();
  pollBabbling_ = false;
}

void PacketLink::NotePolledByte(bool frame, unsigned limitMs) {
  if (frame) {
    pollStrayBytes_ = 0;
    return;
  }
  // A quiet gap as long as a byte time-out ends a run of stray bytes: a few
  // bytes now and then are no babble, and the report may still come.
  const bool afterQuiet =
      !pollLastByte_.isValid() ||
      pollLastByte_.elapsed() >= static_cast<qint64>(timings_.replyByteTimeoutMs);
  pollLastByte_.start();
  if (pollStrayBytes_ == 0 || afterQuiet) {
    pollStrayBytes_ = 0;
    pollStraySince_.start();
  }
  ++pollStrayBytes_;
  if (pollStrayBytes_ >= kReplyByteLimit ||
      pollStraySince_.elapsed() > static_cast<qint64>(limitMs))
    pollBabbling_ = true;
}

}  // namespace kestro
