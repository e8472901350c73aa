#include "sim/module_simulator.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "sim/reply_frame.h"

namespace kestro {

namespace {

using std::chrono::milliseconds;

constexpr size_t kReadChunk = 4096;
constexpr size_t kWriteChunk = 1024;
constexpr int kMaxNoiseBytes = 8;

// A hang-up throws away what the far end has not read yet. Before a planned
// vanish the last reply is given time to be read: the unread count is checked
// every kDrainCheck, no sooner than kDrainSettle after the last write (the
// kernel moves written bytes to the reader's queue a moment later), and the
// wait gives up after kDrainLimit.
constexpr milliseconds kDrainSettle{10};
constexpr milliseconds kDrainCheck{5};
// Throttled line: how long after a write the module polls without sleeping,
// and how close a due time must be for it not to sleep.
constexpr std::chrono::microseconds kThrottleListen{3000};
constexpr std::chrono::microseconds kThrottleSpin{300};
constexpr milliseconds kDrainLimit{1000};
// Babble: without a throttle, a burst of kBabbleBurst bytes every kBabbleGap;
// with one, the line kept busy kBabbleAhead ahead. The module wakes no more
// often than every kBabbleGap for it, and queues at most kBabbleQueueCap bytes
// (a far end that reads nothing does not make the queue grow).
constexpr size_t kBabbleBurst = 16;
constexpr milliseconds kBabbleGap{1};
constexpr milliseconds kBabbleAhead{10};
constexpr size_t kBabbleQueueCap = 64;

}  // namespace

ModuleSimulator::ModuleSimulator(const SimConfig& config) : config_(config), random_(config.seed) {}

ModuleSimulator::~ModuleSimulator() {
  Stop();
}

bool ModuleSimulator::Start() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (running_) {
    lastError_ = "already serving";
    return false;
  }
  UniqueFd wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!wake.IsValid()) {
    lastError_ = std::string("eventfd: ") + std::strerror(errno);
    return false;
  }
  if (!OpenTerminal()) return false;
  wake_ = std::move(wake);
  running_ = true;
  stopRequested_ = false;
  vanishRequested_ = false;
  vanished_ = false;
  reviveScheduled_ = false;
  thread_ = std::thread([this] { Serve(); });
  return true;
}

void ModuleSimulator::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_ || stopRequested_) return;
    stopRequested_ = true;
    Wake();
  }
  thread_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  CloseTerminal();
  wake_.Reset();
  running_ = false;
  vanished_ = false;
  reviveScheduled_ = false;
  Notify();
}

bool ModuleSimulator::Running() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_;
}

std::string ModuleSimulator::PortPath() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return terminal_.IsOpen() ? terminal_.SlavePath() : std::string();
}

std::string ModuleSimulator::LastError() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastError_;
}

SimConfig ModuleSimulator::Config() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return config_;
}

void ModuleSimulator::SetConfig(const SimConfig& config) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (config.seed != config_.seed) random_.seed(config.seed);
  config_ = config;
  requestsSinceConfig_ = 0;
  babbleStarted_ = false;
  Wake();
}

std::vector<ModuleSimulator::Bytes> ModuleSimulator::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::vector<ModuleSimulator::TimePoint> ModuleSimulator::RequestArrivals() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requestArrivals_;
}

void ModuleSimulator::ClearRequests() {
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.clear();
  requestArrivals_.clear();
}

bool ModuleSimulator::WaitForRequests(size_t count, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, milliseconds(timeoutMs),
                           [&] { return requests_.size() >= count; });
}

ModuleSimulator::Bytes ModuleSimulator::Pm() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return responder_.Memory().Region(MemoryRegion::kPm);
}

ModuleSimulator::Bytes ModuleSimulator::Id() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return responder_.Memory().Region(MemoryRegion::kId);
}

ModuleSimulator::Bytes ModuleSimulator::Cl() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return responder_.Memory().Region(MemoryRegion::kCl);
}

ModuleSimulator::Bytes ModuleSimulator::Ee() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return responder_.Memory().Region(MemoryRegion::kEe);
}

bool ModuleSimulator::LoadMemory(uint32_t address, const Bytes& data) {
  std::lock_guard<std::mutex> lock(mutex_);
  return responder_.Memory().Write(address, data.data(), data.size());
}

void ModuleSimulator::ResetMemory() {
  std::lock_guard<std::mutex> lock(mutex_);
  responder_.Memory().Reset();
}

ModuleSessionState ModuleSimulator::SessionState() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return responder_.State();
}

void ModuleSimulator::ScriptFaults(const std::vector<FaultSet>& faults) {
  std::lock_guard<std::mutex> lock(mutex_);
  script_.insert(script_.end(), faults.begin(), faults.end());
}

void ModuleSimulator::ClearFaults() {
  std::lock_guard<std::mutex> lock(mutex_);
  script_.clear();
  silent_ = false;
}

void ModuleSimulator::SetSilent(bool silent) {
  std::lock_guard<std::mutex> lock(mutex_);
  silent_ = silent;
}

bool ModuleSimulator::Silent() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return silent_;
}

void ModuleSimulator::Vanish() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!running_ || vanished_) return;
  vanishRequested_ = true;
  Wake();
  // The serving thread closes the terminal itself: it may be polling on it.
  if (std::this_thread::get_id() == thread_.get_id()) return;
  const uint64_t before = vanishCount_;
  changed_.wait(lock, [&] { return vanishCount_ != before || stopRequested_; });
}

bool ModuleSimulator::Vanished() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return vanished_;
}

bool ModuleSimulator::Revive() {
  std::lock_guard<std::mutex> lock(mutex_);
  // While vanished the serving thread polls no terminal, so a new one can go in here.
  if (!running_ || !vanished_ || stopRequested_) return false;
  if (!OpenTerminal()) return false;
  vanished_ = false;
  reviveScheduled_ = false;
  Wake();
  Notify();
  return true;
}

void ModuleSimulator::SetRawMode(bool raw) {
  std::lock_guard<std::mutex> lock(mutex_);
  rawMode_ = raw;
  decoder_.Reset();
}

ModuleSimulator::Bytes ModuleSimulator::RawBytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return rawBytes_;
}

void ModuleSimulator::ClearRawBytes() {
  std::lock_guard<std::mutex> lock(mutex_);
  rawBytes_.clear();
}

bool ModuleSimulator::WaitForRawBytes(size_t count, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, milliseconds(timeoutMs),
                           [&] { return rawBytes_.size() >= count; });
}

void ModuleSimulator::SendRaw(const Bytes& bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!running_ || !terminal_.IsOpen()) return;
  Schedule(bytes, Clock::now(), Clock::duration::zero());
  Wake();
}

void ModuleSimulator::SetRequestObserver(RequestObserver observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  requestObserver_ = std::move(observer);
}

void ModuleSimulator::SetPortObserver(PortObserver observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  portObserver_ = std::move(observer);
}

// --- serving thread ---------------------------------------------------------

void ModuleSimulator::Serve() {
  // Wake-ups as close to the due time as the kernel allows (the default slack
  // of 50 us would add up over a throttled transfer).
  prctl(PR_SET_TIMERSLACK, 1000UL);
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopRequested_) {
    RunDueWork(Clock::now());

    if (!unseenRequests_.empty() || !unseenPorts_.empty()) {
      std::vector<Bytes> requests = std::move(unseenRequests_);
      std::vector<std::string> ports = std::move(unseenPorts_);
      unseenRequests_.clear();
      unseenPorts_.clear();
      RequestObserver onRequest = requestObserver_;
      PortObserver onPort = portObserver_;
      lock.unlock();
      if (onRequest) {
        for (const Bytes& request : requests)
          onRequest(request);
      }
      if (onPort) {
        for (const std::string& path : ports)
          onPort(path);
      }
      lock.lock();
      continue;
    }

    pollfd fds[2] = {{wake_.Get(), POLLIN, 0}, {-1, 0, 0}};
    nfds_t count = 1;
    if (terminal_.IsOpen()) {
      fds[1].fd = terminal_.Master();
      fds[1].events = static_cast<short>(POLLIN | (outputBlocked_ ? POLLOUT : 0));
      count = 2;
    }
    // The exact time to the next due event: a throttled line must not lose
    // time to waits rounded up to whole milliseconds.
    const TimePoint before = Clock::now();
    Clock::duration wait{};
    bool timed = PollWait(before, wait);
    // On a throttled line the module keeps listening between a reply and the
    // next request, and does not oversleep a byte's due time: a waking thread
    // would otherwise date the request late and stretch every exchange.
    if (config_.baud != 0 && !Babbling() &&
        (before - lastWriteAt_ < kThrottleListen || (timed && wait < kThrottleSpin))) {
      timed = true;
      wait = Clock::duration::zero();
    }
    // Babble needs no precision: its bytes go out in batches, not one wake-up each.
    if (Babbling() && timed && wait < kBabbleGap) wait = kBabbleGap;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
    const timespec timeout{static_cast<time_t>(ns / 1000000000),
                           static_cast<long>(ns % 1000000000)};
    lock.unlock();
    const int ready = ::ppoll(fds, count, timed ? &timeout : nullptr, nullptr);
    lock.lock();
    if (ready < 0) {
      if (errno == EINTR) continue;
      lastError_ = std::string("poll: ") + std::strerror(errno);
      break;
    }
    if (fds[0].revents & POLLIN) {
      uint64_t value;
      while (::read(wake_.Get(), &value, sizeof value) > 0) {
      }
    }
    if (count == 2 && fds[1].revents != 0) {
      const TimePoint now = Clock::now();
      if (fds[1].revents & POLLOUT) outputBlocked_ = false;
      if (fds[1].revents & POLLIN) {
        ReadLine(now);
      } else if (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) {
        // The terminal broke under us; treat it as unplugged rather than spin on it.
        vanishRequested_ = true;
      }
    }
  }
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
  rxLineFree_ = TimePoint{};
  lastWriteAt_ = TimePoint{};
  txLineFree_ = TimePoint{};
  requestsSinceOpen_ = 0;
  return true;
}

void ModuleSimulator::CloseTerminal() {
  terminal_.Close();
  decoder_.Reset();
  pendingRequests_.clear();
  pendingReports_.clear();
  output_.clear();
  outputBlocked_ = false;
  vanishWhenSent_ = false;
  vanishRequested_ = false;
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
  }
  if (Babbling()) TopUpBabble(now);
  WriteDueBytes(now);
  if (ReadyToVanish(now)) VanishNow(now);
}

bool ModuleSimulator::ReadyToVanish(TimePoint now) const {
  if (!vanishWhenSent_ || !output_.empty()) return false;
  if (now < lastWriteAt_ + kDrainSettle) return false;
  return terminal_.UnreadBytes() == 0 || now >= lastWriteAt_ + kDrainLimit;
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
  const Clock::duration byteTime = ByteTime();
  for (ssize_t i = 0; i < got; ++i) {
    // With a throttle a request counts as received once its bytes had time to cross the line.
    rxLineFree_ = std::max(now, rxLineFree_) + byteTime;
    if (decoder_.Feed(buffer[i]) == FrameDecoder::Result::kFrame) {
      pendingRequests_.push_back({Bytes(rxArea_ + 1, rxArea_ + 1 + rxArea_[0]), now, rxLineFree_});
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

  const FaultSet faults = DrawFaults();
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

FaultSet ModuleSimulator::DrawFaults() {
  if (!script_.empty()) {
    const FaultSet faults = script_.front();
    script_.pop_front();
    return faults;
  }
  const FaultRates& r = config_.faultRates;
  const struct {
    double rate;
    SimFault fault;
  } draws[] = {{r.busy, kFaultBusy}, {r.corrupt, kFaultCorrupt}, {r.drop, kFaultDrop},
               {r.late, kFaultLate}, {r.noise, kFaultNoise},     {r.trickle, kFaultTrickle}};
  std::uniform_real_distribution<double> chance(0.0, 1.0);
  FaultSet faults = kFaultNone;
  for (const auto& draw : draws) {
    if (draw.rate > 0 && chance(random_) < draw.rate) faults |= draw.fault;
  }
  return faults;
}

void ModuleSimulator::SendReply(const Bytes& payload, FaultSet faults, TimePoint now) {
  if ((faults & kFaultDrop) || payload.empty()) return;
  Bytes line;
  if (faults & kFaultNoise) {
    const int count = 1 + static_cast<int>(random_() % kMaxNoiseBytes);
    while (static_cast<int>(line.size()) < count) {
      const uint8_t byte = static_cast<uint8_t>(random_());
      if (byte != kFrameFlag && byte != kFrameEscape) line.push_back(byte);
    }
  }
  const Bytes frame = EncodeReplyFrame(payload, (faults & kFaultCorrupt) != 0);
  line.insert(line.end(), frame.begin(), frame.end());
  const TimePoint start = now + milliseconds((faults & kFaultLate) ? config_.lateReplyMs : 0);
  const Clock::duration gap =
      (faults & kFaultTrickle) ? milliseconds(config_.trickleGapMs) : Clock::duration::zero();
  Schedule(line, start, gap);
}

void ModuleSimulator::Schedule(const Bytes& bytes, TimePoint start, Clock::duration gap) {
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

void ModuleSimulator::WriteDueBytes(TimePoint now) {
  while (!outputBlocked_ && !output_.empty() && output_.front().sendAt <= now) {
    uint8_t chunk[kWriteChunk];
    size_t n = 0;
    for (auto it = output_.begin(); it != output_.end() && n < kWriteChunk && it->sendAt <= now;
         ++it) {
      chunk[n++] = it->byte;
    }
    const ssize_t written = ::write(terminal_.Master(), chunk, n);
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        outputBlocked_ = true;
      } else {
        output_.clear();  // the line is gone; nothing queued can be delivered
      }
      return;
    }
    lastWriteAt_ = now;
    output_.erase(output_.begin(), output_.begin() + written);
    if (static_cast<size_t>(written) < n) outputBlocked_ = true;
  }
}

bool ModuleSimulator::Babbling() const {
  return config_.babble || babbleStarted_;
}

uint8_t ModuleSimulator::BabbleByte() {
  for (;;) {
    const uint8_t byte = static_cast<uint8_t>(random_());
    if (byte != kFrameFlag && byte != kFrameEscape) return byte;
  }
}

bool ModuleSimulator::CanBabble() const {
  return terminal_.IsOpen() && !vanishWhenSent_ && !outputBlocked_;
}

void ModuleSimulator::TopUpBabble(TimePoint now) {
  if (!CanBabble() || now < babbleNext_) return;
  babbleNext_ = now + kBabbleGap;
  const Clock::duration byteTime = ByteTime();
  if (byteTime == Clock::duration::zero()) {
    if (output_.size() >= kBabbleQueueCap) return;
    Bytes burst(kBabbleBurst);
    for (uint8_t& byte : burst)
      byte = BabbleByte();
    Schedule(burst, now, Clock::duration::zero());
    return;
  }
  while (txLineFree_ < now + kBabbleAhead && output_.size() < kBabbleQueueCap)
    Schedule({BabbleByte()}, now, Clock::duration::zero());
  babbleNext_ = std::max(babbleNext_, txLineFree_ - kBabbleAhead / 2);
}

bool ModuleSimulator::PollWait(TimePoint now, Clock::duration& wait) const {
  TimePoint next = TimePoint::max();
  if (!pendingRequests_.empty() && !vanishWhenSent_) next = pendingRequests_.front().due;
  if (Babbling() && CanBabble()) next = std::min(next, babbleNext_);
  for (const PendingReport& report : pendingReports_)
    next = std::min(next, report.due);
  if (!output_.empty() && !outputBlocked_) next = std::min(next, output_.front().sendAt);
  if (vanished_ && reviveScheduled_) next = std::min(next, reviveAt_);
  if (vanishWhenSent_ && output_.empty()) {
    next = std::min(next, std::max(now + kDrainCheck, lastWriteAt_ + kDrainSettle));
  }
  if (next == TimePoint::max()) return false;
  wait = next <= now ? Clock::duration::zero() : next - now;
  return true;
}

ModuleSimulator::Clock::duration ModuleSimulator::ByteTime() const {
  if (config_.baud == 0) return Clock::duration::zero();
  return std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(
      static_cast<int64_t>(kLineBitsPerByte) * 1000000000LL / config_.baud));
}

}  // namespace kestro
