// Many simulated modules served from one process, as a production fixture
// holds them: a row of sockets, each with at most one module in it.
//
// Socket K (1 to Size()) holds one ModuleSimulator at a time, on a
// pseudo-terminal of its own, published in the fleet's folder as the symbolic
// link kq417t-K. The link is there exactly while the module is plugged in:
// a program watching the folder, as it would /dev/serial/by-id, sees a link
// appear when a module is plugged in and disappear when it is unplugged.
//
// Unplugging closes the module's terminal, so an open port hangs up (it reads
// EIO or end of file), and removes the link. Plugging puts a new unit into the
// socket: a new ModuleSimulator, its memory erased and no session, on a new
// pseudo-terminal (never the one its socket had last), and publishes the link.
// A module that vanishes by itself (SimConfig::vanishAfter) is unplugged in the
// same way, and one that comes back by itself (reviveAfterMs) is plugged in
// again, the same unit with its memory. With a swap time, a module that has
// served a flash is replaced by a new unit that long afterwards, once the far
// end has read what the module last sent (its report, unless more requests
// came): a stream of units for soak runs.
//
// The u-th unit in a socket (from 1) draws its faults from its setup's seed
// + (u - 1) x Size(), so every unit's faults differ and a run repeats.
//
// Every method may be called from any thread. Events reach the observer in
// the order they happen, with the fleet's lock held: the observer must not
// call the fleet.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "sim/module_simulator.h"
#include "sim/sim_config.h"

namespace kestro {

// The name of socket K's link: kModuleLinkPrefix and K, "kq417t-K".
inline constexpr char kModuleLinkPrefix[] = "kq417t-";
std::string ModuleLinkName(unsigned module);

// How each unit plugged into one socket starts.
struct UnitSetup {
  SimConfig config;
  unsigned busyCount = 0;  // its first requests answered busy
};

struct FleetSetup {
  std::string folder;            // where the links are published; made if missing
  std::vector<UnitSetup> units;  // socket K is units[K - 1]
  unsigned swapEveryMs = 0;      // 0: a module stays after its flash
};

struct FleetEvent {
  enum class Kind {
    kUp,         // a socket's first module, as the fleet starts
    kPlugged,    // a module plugged in later
    kUnplugged,  // a module unplugged, or vanished by itself
    kTrouble,    // a scheduled swap failed; `text` says why
  };
  Kind kind = Kind::kUp;
  unsigned module = 0;  // the socket, from 1
  std::string port;     // the module's terminal, for kUp and kPlugged
  std::string text;
};

class ModuleFleet {
 public:
  using EventObserver = std::function<void(const FleetEvent& event)>;
  using RequestLog = std::function<void(unsigned module, const ModuleSimulator::Bytes& request)>;

  explicit ModuleFleet(FleetSetup setup);
  ~ModuleFleet();
  ModuleFleet(const ModuleFleet&) = delete;
  ModuleFleet& operator=(const ModuleFleet&) = delete;

  // Set before Start(). The log runs on the module's serving thread.
  void SetEventObserver(EventObserver observer);
  void SetRequestLog(RequestLog log);

  // Makes the folder if missing and plugs a module into every socket in turn,
  // each announced as it comes up. False, with what failed in `error` and
  // everything started stopped again, when a module cannot be served or
  // published.
  bool Start(std::string& error);
  // Unplugs every module, without events, and removes the links.
  void Stop();

  unsigned Size() const;
  std::string LinkPath(unsigned module) const;
  // The terminal of the module in the socket; empty while none is plugged in.
  std::string PortPath(unsigned module) const;
  bool Plugged(unsigned module) const;
  // How many units have been plugged into the socket so far.
  unsigned Units(unsigned module) const;

  // Each returns false with the reason in `error` for a socket that does not
  // exist, or for nothing to do: unplugging an empty socket, plugging a full one.
  bool Unplug(unsigned module, std::string& error);
  bool Plug(unsigned module, std::string& error);
  // Unplug (when a module is in the socket) then plug: the operator swaps the unit.
  bool Next(unsigned module, std::string& error);

  // Runs `use` on the unit in the socket while it cannot be swapped. False,
  // `use` not run, when the socket does not exist or holds no unit.
  bool WithUnit(unsigned module, const std::function<void(ModuleSimulator&)>& use);

 private:
  using Clock = std::chrono::steady_clock;

  struct Socket {
    unsigned module = 0;
    std::unique_ptr<ModuleSimulator> unit;  // also a vanished one, until replaced
    bool plugged = false;                   // the link is published
    std::string port;                       // what the link points at
    std::string lastPort;                   // the terminal of the socket's last unit
    unsigned units = 0;
    bool swapDue = false;
    Clock::time_point swapAt{};
    bool leaving = false;  // swapped once its vanish, after the line is read, is heard
  };
  // What a unit's thread tells the fleet: a port change or a served flash.
  struct UnitNews {
    unsigned module;
    unsigned unit;  // which unit of the socket
    bool flash;     // false: a port change
    std::string port;
  };

  Socket* Find(unsigned module, std::string& error);
  const Socket* Find(unsigned module) const;
  std::unique_ptr<ModuleSimulator> NewUnit(Socket& socket, std::string& error);
  std::unique_ptr<ModuleSimulator> StartUnit(const Socket& socket, unsigned unit,
                                             std::string& error);
  void TakeOut(Socket& socket, bool announce);
  bool PutIn(Socket& socket, std::unique_ptr<ModuleSimulator> unit, FleetEvent::Kind kind,
             std::string& error);
  bool Swap(Socket& socket, std::string& error);
  void Emit(const FleetEvent& event);

  // The fleet's own thread: hears the units and carries out due swaps.
  void Watch();
  void Post(UnitNews news);
  void Hear(const UnitNews& news);
  void SwapDue(Clock::time_point now);
  bool NextSwap(Clock::time_point& at) const;

  const FleetSetup setup_;
  EventObserver observer_;
  RequestLog requestLog_;

  mutable std::mutex mutex_;
  std::vector<Socket> sockets_;
  bool running_ = false;

  // The units' news, under its own lock: a unit's thread takes only this one,
  // so the fleet may stop a unit while holding mutex_.
  std::mutex newsMutex_;
  std::vector<UnitNews> news_;
  bool stopWatching_ = false;
  UniqueFd wake_;
  std::thread watcher_;
};

}  // namespace kestro
