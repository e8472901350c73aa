/*
 * Turns a reply payload into line bytes: a flag, then the length byte, the payload and two
 * Fletcher check bytes, each byte escaped by PutStuffed. Ordinary payloads go through EncodeFrame.
 * A payload longer than kPacketPayloadMax, or one that needs a wrong check byte, is framed by the
 * local encoder instead.
 */
#include "sim/reply_frame.h"

#include <algorithm>

#include "protocol/frame_codec.h"
#include "protocol/protocol.h"

namespace kestro {

namespace {

void AppendStuffed(uint8_t byte, std::vector<uint8_t>& out) {
  uint8_t line[2];
  out.insert(out.end(), line, line + PutStuffed(byte, line));
}

// Builds by hand what EncodeFrame refuses to build.
std::vector<uint8_t> EncodeByHand(const std::vector<uint8_t>& payload, size_t length,
                                  bool corruptCheck) {
  std::vector<uint8_t> out;
  // Worst case is the flag plus each of the length + 3 bytes (length byte, payload, two checks)
  // escaped to two bytes.
  out.reserve(1 + 2 * (length + 3));
  out.push_back(kFrameFlag);
  FletcherSums sums;
  // The sums run over the length byte as well as the payload, in the same order the bytes go out.
  const uint8_t lengthByte = static_cast<uint8_t>(length);
  sums.Add(lengthByte);
  AppendStuffed(lengthByte, out);
  for (size_t i = 0; i < length; ++i) {
    sums.Add(payload[i]);
    AppendStuffed(payload[i], out);
  }
  AppendStuffed(sums.s1, out);
  // Sums stay below 255, so one more modulo 255 always differs.
  AppendStuffed(corruptCheck ? static_cast<uint8_t>((sums.s2 + 1) % 255) : sums.s2, out);
  return out;
}

}  // namespace

std::vector<uint8_t> EncodeReplyFrame(const std::vector<uint8_t>& payload, bool corruptCheck) {
  // Bytes past kMaxReplyPayload are dropped, so the length always fits its one byte.
  const size_t length = std::min(payload.size(), kMaxReplyPayload);
  if (corruptCheck || length > kPacketPayloadMax) {
    return EncodeByHand(payload, length, corruptCheck);
  }
  uint8_t packet[kPacketAreaSize];
  packet[0] = static_cast<uint8_t>(length);
  std::copy_n(payload.data(), length, packet + 1);
  std::vector<uint8_t> out(kMaxFrameBytes);
  // EncodeFrame returns how many bytes it wrote, which trims the buffer sized for the longest
  // frame.
  out.resize(EncodeFrame(packet, out.data()));
  return out;
}

}  // namespace kestro
