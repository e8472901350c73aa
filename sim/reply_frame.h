// Line bytes of the frames the simulated module sends, including the ones a
// well-behaved module would not: too long, or with a wrong check byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestro {

// The longest payload a reply can carry: its length byte holds the true count.
constexpr size_t kMaxReplyPayload = 255;

// Frames `payload` (1 to kMaxReplyPayload bytes; longer ones are cut). A payload
// over 127 bytes still goes out whole behind its true length byte, so the
// receiver rejects it. With `corruptCheck` the second check byte is off by one.
std::vector<uint8_t> EncodeReplyFrame(const std::vector<uint8_t>& payload, bool corruptCheck);

}  // namespace kestro
