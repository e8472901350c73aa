// A simulated KQ-417T module serving its side of the protocol on a
// pseudo-terminal, from a thread of its own.
//
// The program under test opens PortPath() as its serial port, and may close and
// reopen it at will. Every method is safe to call from any thread while the
// module serves, except Stop() and the destructor from inside an observer.
//
// The module: a connect opens a session (memory is kept, so a verify-only
// session reads back what is there); a disconnect that closes a session
// completes a transfer; a new connect starts over. A flash consumes the
// completed transfer and, after the flash delay, reports the checksum of the
// held PM and CL for the map of the last connect, or error 7 when no transfer
// was completed. Writes are deciphered and stored; a write that does not lie
// inside one region gets RSP_FLASH_ERROR kFlashErrorWriteAddress. Unknown or
// malformed requests are logged and not answered.
//
// The line: replies leave byte by byte on a timeline (late replies, gaps
// between bytes, an 8N1 throttle), and a throttled request is only acted on
// once its bytes had time to arrive. Nothing sleeps and nothing spins: the
// thread polls with a time-out up to the next due work, and blocks without one
// while idle. A throttled reply is written in batches about once a
// millisecond, its last byte when it falls due. A babbling line
// (SimConfig::babble) is fed in batches, about once a millisecond.
//
// Vanishing closes both the master and the module's own slave descriptor, so
// an open slave sees a hang-up and reads EIO or end of file. A planned vanish
// (vanishAfter) first waits, up to a second, until the far end has read the
// last reply, since a hang-up throws unread input away. A vanished module comes
// back on a new pseudo-terminal with a new path: by Revive(), or by itself
// after reviveAfterMs, announced to the port observer.
//
// A flash is served once its report has gone out, its last byte written to the
// terminal, or was lost when it fell due (a dropped reply, a babbling line).
// The flash observer hears of each; a report lost with the terminal (a vanish,
// Stop()) does not count.
//
// The request and raw-byte logs grow until cleared.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "protocol/frame_codec.h"
#include "protocol/protocol.h"
#include "sim/fault_draw.h"
#include "sim/line_pacer.h"
#include "sim/module_responder.h"
#include "sim/pseudo_terminal.h"
#include "sim/sim_config.h"

namespace kestro {

class ModuleSimulator {
 public:
  using Bytes = std::vector<uint8_t>;
  using RequestObserver = std::function<void(const Bytes& request)>;
  // `path` is the new slave path after a revival, empty when the port vanished.
  using PortObserver = std::function<void(const std::string& path)>;
  using FlashObserver = std::function<void()>;

  explicit ModuleSimulator(const SimConfig& config = SimConfig{});
  ~ModuleSimulator();
  ModuleSimulator(const ModuleSimulator&) = delete;
  ModuleSimulator& operator=(const ModuleSimulator&) = delete;

  // Opens a new pseudo-terminal and serves on it. False when already serving or
  // when the terminal cannot be opened (LastError() says why).
  bool Start();
  // Stops serving and closes the terminal. Memory, logs and session state stay.
  void Stop();
  bool Running() const;
  // The slave path to open as the serial port; empty while not serving or vanished.
  std::string PortPath() const;
  std::string LastError() const;

  SimConfig Config() const;
  // Takes effect from the next request. A changed seed restarts the fault draws.
  void SetConfig(const SimConfig& config);

  // Every request payload received (decoded), in order, answered or not.
  std::vector<Bytes> Requests() const;
  // When each logged request's frame had reached the module, in the same
  // order: for timing the exchanges from the module's end.
  std::vector<std::chrono::steady_clock::time_point> RequestArrivals() const;
  void ClearRequests();
  // Waits until at least `count` requests are logged. False on time-out.
  bool WaitForRequests(size_t count, int timeoutMs) const;

  // Memory, erased (kErasedByte) at construction.
  Bytes Pm() const;  // 0x8000 bytes at 0x000000
  Bytes Id() const;  // 8 bytes at 0x200000
  Bytes Cl() const;  // 14 bytes at 0x300000
  Bytes Ee() const;  // 256 bytes at 0xF00000
  // Stores plain bytes as a completed write would. False, nothing stored,
  // unless the run lies inside one region.
  bool LoadMemory(uint32_t address, const Bytes& data);
  void ResetMemory();

  ModuleSessionState SessionState() const;
  // Flashes served since construction.
  unsigned FlashesServed() const;

  // Faults for the next requests, one entry per request, appended to those
  // still queued. While entries are queued they replace the random draws.
  void ScriptFaults(const std::vector<FaultSet>& faults);
  // Empties the script and ends silence.
  void ClearFaults();
  // A silent module logs requests but neither carries them out nor answers.
  void SetSilent(bool silent);
  bool Silent() const;

  // Closes the terminal now, as if the module were unplugged: an open slave then
  // reads EIO or end of file. Pending replies and flashes are lost; memory and
  // session state stay. No effect while not serving.
  void Vanish();
  // Vanishes as a planned vanish (vanishAfter) does: no further request is
  // carried out, and the terminal closes once what is on the line has been
  // read. Returns at once; the port observer hears of the vanish.
  void VanishWhenRead();
  bool Vanished() const;
  // Brings a vanished module back on a new pseudo-terminal (a new PortPath()).
  // The vanishAfter count starts again. False when not vanished or on failure.
  bool Revive();

  // Raw mode: nothing is decoded or answered; every byte received is kept.
  void SetRawMode(bool raw);
  Bytes RawBytes() const;
  void ClearRawBytes();
  bool WaitForRawBytes(size_t count, int timeoutMs) const;
  // Puts `bytes` on the line as they are, after any reply already queued.
  void SendRaw(const Bytes& bytes);

  // Observers run on the serving thread, outside the lock.
  void SetRequestObserver(RequestObserver observer);
  void SetPortObserver(PortObserver observer);
  void SetFlashObserver(FlashObserver observer);

 private:
  using Clock = std::chrono::steady_clock;
  using TimePoint = Clock::time_point;

  struct PendingRequest {
    Bytes payload;
    TimePoint arrived;
    TimePoint due;
  };
  struct PendingReport {
    Bytes payload;
    FaultSet faults;
    TimePoint due;
  };

  // The serving thread (module_simulator_thread.cpp); all of it under the lock.
  void Serve();
  // Hands the requests and port changes not yet seen to the observers, with the
  // lock released.
  void ReportToObservers(std::unique_lock<std::mutex>& lock);
  // Waits, with the lock released, until the terminal or the wake-up is ready or
  // the next work falls due, and reads what came. False when poll failed.
  bool PollLine(std::unique_lock<std::mutex>& lock);
  void Wake();
  bool OpenTerminal();
  void CloseTerminal();
  void VanishNow(TimePoint now);
  bool ReadyToVanish(TimePoint now) const;
  void RunDueWork(TimePoint now);
  void ReadLine(TimePoint now);
  void HandleRequest(const Bytes& request, TimePoint now);
  void SendReply(const Bytes& payload, FaultSet faults, TimePoint now);
  // Counts a flash report once the line holds nothing more of it.
  void CheckReportSent();
  // How long poll may sleep; false: until woken.
  bool PollWait(TimePoint now, Clock::duration& wait) const;
  bool Babbling() const;
  // Whether babble can go out now: a terminal, no planned vanish waiting for
  // the line to empty, and a far end that takes what is written.
  bool CanBabble() const;
  void Notify();

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::thread thread_;
  UniqueFd wake_;
  PseudoTerminal terminal_;
  bool running_ = false;
  bool stopRequested_ = false;
  bool vanishRequested_ = false;
  bool vanished_ = false;
  uint64_t vanishCount_ = 0;  // lets Vanish() see its vanish even after a quick revival
  std::string lastError_;

  SimConfig config_;
  FaultDraw faults_;
  bool silent_ = false;
  bool rawMode_ = false;

  ModuleResponder responder_;
  std::vector<Bytes> requests_;
  std::vector<TimePoint> requestArrivals_;
  Bytes rawBytes_;

  uint8_t rxArea_[kPacketAreaSize] = {};
  FrameDecoder decoder_{rxArea_};
  LinePacer pacer_;
  std::deque<PendingRequest> pendingRequests_;
  std::vector<PendingReport> pendingReports_;
  unsigned requestsSinceOpen_ = 0;
  unsigned requestsSinceConfig_ = 0;  // answered since the last SetConfig, for babbleAfter
  bool babbleStarted_ = false;        // babbleAfter was reached
  bool vanishWhenSent_ = false;
  bool reviveScheduled_ = false;
  TimePoint reviveAt_{};
  bool reportOnLine_ = false;  // a flash report is queued on the line
  unsigned flashesServed_ = 0;

  RequestObserver requestObserver_;
  PortObserver portObserver_;
  FlashObserver flashObserver_;
  std::vector<Bytes> unseenRequests_;  // for the observer
  std::vector<std::string> unseenPorts_;
  unsigned unseenFlashes_ = 0;
};

}  // namespace kestro
