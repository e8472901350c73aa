// The program side of a simulated module's line for tests: the slave path
// opened with plain POSIX calls in raw mode, requests framed with EncodeFrame
// and replies taken apart with FrameDecoder.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "protocol/frame_codec.h"
#include "protocol/protocol.h"

namespace kestro {

using Bytes = std::vector<uint8_t>;

struct Received {
  FrameDecoder::Result result = FrameDecoder::Result::kNeedMore;  // kNeedMore: timed out
  Bytes payload;
};

class SlavePort {
 public:
  ~SlavePort() { Close(); }

  bool Open(const std::string& path) {
    Close();
    fd_.Reset(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd_.IsValid()) return false;
    termios tio{};
    if (::tcgetattr(fd_.Get(), &tio) != 0) return false;
    ::cfmakeraw(&tio);
    return ::tcsetattr(fd_.Get(), TCSANOW, &tio) == 0;
  }

  void Close() {
    fd_.Reset();
    pending_.clear();
    decoder_.Reset();
  }

  int Fd() const { return fd_.Get(); }

  // False, nothing sent, for a payload no packet area holds.
  bool Send(const Bytes& payload) {
    if (payload.size() > kPacketPayloadMax) return false;
    uint8_t packet[kPacketAreaSize] = {static_cast<uint8_t>(payload.size())};
    std::copy(payload.begin(), payload.end(), packet + 1);
    uint8_t line[kMaxFrameBytes];
    const size_t n = EncodeFrame(packet, line);
    return n > 0 && ::write(fd_.Get(), line, n) == static_cast<ssize_t>(n);
  }

  // The next frame, a bad frame, or nothing within `timeoutMs`.
  Received Receive(int timeoutMs = 2000) {
    Received received;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      while (!pending_.empty()) {
        const uint8_t byte = pending_.front();
        pending_.pop_front();
        received.result = decoder_.Feed(byte);
        if (received.result != FrameDecoder::Result::kNeedMore) {
          received.payload.assign(area_ + 1,
                                  area_ + 1 + std::min<size_t>(area_[0], kPacketPayloadMax));
          return received;
        }
      }
      if (!ReadMore(deadline)) return received;
    }
  }

  Received Exchange(const Bytes& request, int timeoutMs = 2000) {
    if (!Send(request)) return {};
    return Receive(timeoutMs);
  }

  // Exactly `count` raw bytes, or fewer on time-out.
  Bytes ReceiveRaw(size_t count, int timeoutMs = 2000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    Bytes bytes;
    while (bytes.size() < count) {
      if (pending_.empty() && !ReadMore(deadline)) break;
      while (!pending_.empty() && bytes.size() < count) {
        bytes.push_back(pending_.front());
        pending_.pop_front();
      }
    }
    return bytes;
  }

  // Every byte read from the line so far, noise included.
  const Bytes& LineBytes() const { return line_; }

 private:
  bool ReadMore(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() < 0) return false;
    pollfd p{fd_.Get(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0 || !(p.revents & POLLIN)) return false;
    uint8_t buffer[512];
    const ssize_t got = ::read(fd_.Get(), buffer, sizeof buffer);
    if (got <= 0) return false;
    pending_.insert(pending_.end(), buffer, buffer + got);
    line_.insert(line_.end(), buffer, buffer + got);
    return true;
  }

  UniqueFd fd_;
  std::deque<uint8_t> pending_;
  Bytes line_;
  uint8_t area_[kPacketAreaSize] = {};
  FrameDecoder decoder_{area_};
};

}  // namespace kestro
