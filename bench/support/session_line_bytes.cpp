#include "bench/support/session_line_bytes.h"

#include <algorithm>

#include "link/frame_codec.h"
#include "sim/module_responder.h"
#include "sim/reply_frame.h"

namespace kestro::bench {

namespace {

constexpr double kBitsPerByte = 10;  // start, 8 data, stop

}  // namespace

size_t RequestFrameBytes(const std::vector<uint8_t>& request) {
  uint8_t packet[kPacketAreaSize] = {};
  const size_t length = std::min(request.size(), kPacketPayloadMax);
  packet[0] = static_cast<uint8_t>(length);
  std::copy_n(request.begin(), length, packet + 1);
  uint8_t frame[kMaxFrameBytes];
  return EncodeFrame(packet, frame);
}

LineBytes SessionLineBytes(const std::vector<std::vector<uint8_t>>& requests,
                           const SimConfig& config) {
  LineBytes bytes;
  ModuleResponder responder;
  for (const std::vector<uint8_t>& request : requests) {
    bytes.requestBytes += RequestFrameBytes(request);
    ++bytes.requests;
    const ModuleResponder::Reply reply = responder.Handle(request, config);
    if (reply.kind == ModuleResponder::ReplyKind::kNone || reply.payload.empty()) continue;
    bytes.replyBytes += EncodeReplyFrame(reply.payload, false).size();
    ++bytes.replies;
  }
  return bytes;
}

double LineSeconds(size_t bytes, unsigned baud) {
  return baud == 0 ? 0 : static_cast<double>(bytes) * kBitsPerByte / baud;
}

}  // namespace kestro::bench
