// Wire constants of the module protocol: framing bytes, request and reply codes,
// payload lengths, time-outs and attempt counts. Both Kestro and the module
// simulator use them; the byte layouts of the payloads are in request_layout.h
// and reply_layout.h.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestro {

// Framing.
constexpr uint8_t kFrameFlag = 0x7E;
constexpr uint8_t kFrameEscape = 0x7D;
constexpr uint8_t kEscapeXor = 0x20;
constexpr size_t kPacketPayloadMax = 127;                  // payload bytes of a packet area
constexpr size_t kPacketAreaSize = 1 + kPacketPayloadMax;  // length byte + payload
constexpr size_t kMaxFrameBytes = 1 + 2 * (1 + kPacketPayloadMax + 2);  // flag + stuffed rest

// Serial channel.
constexpr int kPortQueueSize = 2000;
constexpr int kDefaultBaud = 19200;
constexpr int kHighestBaud = 100000000;  // no serial line is faster

// Exchange.
constexpr unsigned kReplyByteTimeoutMs = 2500;  // wait for each byte of a reply
constexpr int kExchangeAttempts = 3;            // sends per exchange, the first included
constexpr int kTransmitDrainTimeoutMs = 2500;   // bound on the wait for the transmit queue

// Bounds on one reply attempt, so that a line that keeps sending bytes which
// never make a frame (a wrong device, a wrong baud) counts as a missing reply
// instead of holding the attempt for ever: the per-byte time-out alone starts
// again with every byte.
//
// Time: the wait for the first byte, the longest frame at the line's speed, and
// a margin for the system's scheduling and a USB adapter's latency.
constexpr int kLineBitsPerByte = 10;  // 8N1: start bit, 8 data bits, stop bit
constexpr unsigned kReplyMarginMs = 500;
// The time `bytes` take on a line of `baud` (a default line when it has none),
// rounded up to whole milliseconds.
constexpr unsigned LineTimeMs(size_t bytes, int baud) {
  const unsigned long bitsPerSecond = baud > 0 ? static_cast<unsigned long>(baud) : kDefaultBaud;
  return static_cast<unsigned>((bytes * kLineBitsPerByte * 1000UL + bitsPerSecond - 1) /
                               bitsPerSecond);
}
constexpr unsigned ReplyTimeLimitMs(int baud, unsigned byteTimeoutMs = kReplyByteTimeoutMs) {
  return byteTimeoutMs + LineTimeMs(kMaxFrameBytes, baud) + kReplyMarginMs;
}
// Bytes: an attempt legitimately sees its reply, at most the unread tail of one
// earlier frame before it, and a little line noise. Four longest frames leave
// room for all of that; more bytes without a frame are no reply.
constexpr size_t kReplyByteLimit = 4 * kMaxFrameBytes;
// A cancel stops an exchange without its reply, but the module still acts on
// the request and answers it. Before the port is closed that reply is taken off
// the line, lest the next session take it for its own: it is awaited until the
// request and the longest reply have had time to cross the line, plus this
// much for the module to act, counted from the send.
constexpr unsigned kReplyTurnaroundMs = 100;

// A request code: one or two leading payload bytes.
struct RequestCode {
  uint8_t bytes[2];
  uint8_t size;
};

inline constexpr RequestCode CMD_GET_VERSION{{0x2E, 0x00}, 1};
inline constexpr RequestCode CMD_CONNECT{{0xFF, 0x00}, 2};
inline constexpr RequestCode CMD_DISCONNECT{{0xFF, 0x01}, 2};
inline constexpr RequestCode CMD_WRITE_BLOCK{{0xFF, 0x34}, 2};
inline constexpr RequestCode CMD_READ_BLOCK{{0x7F, 0x35}, 2};
inline constexpr RequestCode CMD_START_FLASH{{0x7F, 0x02}, 2};

// Payload lengths of the fixed-size requests.
constexpr uint8_t kConnectLength = 11;
constexpr uint8_t kReadBlockLength = 6;
constexpr uint8_t kWriteBlockHeader = 5;  // code, sub-code, 24-bit address
constexpr uint8_t kReadReplyHeader = 5;   // code, format, three bytes not examined

// Reply codes (payload byte 0 of a reply).
constexpr uint8_t RSP_VERSION = 0x0E;
constexpr uint8_t RSP_ACK = 0x1D;
constexpr uint8_t RSP_BUSY = 0x1E;
constexpr uint8_t RSP_FLASH_ERROR = 0x1F;
constexpr uint8_t RSP_DATA = 0x7F;

constexpr uint8_t kVersionReplyLength = 11;
constexpr uint8_t kFormatPlain = 0x32;       // "2": read-back data is plain
constexpr uint8_t kFormatEnciphered = 0x34;  // "4": read-back data is enciphered
constexpr uint8_t kFlashResultTag = 0x02;    // RSP_DATA byte 1 of a flash result

// USB identity of the module's virtual serial port.
constexpr uint16_t kModuleUsbVendorId = 0x04D8;
constexpr uint16_t kModuleUsbProductId = 0xFFB0;

}  // namespace kestro
