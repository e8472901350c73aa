// The frame decoder fed one line byte at a time, and the encoder it must agree
// with.
//
// Input: line bytes. Each packet area is a heap block of exactly
// kPacketAreaSize bytes and each encoded frame a heap block of exactly
// kMaxFrameBytes, so a write past either is caught.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz/fuzz_check.h"
#include "protocol/frame_codec.h"
#include "protocol/protocol.h"

using namespace kestro;

namespace {

using Block = std::unique_ptr<uint8_t[]>;

Block NewBlock(size_t size) {
  Block block(new uint8_t[size]);
  std::memset(block.get(), 0xCC, size);
  return block;
}

// Encodes `packet`, then decodes the frame with a fresh decoder: every byte but
// the last needs more, the last completes the frame, and the decoded packet
// is the one encoded.
void CheckRoundTrip(const uint8_t* packet) {
  const uint8_t length = packet[0];
  KESTRO_FUZZ_CHECK(length >= 1 && length <= kPacketPayloadMax);

  Block line = NewBlock(kMaxFrameBytes);
  const size_t n = EncodeFrame(packet, line.get());
  KESTRO_FUZZ_CHECK(n >= 1 + 1 + length + 2 && n <= kMaxFrameBytes);
  KESTRO_FUZZ_CHECK(line[0] == kFrameFlag);
  for (size_t i = 1; i < n; ++i)
    KESTRO_FUZZ_CHECK(line[i] != kFrameFlag);

  Block area = NewBlock(kPacketAreaSize);
  FrameDecoder decoder(area.get());
  for (size_t i = 0; i + 1 < n; ++i)
    KESTRO_FUZZ_CHECK(decoder.Feed(line[i]) == FrameDecoder::Result::kNeedMore);
  KESTRO_FUZZ_CHECK(decoder.Feed(line[n - 1]) == FrameDecoder::Result::kFrame);
  KESTRO_FUZZ_CHECK(!decoder.InFrame());
  KESTRO_FUZZ_CHECK(std::memcmp(area.get(), packet, 1 + size_t{length}) == 0);
}

// The input itself as a packet area to encode. A length above the payload
// maximum is refused with nothing written.
void CheckEncoder(const uint8_t* data, size_t size) {
  Block packet = NewBlock(kPacketAreaSize);
  std::memset(packet.get(), 0, kPacketAreaSize);
  std::memcpy(packet.get(), data, size < kPacketAreaSize ? size : kPacketAreaSize);
  if (packet[0] > kPacketPayloadMax) {
    Block line = NewBlock(kMaxFrameBytes);
    KESTRO_FUZZ_CHECK(EncodeFrame(packet.get(), line.get()) == 0);
    for (size_t i = 0; i < kMaxFrameBytes; ++i)
      KESTRO_FUZZ_CHECK(line[i] == 0xCC);
    return;
  }
  // A zero length is no frame for the decoder.
  if (packet[0] != 0) CheckRoundTrip(packet.get());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Block area = NewBlock(kPacketAreaSize);
  FrameDecoder decoder(area.get());
  for (size_t i = 0; i < size; ++i) {
    const FrameDecoder::Result result = decoder.Feed(data[i]);
    if (result == FrameDecoder::Result::kNeedMore) continue;
    // A finished frame, good or bad, sends the decoder back to hunting.
    KESTRO_FUZZ_CHECK(!decoder.InFrame());
    if (result == FrameDecoder::Result::kFrame) CheckRoundTrip(area.get());
  }
  if (size > 0) CheckEncoder(data, size);
  return 0;
}
