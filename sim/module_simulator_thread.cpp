// The serving thread of ModuleSimulator: it polls the terminal, carries out the
// requests that have arrived, and puts the replies on the line as they fall due.
#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "sim/module_simulator.h"
#include "sim/reply_frame.h"

namespace kestro {

namespace {

using std::chrono::milliseconds;

constexpr size_t kReadChunk = 4096;
// Wake-ups as close to the due time as the kernel allows, in nanoseconds (the
// default slack of 50 us would add up over a throttled transfer).
constexpr unsigned long kTimerSlackNs = 1000;

// A hang-up throws away what the far end has not read yet. Before a planned
// vanish the last reply is given time to be read: the unread count is checked
// every kDrainCheck, no sooner than kDrainSettle after the last write (the
// kernel moves written bytes to the reader's queue a moment later), and the
// wait gives up after kDrainLimit.
constexpr milliseconds kDrainSettle{10};
constexpr milliseconds kDrainCheck{5};
constexpr milliseconds kDrainLimit{1000};

}  // namespace

void ModuleSimulator::Serve() {
  prctl(PR_SET_TIMERSLACK, kTimerSlackNs);
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopRequested_) {
    RunDueWork(Clock::now());
    if (!unseenRequests_.empty() || !unseenPorts_.empty() || unseenFlashes_ > 0) {
      ReportToObservers(lock);
      continue;
    }
    if (!PollLine(lock)) break;
  }
}

void ModuleSimulator::ReportToObservers(std::unique_lock<std::mutex>& lock) {
  std::vector<Bytes> requests = std::move(unseenRequests_);
  std::vector<std::string> ports = std::move(unseenPorts_);
  const unsigned flashes = std::exchange(unseenFlashes_, 0);
  unseenRequests_.clear();
  unseenPorts_.clear();
  RequestObserver onRequest = requestObserver_;
  PortObserver onPort = portObserver_;
  FlashObserver onFlash = flashObserver_;
  lock.unlock();
  if (onRequest) {
    for (const Bytes& request : requests)
      onRequest(request);
  }
  if (onPort) {
    for (const std::string& path : ports)
      onPort(path);
  }
  if (onFlash) {
    for (unsigned i = 0; i < flashes; ++i)
      onFlash();
  }
  lock.lock();
}

bool ModuleSimulator::PollLine(std::unique_lock<std::mutex>& lock) {
  pollfd fds[2] = {{wake_.Get(), POLLIN, 0}, {-1, 0, 0}};
  nfds_t count = 1;
  if (terminal_.IsOpen()) {
    fds[1].fd = terminal_.Master();
    fds[1].events = static_cast<short>(POLLIN | (pacer_.Blocked() ? POLLOUT : 0));
    count = 2;
  }
  // The exact time to the next due event: a throttled line must not lose
  // time to waits rounded up to whole milliseconds.
  Clock::duration wait{};
  const bool timed = PollWait(Clock::now(), wait);
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
  const timespec timeout{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
  lock.unlock();
  const int ready = ::ppoll(fds, count, timed ? &timeout : nullptr, nullptr);
  lock.lock();
  if (ready < 0) {
    if (errno == EINTR) return true;
    lastError_ = std::string("poll: ") + std::strerror(errno);
    return false;
  }
  if (fds[0].revents & POLLIN) {
    uint64_t value;
    while (::read(wake_.Get(), &value, sizeof value) > 0) {
    }
  }
  if (count == 2 && fds[1].revents != 0) {
    const TimePoint now = Clock::now();
    if (fds[1].revents & POLLOUT) pacer_.Unblock();
    if (fds[1].revents & POLLIN) {
      ReadLine(now);
    } else if (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) {
      // The terminal broke under us; treat it as unplugged rather than spin on it.
      vanishRequested_ = true;
    }
  }
  return true;
}

void ModuleSimulator::Wake() {
  const uint64_t one = 1;
  if (wake_.IsValid()) {
    [[maybe_unused]] const ssize_t written = ::write(wake_.Get(), &one, sizeof one);
  }
}

void ModuleSimulator::Notify() {
  changed_.notify_all();
}

bool ModuleSimulator::OpenTerminal() {
  std::string error;
  if (!terminal_.Open(error)) {
    lastError_ = error;
    return false;
  }
  decoder_.Reset();
  pacer_.Restart();
  requestsSinceOpen_ = 0;
  return true;
}

void ModuleSimulator::CloseTerminal() {
  terminal_.Close();
  decoder_.Reset();
  pendingRequests_.clear();
  pendingReports_.clear();
  pacer_.Discard();
  vanishWhenSent_ = false;
  vanishRequested_ = false;
  reportOnLine_ = false;
}

void ModuleSimulator::VanishNow(TimePoint now) {
  CloseTerminal();
  vanished_ = true;
  ++vanishCount_;
  reviveScheduled_ = config_.reviveAfterMs > 0;
  reviveAt_ = now + milliseconds(config_.reviveAfterMs);
  unseenPorts_.emplace_back();
  Notify();
}

void ModuleSimulator::RunDueWork(TimePoint now) {
  if (vanishRequested_) VanishNow(now);
  if (vanished_ && reviveScheduled_ && now >= reviveAt_) {
    reviveScheduled_ = false;
    if (OpenTerminal()) {
      vanished_ = false;
      unseenPorts_.push_back(terminal_.SlavePath());
      Notify();
    }
  }
  if (!terminal_.IsOpen()) return;

  // Requests after the one that makes the port vanish are never carried out.
  while (!vanishWhenSent_ && !pendingRequests_.empty() && pendingRequests_.front().due <= now) {
    const Bytes request = std::move(pendingRequests_.front().payload);
    requestArrivals_.push_back(pendingRequests_.front().arrived);
    pendingRequests_.pop_front();
    HandleRequest(request, now);
  }
  for (;;) {
    auto due = std::min_element(
        pendingReports_.begin(), pendingReports_.end(),
        [](const PendingReport& a, const PendingReport& b) { return a.due < b.due; });
    if (due == pendingReports_.end() || due->due > now) break;
    const PendingReport report = std::move(*due);
    pendingReports_.erase(due);
    if (!Babbling()) SendReply(report.payload, report.faults, now);
    reportOnLine_ = true;
  }
  if (Babbling() && CanBabble()) pacer_.TopUpBabble(now, [this] { return faults_.BabbleByte(); });
  pacer_.WriteDue(terminal_.Master(), now);
  CheckReportSent();
  if (ReadyToVanish(now)) VanishNow(now);
}

void ModuleSimulator::CheckReportSent() {
  // Babble queued behind a report never lets the line fall idle; the report
  // ahead of it is out by then.
  if (!reportOnLine_ || !(pacer_.Idle() || Babbling())) return;
  reportOnLine_ = false;
  ++flashesServed_;
  if (flashObserver_) ++unseenFlashes_;
  Notify();
}

bool ModuleSimulator::ReadyToVanish(TimePoint now) const {
  if (!vanishWhenSent_ || !pacer_.Idle()) return false;
  if (now < pacer_.LastWrite() + kDrainSettle) return false;
  return terminal_.UnreadBytes() == 0 || now >= pacer_.LastWrite() + kDrainLimit;
}

void ModuleSimulator::ReadLine(TimePoint now) {
  uint8_t buffer[kReadChunk];
  const ssize_t got = ::read(terminal_.Master(), buffer, sizeof buffer);
  if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (got <= 0) {
    vanishRequested_ = true;
    return;
  }
  if (rawMode_) {
    rawBytes_.insert(rawBytes_.end(), buffer, buffer + got);
    Notify();
    return;
  }
  for (ssize_t i = 0; i < got; ++i) {
    // With a throttle a request counts as received once its bytes had time to cross the line.
    const TimePoint crossed = pacer_.Receive(now);
    if (decoder_.Feed(buffer[i]) == FrameDecoder::Result::kFrame) {
      pendingRequests_.push_back({Bytes(rxArea_ + 1, rxArea_ + 1 + rxArea_[0]), now, crossed});
    }
  }
}

void ModuleSimulator::HandleRequest(const Bytes& request, TimePoint now) {
  requests_.push_back(request);
  if (requestObserver_) unseenRequests_.push_back(request);
  Notify();
  ++requestsSinceOpen_;
  if (config_.vanishAfter > 0 && requestsSinceOpen_ >= config_.vanishAfter) vanishWhenSent_ = true;
  if (silent_ || Babbling()) return;
  // The babble starts behind this request's reply.
  ++requestsSinceConfig_;
  if (config_.babbleAfter > 0 && requestsSinceConfig_ >= config_.babbleAfter) babbleStarted_ = true;

  const FaultSet faults = faults_.Next(config_.faultRates);
  if (faults & kFaultSilence) {
    silent_ = true;
    return;
  }
  if (faults & kFaultBusy) {
    SendReply({RSP_BUSY}, faults, now);
    return;
  }
  ModuleResponder::Reply reply = responder_.Handle(request, config_);
  switch (reply.kind) {
    case ModuleResponder::ReplyKind::kNone:
      break;
    case ModuleResponder::ReplyKind::kNow:
      SendReply(reply.payload, faults, now);
      break;
    case ModuleResponder::ReplyKind::kAfterFlash:
      pendingReports_.push_back(
          {std::move(reply.payload), faults, now + milliseconds(config_.flashDelayMs)});
      break;
  }
}

void ModuleSimulator::SendReply(const Bytes& payload, FaultSet faults, TimePoint now) {
  if ((faults & kFaultDrop) || payload.empty()) return;
  Bytes line;
  if (faults & kFaultNoise) line = faults_.Noise();
  const Bytes frame = EncodeReplyFrame(payload, (faults & kFaultCorrupt) != 0);
  line.insert(line.end(), frame.begin(), frame.end());
  const TimePoint start = now + milliseconds((faults & kFaultLate) ? config_.lateReplyMs : 0);
  const Clock::duration gap =
      (faults & kFaultTrickle) ? milliseconds(config_.trickleGapMs) : Clock::duration::zero();
  pacer_.Schedule(line, start, gap);
}

bool ModuleSimulator::Babbling() const {
  return config_.babble || babbleStarted_;
}

bool ModuleSimulator::CanBabble() const {
  return terminal_.IsOpen() && !vanishWhenSent_ && !pacer_.Blocked();
}

bool ModuleSimulator::PollWait(TimePoint now, Clock::duration& wait) const {
  TimePoint next = TimePoint::max();
  if (!pendingRequests_.empty() && !vanishWhenSent_) next = pendingRequests_.front().due;
  if (Babbling() && CanBabble()) next = std::min(next, pacer_.NextBabble());
  for (const PendingReport& report : pendingReports_)
    next = std::min(next, report.due);
  next = std::min(next, pacer_.NextSend());
  if (vanished_ && reviveScheduled_) next = std::min(next, reviveAt_);
  if (vanishWhenSent_ && pacer_.Idle()) {
    next = std::min(next, std::max(now + kDrainCheck, pacer_.LastWrite() + kDrainSettle));
  }
  const bool timed = next != TimePoint::max();
  if (timed) wait = next <= now ? Clock::duration::zero() : next - now;
  return pacer_.PollTimeout(Babbling(), timed, wait);
}

}  // namespace kestro
