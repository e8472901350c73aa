// Request and reply packet areas, and the frame send and receive over the port.
#pragma once

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <cstddef>
#include <cstdint>

#include "link/comm_port.h"
#include "link/exchange_cause.h"
#include "protocol/frame_codec.h"
#include "protocol/protocol.h"

namespace kestro {

// Received line bytes on their way to the trace (kestro.line, link/line_trace.h),
// written out as they come and never more than kLineBytes to a line: "RX" and
// the bytes of a good frame from its flag to its last check byte, "RX (bad)"
// for the bytes of a frame that failed or was cut off, and "RX (noise)" for
// bytes outside any frame.
class ReceiveTrace {
 public:
  static constexpr size_t kLineBytes = kMaxFrameBytes;  // a whole frame fits one line

  // Takes one byte that was fed to `decoder`, with the decoder's answer.
  // `wasInFrame` is what the decoder's InFrame() said before the byte.
  void Add(uint8_t byte, bool wasInFrame, const FrameDecoder& decoder, FrameDecoder::Result result);
  // Writes out what is held: as bytes of a cut-off frame when `inFrame`, else
  // as noise.
  void Flush(bool inFrame);
  bool Empty() const { return count_ == 0; }

 private:
  void Write(const char* prefix, size_t count);

  uint8_t bytes_[kLineBytes] = {};
  size_t count_ = 0;
};

// The waits and attempts of an exchange. The defaults are the module's; tests
// shorten them so that a silent module costs milliseconds.
struct ExchangeTimings {
  unsigned replyByteTimeoutMs = kReplyByteTimeoutMs;  // each byte of a reply
  int attempts = kExchangeAttempts;                   // sends per exchange
  int transmitDrainTimeoutMs = kTransmitDrainTimeoutMs;
};

// Every frame sent and every byte received is traced on kestro.line
// (link/line_trace.h) when that is on.
class PacketLink {
 public:
  explicit PacketLink(CommPort& port);

  CommPort& Port() { return port_; }

  // Takes the request to send: a packet area as the request builders
  // (protocol/request_layout.h) fill it, its length byte then its payload.
  void SetRequest(const uint8_t (&area)[kPacketAreaSize]);
  // The request made of `length` payload bytes; false (and nothing changes)
  // when they do not fit a packet.
  bool SetRequestPayload(const uint8_t* payload, size_t length);
  // The last frame received, as a packet area: its length byte, then its
  // payload (whose first byte is the reply code). What a failed receive left
  // stays in it.
  const uint8_t* Reply() const { return rxPacket_; }
  uint8_t ReplyCode() const { return rxPacket_[1]; }

  // Sends the request (SetRequest) as one frame. False when the request is
  // longer than a packet (nothing is sent), or when the transmit queue did not
  // drain in time or its wait was ended (CommPort::EndWait).
  bool SendPacket();

  // Receives one frame into the reply area (Reply()). With `byteTimeoutMs` non-zero each byte
  // is awaited that long; with 0 only bytes already received are taken and a
  // partial frame is dropped. True for a complete frame with a good checksum.
  // Whatever the bytes, the call ends: after ReplyTimeLimitMs at the port's
  // baud, after kReplyByteLimit bytes without a frame, and as soon as
  // *abortRequested is found set (a wait under way is ended by EndWait).
  bool ReceivePacket(unsigned byteTimeoutMs, const bool* abortRequested = nullptr);

  // Like ReceivePacket(0), but a frame whose bytes are still arriving is kept
  // across calls until it is whole. ResetPoll() drops such a partial frame.
  bool PollPacket();
  void ResetPoll();
  // True once the polls have taken bytes that make no frame for longer than a
  // reply may take (kReplyByteLimit bytes, or ReplyTimeLimitMs at the port's
  // baud) with no quiet gap of kReplyByteTimeoutMs between them: the line
  // babbles, and no report will come through it.
  bool PollBabbling() const { return pollBabbling_; }

  // The reply to the request just sent will not be read: a cancel stopped its
  // exchange. SettleAbandonedReply() takes it off the line before the port is
  // closed.
  void AbandonReply() { replyAbandoned_ = true; }

  // Why the last ExchangeCommand on this link failed; kNone after one that
  // worked.
  ExchangeCause LastExchangeCause() const { return exchangeCause_; }
  const ExchangeTimings& Timings() const { return timings_; }
  void SetTimings(const ExchangeTimings& timings) { timings_ = timings; }
  void SetExchangeCause(ExchangeCause cause) { exchangeCause_ = cause; }
  // Bytes the last ReceivePacket took from the line.
  size_t LastReceiveBytes() const { return lastReceiveBytes_; }
  bool PortOpen() { return port_.PortOpen(); }
  // Reads, and drops, what comes until the abandoned reply is whole or the
  // time it can take has passed since its request was sent (the request's and
  // the longest reply's line time and kReplyTurnaroundMs): a cancel on a silent
  // module costs nothing here, one in the middle of a transfer keeps the next
  // session from taking that reply for its own. Nothing when no reply was
  // abandoned since the last send.
  void SettleAbandonedReply();

 private:
  // Feeds received bytes to `decoder` until it has a frame or a bad frame, the
  // deadline or kReplyByteLimit bytes are reached, or *abortRequested is set.
  FrameDecoder::Result Receive(FrameDecoder& decoder, const QDeadlineTimer& deadline,
                               unsigned byteTimeoutMs, const bool* abortRequested);
  void NotePolledByte(bool frame, unsigned limitMs);

  CommPort& port_;
  uint8_t txPacket_[kPacketAreaSize] = {};
  uint8_t rxPacket_[kPacketAreaSize] = {};
  QElapsedTimer lastSend_;  // when the last request was handed to the port
  size_t lastSendBytes_ = 0;
  bool replyAbandoned_ = false;
  ExchangeCause exchangeCause_ = ExchangeCause::kNone;
  ExchangeTimings timings_;
  size_t lastReceiveBytes_ = 0;
  FrameDecoder pollDecoder_;
  ReceiveTrace pollTrace_;
  // Bytes the polls have taken since the last frame or quiet gap.
  size_t pollStrayBytes_ = 0;
  QElapsedTimer pollStraySince_;  // the first of them
  QElapsedTimer pollLastByte_;
  bool pollBabbling_ = false;
};

// One request/reply exchange with up to kExchangeAttempts sends: a missing,
// damaged or busy reply sends the request again. An abort request found at the
// start of an attempt still lets that attempt send its request; the exchange
// then fails without waiting for a reply. An abort request that comes while
// the exchange waits (for its reply or for the transmit queue; the requester
// also calls CommPort::EndWait) fails it at once, with nothing more sent. A
// reply so left unread is marked abandoned (SettleAbandonedReply). With
// `expectReply` false the request is sent once and nothing is read.
// Why it failed is kept in the link: LastExchangeCause(). Each resend with its
// cause, and the cause of a failure, are traced on kestro.exchange.
bool ExchangeCommand(PacketLink& link, bool expectReply, const bool& abortRequested);

}  // namespace kestro
