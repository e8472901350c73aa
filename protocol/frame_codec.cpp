/*
 * Packet areas are turned into stuffed line bytes with Fletcher check bytes, and line bytes fed
 * one at a time are rebuilt into packet areas. EncodeFrame sums and stuffs the length and payload
 * in one pass, then stuffs the two check bytes. FrameDecoder removes stuffing before any state
 * sees a byte, then moves through hunt, length, payload and check states, writing into the
 * caller's area. Reset clears its sums, index and pending escape after every finished frame, good
 * or bad.
 */
#include "protocol/frame_codec.h"

namespace kestro {

size_t PutStuffed(uint8_t byte, uint8_t* out) {
  if (byte == kFrameFlag || byte == kFrameEscape) {
    out[0] = kFrameEscape;
    out[1] = static_cast<uint8_t>(byte ^ kEscapeXor);
    return 2;
  }
  out[0] = byte;
  return 1;
}

// Example: the packet {1, 0x1D} sums to s1 0x1E and s2 0x1F, and goes out as 7E 01 1D 1E 1F, five
// bytes; only the leading flag is written unstuffed.
size_t EncodeFrame(const uint8_t* packet, uint8_t* out) {
  const uint8_t length = packet[0];
  if (length > kPacketPayloadMax) return 0;
  FletcherSums sums;
  size_t n = 0;
  out[n++] = kFrameFlag;
  for (size_t i = 0; i <= length; ++i) {
    sums.Add(packet[i]);
    n += PutStuffed(packet[i], out + n);
  }
  n += PutStuffed(sums.s1, out + n);
  n += PutStuffed(sums.s2, out + n);
  return n;
}

void FrameDecoder::Reset() {
  state_ = State::kHunt;
  sums_ = FletcherSums{};
  index_ = 0;
  escapePending_ = false;
}

FrameDecoder::Result FrameDecoder::Feed(uint8_t byte) {
  // Stuffing is undone in every state, so an escaped flag counts as a flag even
  // while hunting.
  if (byte == kFrameEscape) {
    escapePending_ = true;
    return Result::kNeedMore;
  }
  if (escapePending_) {
    byte = static_cast<uint8_t>(byte ^ kEscapeXor);
    escapePending_ = false;
  }

  switch (state_) {
    case State::kHunt:
      if (byte == kFrameFlag) {
        sums_ = FletcherSums{};
        state_ = State::kLength;
      }
      return Result::kNeedMore;

    case State::kLength:
      sums_.Add(byte);
      area_[0] = byte;
      // A zero length is no frame: every reply carries at least its code.
      if (byte == 0 || byte > kPacketPayloadMax) {
        Reset();
        return Result::kBadFrame;
      }
      index_ = 0;
      state_ = State::kPayload;
      return Result::kNeedMore;

    case State::kPayload:
      sums_.Add(byte);
      area_[1 + index_] = byte;
      if (++index_ == area_[0]) {
        index_ = 0;
        state_ = State::kCheck;
      }
      return Result::kNeedMore;

    case State::kCheck: {
      // The first check byte must equal s1 and the second s2; any mismatch drops the frame at
      // once, with the area keeping what came before it.
      const uint8_t expected = index_ == 0 ? sums_.s1 : sums_.s2;
      if (byte != expected) {
        Reset();
        return Result::kBadFrame;
      }
      if (++index_ == 2) {
        Reset();
        return Result::kFrame;
      }
      return Result::kNeedMore;
    }
  }
  return Result::kNeedMore;
}

}  // namespace kestro
