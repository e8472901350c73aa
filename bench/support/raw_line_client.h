// A bare client of a serial port: plain system calls, no event loop, no Qt. It
// sends a request frame and blocks in poll() until the reply frame is whole.
// Run against the simulated module it shows what the module and the
// pseudo-terminal alone cost: the floor under Kestro's own figures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "protocol/frame_codec.h"
#include "protocol/protocol.h"

namespace kestro::bench {

class RawLineClient {
 public:
  // Opens `path` in raw mode. False when it cannot be opened.
  bool Open(const std::string& path);
  void Close() { fd_.Reset(); }

  // Sends `request` (a payload) as one frame and waits up to `timeoutMs` for a
  // good reply frame. False on time-out or a broken line.
  bool Exchange(const std::vector<uint8_t>& request, int timeoutMs);

  // The last reply: length byte, then payload.
  const uint8_t* Reply() const { return reply_; }

 private:
  UniqueFd fd_;
  uint8_t reply_[kPacketAreaSize] = {};
};

}  // namespace kestro::bench
