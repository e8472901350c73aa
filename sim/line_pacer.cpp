#include "sim/line_pacer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "protocol/protocol.h"

namespace kestro {

namespace {

using std::chrono::milliseconds;

constexpr size_t kWriteChunk = 1024;
// Throttled line: the bytes of a reply are written at most this often, each
// no earlier than it falls due (the last one exactly then).
constexpr milliseconds kWriteBatch{1};
// Babble: without a throttle, a burst of kBabbleBurst bytes every kBabbleGap;
// with one, the line kept busy kBabbleAhead ahead. The module wakes no more
// often than every kBabbleGap for it, and queues at most kBabbleQueueCap bytes
// (a far end that reads nothing does not make the queue grow).
constexpr size_t kBabbleBurst = 16;
constexpr milliseconds kBabbleGap{1};
constexpr milliseconds kBabbleAhead{10};
constexpr size_t kBabbleQueueCap = 64;

}  // namespace

void LinePacer::Restart() {
  rxLineFree_ = TimePoint{};
  lastWriteAt_ = TimePoint{};
  txLineFree_ = TimePoint{};
}

void LinePacer::Discard() {
  output_.clear();
  blocked_ = false;
}

LinePacer::TimePoint LinePacer::Receive(TimePoint now) {
  rxLineFree_ = std::max(now, rxLineFree_) + ByteTime();
  return rxLineFree_;
}

void LinePacer::Schedule(const Bytes& bytes, TimePoint start, Clock::duration gap) {
  // Each byte leaves no earlier than its turn and reaches the far end once it
  // has crossed the line; the line carries one byte at a time.
  const Clock::duration byteTime = ByteTime();
  TimePoint at = start;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) at += gap;
    at = std::max(at, txLineFree_) + byteTime;
    txLineFree_ = at;
    output_.push_back({bytes[i], at});
  }
}

void LinePacer::WriteDue(int fd, TimePoint now) {
  while (!blocked_ && !output_.empty() && output_.front().sendAt <= now) {
    uint8_t chunk[kWriteChunk];
    size_t n = 0;
    for (auto it = output_.begin(); it != output_.end() && n < kWriteChunk && it->sendAt <= now;
         ++it) {
      chunk[n++] = it->byte;
    }
    const ssize_t written = ::write(fd, chunk, n);
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        blocked_ = true;
      } else {
        output_.clear();  // the line is gone; nothing queued can be delivered
      }
      return;
    }
    lastWriteAt_ = now;
    output_.erase(output_.begin(), output_.begin() + written);
    if (static_cast<size_t>(written) < n) blocked_ = true;
  }
}

LinePacer::TimePoint LinePacer::NextSend() const {
  if (output_.empty() || blocked_) return TimePoint::max();
  const TimePoint first = output_.front().sendAt;
  if (baud_ == 0) return first;
  return std::min(std::max(first, lastWriteAt_ + kWriteBatch), output_.back().sendAt);
}

void LinePacer::TopUpBabble(TimePoint now, const ByteSource& next) {
  if (now < babbleNext_) return;
  babbleNext_ = now + kBabbleGap;
  const Clock::duration byteTime = ByteTime();
  if (byteTime == Clock::duration::zero()) {
    if (output_.size() >= kBabbleQueueCap) return;
    Bytes burst(kBabbleBurst);
    for (uint8_t& byte : burst)
      byte = next();
    Schedule(burst, now, Clock::duration::zero());
    return;
  }
  while (txLineFree_ < now + kBabbleAhead && output_.size() < kBabbleQueueCap)
    Schedule({next()}, now, Clock::duration::zero());
  babbleNext_ = std::max(babbleNext_, txLineFree_ - kBabbleAhead / 2);
}

bool LinePacer::PollTimeout(bool babbling, bool timed, Clock::duration& wait) const {
  // Babble needs no precision: its bytes go out in batches, not one wake-up each.
  if (babbling && timed && wait < kBabbleGap) wait = kBabbleGap;
  return timed;
}

LinePacer::Clock::duration LinePacer::ByteTime() const {
  if (baud_ == 0) return Clock::duration::zero();
  return std::chrono::duration_cast<Clock::duration>(
      std::chrono::nanoseconds(static_cast<int64_t>(kLineBitsPerByte) * 1000000000LL / baud_));
}

}  // namespace kestro
