/*
 * Counts a session's line bytes by replaying its request log. Each request is framed as
 * EncodeFrame frames it, and a fresh ModuleResponder answers the requests in order, so each reply
 * can be framed with EncodeReplyFrame and measured. SessionLineBytes sums these counts;
 * ExchangeLineBytes keeps one total per exchange.
 */
#include "bench/support/session_line_bytes.h"

#include <algorithm>

#include "protocol/frame_codec.h"
#include "sim/module_responder.h"
#include "sim/reply_frame.h"

namespace kestro::bench {

namespace {

constexpr double kBitsPerByte = 10;  // start, 8 data, stop

}  // namespace

size_t RequestFrameBytes(const std::vector<uint8_t>& request) {
  uint8_t packet[kPacketAreaSize] = {};
  // A request longer than kPacketPayloadMax is cut to that length, so its count is that of the
  // truncated frame.
  const size_t length = std::min(request.size(), kPacketPayloadMax);
  packet[0] = static_cast<uint8_t>(length);
  std::copy_n(request.begin(), length, packet + 1);
  uint8_t frame[kMaxFrameBytes];
  return EncodeFrame(packet, frame);
}

namespace {

// Calls `count(requestBytes, replyBytes, answered)` for each request in turn.
template <typename Count>
void ReplayLog(const std::vector<std::vector<uint8_t>>& requests, const SimConfig& config,
               Count count) {
  ModuleResponder responder;
  for (const std::vector<uint8_t>& request : requests) {
    const ModuleResponder::Reply reply = responder.Handle(request, config);
    // A reply of kind kNone, or one with an empty payload, counts as unanswered and adds no reply
    // bytes.
    const bool answered = reply.kind != ModuleResponder::ReplyKind::kNone && !reply.payload.empty();
    count(RequestFrameBytes(request),
          answered ? EncodeReplyFrame(reply.payload, false).size() : size_t{0}, answered);
  }
}

}  // namespace

LineBytes SessionLineBytes(const std::vector<std::vector<uint8_t>>& requests,
                           const SimConfig& config) {
  LineBytes bytes;
  ReplayLog(requests, config, [&bytes](size_t request, size_t reply, bool answered) {
    bytes.requestBytes += request;
    ++bytes.requests;
    bytes.replyBytes += reply;
    bytes.replies += answered;
  });
  return bytes;
}

std::vector<size_t> ExchangeLineBytes(const std::vector<std::vector<uint8_t>>& requests,
                                      const SimConfig& config) {
  std::vector<size_t> bytes;
  bytes.reserve(requests.size());
  ReplayLog(requests, config,
            [&bytes](size_t request, size_t reply, bool) { bytes.push_back(request + reply); });
  return bytes;
}

double LineSeconds(size_t bytes, unsigned baud) {
  // Example: 11520 bytes at 115200 baud take 1 s. Baud 0 gives 0 instead of a division by zero.
  return baud == 0 ? 0 : static_cast<double>(bytes) * kBitsPerByte / baud;
}

}  // namespace kestro::bench
