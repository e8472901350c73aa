// The bytes a session put on the line, both ways: every logged request framed
// again as Kestro frames it, and every reply rebuilt by replaying the request
// log on a fresh module responder and framing its answers as the simulated
// module does. Escaped bytes count twice, as they take two byte times.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/sim_config.h"

namespace kestro::bench {

struct LineBytes {
  size_t requestBytes = 0;
  size_t replyBytes = 0;
  size_t requests = 0;
  size_t replies = 0;
  size_t Total() const { return requestBytes + replyBytes; }
};

// `requests`: the simulator's request log of one session, from its start. The
// responder starts erased, so the log must hold every write that a read-back
// in it depends on.
LineBytes SessionLineBytes(const std::vector<std::vector<uint8_t>>& requests,
                           const SimConfig& config);

// The line bytes of each exchange of such a log: its request frame and the
// reply frame it draws (none for a request that is not answered).
std::vector<size_t> ExchangeLineBytes(const std::vector<std::vector<uint8_t>>& requests,
                                      const SimConfig& config);

// The line bytes of one request payload.
size_t RequestFrameBytes(const std::vector<uint8_t>& request);

// Seconds an 8N1 line at `baud` needs for `bytes`: 10 bit times each.
double LineSeconds(size_t bytes, unsigned baud);

}  // namespace kestro::bench
