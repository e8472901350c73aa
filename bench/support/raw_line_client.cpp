/*
 * Opens a serial device in raw, non-blocking mode and runs one request and reply at a time. The
 * request goes into a length-prefixed packet, is encoded by EncodeFrame and written out. Bytes
 * read back are fed to a FrameDecoder that fills reply_, until a whole frame arrives or the
 * deadline passes.
 */
#include "bench/support/raw_line_client.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace kestro::bench {

bool RawLineClient::Open(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.IsValid()) return false;
  termios tio{};
  if (::tcgetattr(fd.Get(), &tio) != 0) return false;
  ::cfmakeraw(&tio);
  if (::tcsetattr(fd.Get(), TCSANOW, &tio) != 0) return false;
  ::tcflush(fd.Get(), TCIOFLUSH);
  fd_ = std::move(fd);
  return true;
}

bool RawLineClient::Exchange(const std::vector<uint8_t>& request, int timeoutMs) {
  if (!fd_.IsValid() || request.size() > kPacketPayloadMax) return false;
  uint8_t packet[kPacketAreaSize] = {};
  packet[0] = static_cast<uint8_t>(request.size());
  std::copy(request.begin(), request.end(), packet + 1);
  uint8_t frame[kMaxFrameBytes];
  const size_t count = EncodeFrame(packet, frame);
  for (size_t sent = 0; sent < count;) {
    const ssize_t n = ::write(fd_.Get(), frame + sent, count - sent);
    // On EAGAIN or EINTR the write is retried at once, looping until the port takes the rest.
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    if (n > 0) sent += static_cast<size_t>(n);
  }

  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  FrameDecoder decoder(reply_);
  for (;;) {
    uint8_t buffer[256];
    const ssize_t got = ::read(fd_.Get(), buffer, sizeof buffer);
    if (got > 0) {
      for (ssize_t i = 0; i < got; ++i) {
        // Nothing follows a reply before the next request, so the rest of the
        // chunk is the frame's own.
        if (decoder.Feed(buffer[i]) == FrameDecoder::Result::kFrame) return true;
      }
      continue;
    }
    // A zero read, or an error other than EAGAIN or EINTR, ends the exchange as a broken line.
    // Otherwise the loop waits in poll for the time left before reading again.
    if (got == 0 || (errno != EAGAIN && errno != EINTR)) return false;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd_.Get(), POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(left));
  }
}

}  // namespace kestro::bench
