// Frame encoding and decoding, with no I/O.
//
// A frame on the line is: 0x7E, then the length byte L, the L payload bytes and
// the two Fletcher-16 (mod 255) check bytes s1, s2 taken over length and
// payload. Every byte after the flag that equals 0x7E or 0x7D is sent as 0x7D
// followed by the byte XOR 0x20.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/protocol.h"

namespace kestro {

// Running Fletcher-16 sums, both modulo 255.
struct FletcherSums {
  uint8_t s1 = 0;
  uint8_t s2 = 0;
  void Add(uint8_t byte) {
    s1 = static_cast<uint8_t>((s1 + byte) % 255);
    s2 = static_cast<uint8_t>((s2 + s1) % 255);
  }
};

// Writes `byte` as it goes on the line after the flag: itself, or kFrameEscape
// and the byte XOR kEscapeXor for the flag and the escape. Returns 1 or 2.
size_t PutStuffed(uint8_t byte, uint8_t* out);

// Encodes the packet area `packet` (byte 0 the length L, then L payload bytes)
// into line bytes. `out` must hold kMaxFrameBytes. Returns the number of bytes
// written, or 0 when L exceeds kPacketPayloadMax (nothing is written then).
size_t EncodeFrame(const uint8_t* packet, uint8_t* out);

// Decodes line bytes fed one at a time into a packet area of kPacketAreaSize
// bytes (length byte, then payload). The area is written in place, so after a
// bad frame it holds what was received up to the failure.
class FrameDecoder {
 public:
  enum class Result { kNeedMore, kFrame, kBadFrame };

  explicit FrameDecoder(uint8_t* packetArea) : area_(packetArea) {}

  // Starts over: hunting for a flag, sums cleared, no escape pending.
  void Reset();

  // Takes one line byte. kFrame: a complete frame with a correct checksum is in
  // the area. kBadFrame: the length was 0 or 0x80 or more, or a check byte did
  // not match. After kFrame or kBadFrame the decoder hunts again.
  Result Feed(uint8_t byte);

  // True while a frame has begun (flag seen) and is not finished.
  bool InFrame() const { return state_ != State::kHunt; }

 private:
  enum class State { kHunt, kLength, kPayload, kCheck };

  uint8_t* area_;
  State state_ = State::kHunt;
  FletcherSums sums_;
  size_t index_ = 0;
  bool escapePending_ = false;
};

}  // namespace kestro
