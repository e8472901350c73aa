/*
 * Each method after the destructor takes mutex_ and reads or changes state that the serving thread
 * also uses. It then calls Wake() when the thread must recompute what it polls and how long it
 * sleeps, or Notify() to release callers blocked on changed_. Start creates the eventfd and the
 * terminal before launching Serve, and Stop tears both down after the thread has joined. Memory,
 * session state and logs are returned as copies taken under the lock.
 */
#include "sim/module_simulator.h"

#include <sys/eventfd.h>

#include <cerrno>
#include <cstring>

namespace kestro {

namespace {

using std::chrono::milliseconds;

}  // namespace

ModuleSimulator::ModuleSimulator(const SimConfig& config) : config_(config), faults_(config.seed) {
  // SetConfig repeats this for later baud changes.
  pacer_.SetBaud(config.baud);
}

ModuleSimulator::~ModuleSimulator() {
  // Stop returns at once when not serving, so destroying a stopped simulator does nothing more.
  Stop();
}

bool ModuleSimulator::Start() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (running_) {
    lastError_ = "already serving";
    return false;
  }
  // The eventfd is made first and held locally, so a failure here or in OpenTerminal leaves wake_
  // and running_ untouched. Non-blocking lets PollLine drain it in a loop.
  UniqueFd wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!wake.IsValid()) {
    lastError_ = std::string("eventfd: ") + std::strerror(errno);
    return false;
  }
  if (!OpenTerminal()) return false;
  wake_ = std::move(wake);
  running_ = true;
  // stopRequested_ stays true after a Stop, and Serve would leave its loop at once without this
  // reset.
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
    // A second caller during a stop returns here without joining.
    if (!running_ || stopRequested_) return;
    stopRequested_ = true;
    // Wakes the poll so that Serve sees stopRequested_ and leaves its loop.
    Wake();
  }
  // Joined with the lock released, since Serve needs the lock to finish its loop.
  thread_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  CloseTerminal();
  wake_.Reset();
  running_ = false;
  vanished_ = false;
  reviveScheduled_ = false;
  // Releases a Vanish waiting on stopRequested_, and any waits for requests or raw bytes, so they
  // recheck their predicates.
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
  // The draws restart only when the seed changes; the same seed lets the draws carry on.
  if (config.seed != config_.seed) faults_.Reseed(config.seed);
  config_ = config;
  pacer_.SetBaud(config.baud);
  // Resetting these ends a babble begun by babbleAfter and restarts its count under the new
  // config.
  requestsSinceConfig_ = 0;
  babbleStarted_ = false;
  // Wakes the thread so its next poll wait uses the new baud and babble settings.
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
  // The predicate is rechecked after each Notify from HandleRequest; ClearRequests does not
  // notify.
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

unsigned ModuleSimulator::FlashesServed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return flashesServed_;
}

void ModuleSimulator::ScriptFaults(const std::vector<FaultSet>& faults) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.Script(faults);
}

void ModuleSimulator::ClearFaults() {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.ClearScript();
  // This also ends a silence set by a kFaultSilence draw.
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
  // Also released by a Stop, since after a Stop the vanish being waited for may never come.
  changed_.wait(lock, [&] { return vanishCount_ != before || stopRequested_; });
}

void ModuleSimulator::VanishWhenRead() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!running_ || vanished_) return;
  // From here the serving thread carries out no further request, and it closes the terminal once
  // the line is idle and read, or after the drain limit.
  vanishWhenSent_ = true;
  Wake();
}

bool ModuleSimulator::Vanished() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return vanished_;
}

bool ModuleSimulator::Revive() {
  std::lock_guard<std::mutex> lock(mutex_);
  // While vanished the serving thread polls no terminal, so a new one can go in here.
  if (!running_ || !vanished_ || stopRequested_) return false;
  // OpenTerminal resets the decoder and pacer and restarts the vanishAfter count.
  if (!OpenTerminal()) return false;
  vanished_ = false;
  reviveScheduled_ = false;
  // Wake puts the new master into the next poll. Unlike the timed revival, no path is queued for
  // the port observer.
  Wake();
  Notify();
  return true;
}

void ModuleSimulator::SetRawMode(bool raw) {
  std::lock_guard<std::mutex> lock(mutex_);
  rawMode_ = raw;
  // Drops any half-decoded frame so that bytes from one mode do not complete a frame in the other.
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
  // No gap between bytes, and no start before now.
  pacer_.Schedule(bytes, Clock::now(), Clock::duration::zero());
  Wake();
}

void ModuleSimulator::SetRequestObserver(RequestObserver observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  // ReportToObservers copies each observer under the lock before calling it, so replacing one here
  // does not touch a call already under way.
  requestObserver_ = std::move(observer);
}

void ModuleSimulator::SetPortObserver(PortObserver observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  portObserver_ = std::move(observer);
}

void ModuleSimulator::SetFlashObserver(FlashObserver observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  flashObserver_ = std::move(observer);
}

}  // namespace kestro
