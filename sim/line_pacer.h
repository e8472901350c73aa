// The timing of the simulated module's line. Bytes read from the far end are
// dated by when they had time to cross the line; bytes going out wait on a
// timeline (a late start, gaps between bytes, an 8N1 throttle, one byte on the
// line at a time) and are written to the terminal as they fall due. Babble is
// kept queued a little ahead of the line. Not thread-safe: the module's lock
// guards it.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

namespace kestro {

class LinePacer {
 public:
  using Clock = std::chrono::steady_clock;
  using TimePoint = Clock::time_point;
  using Bytes = std::vector<uint8_t>;
  using ByteSource = std::function<uint8_t()>;

  // Throttles both directions to 8N1 at `baud`; 0: no throttle.
  void SetBaud(unsigned baud) { baud_ = baud; }
  // A new line (a new terminal): nothing has crossed it or been written to it.
  void Restart();
  // Drops every byte still to go out (the terminal is gone) and unblocks.
  void Discard();

  // When a byte read at `now` has crossed the line, each byte after the one before.
  TimePoint Receive(TimePoint now);

  // Queues `bytes` to go out from `start` on, `gap` apart, behind what is queued.
  void Schedule(const Bytes& bytes, TimePoint start, Clock::duration gap);
  // Writes to `fd` the queued bytes due by `now`, until the far end takes no
  // more (then Blocked() until Unblock()). On a broken line the queue is dropped.
  void WriteDue(int fd, TimePoint now);
  bool Blocked() const { return blocked_; }
  // The far end takes bytes again.
  void Unblock() { blocked_ = false; }
  // Nothing is queued to go out.
  bool Idle() const { return output_.empty(); }
  // When the queued bytes should next be written; TimePoint::max() when none
  // can go out. On a throttled line the bytes of a reply go out in batches, no
  // more often than once a millisecond and each no earlier than it falls due,
  // and the last queued byte exactly when it falls due: the far end sees a
  // frame complete when the line would have carried it, without the module
  // waking for every byte.
  TimePoint NextSend() const;
  TimePoint LastWrite() const { return lastWriteAt_; }

  // Queues the babble that falls due by `now`, its bytes taken from `next`:
  // without a throttle a small burst about once a millisecond, with one enough
  // to keep the line busy a little ahead. The queue stays short, so a far end
  // that reads nothing does not make it grow.
  void TopUpBabble(TimePoint now, const ByteSource& next);
  // When babble is next due to be topped up.
  TimePoint NextBabble() const { return babbleNext_; }

  // How long the serving thread may sleep in poll when its next event is `wait`
  // away (`timed` false: it has none). It sleeps until then, never spinning;
  // babble wakes it no more than once a millisecond. False: no time-out.
  bool PollTimeout(bool babbling, bool timed, Clock::duration& wait) const;

 private:
  struct LineByte {
    uint8_t byte;
    TimePoint sendAt;
  };

  Clock::duration ByteTime() const;

  unsigned baud_ = 0;
  TimePoint rxLineFree_{};
  TimePoint txLineFree_{};
  std::deque<LineByte> output_;
  bool blocked_ = false;
  TimePoint lastWriteAt_{};
  TimePoint babbleNext_{};
};

}  // namespace kestro
