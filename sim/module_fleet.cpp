/*
 * Runs a row of sockets, each holding at most one ModuleSimulator, and keeps one symbolic link per
 * socket in step with whether its unit is plugged in. Public calls and the watcher thread change
 * sockets_ only under mutex_. Unit threads only append UnitNews under newsMutex_ and poke the
 * eventfd, and Watch() drains that news into Hear() and then runs SwapDue(). Start() must come
 * before Plug, Unplug, Next or WithUnit, which fail in Find() while the fleet is not running.
 */
#include "sim/module_fleet.h"

#include <poll.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "sim/port_link.h"

namespace kestro {

std::string ModuleLinkName(unsigned module) {
  // Socket 3 gives kq417t-3.
  return kModuleLinkPrefix + std::to_string(module);
}

ModuleFleet::ModuleFleet(FleetSetup setup) : setup_(std::move(setup)) {}

ModuleFleet::~ModuleFleet() {
  // This also works on a fleet that was never started: with no watcher thread, nothing is written
  // to the eventfd.
  Stop();
}

void ModuleFleet::SetEventObserver(EventObserver observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  observer_ = std::move(observer);
}

void ModuleFleet::SetRequestLog(RequestLog log) {
  std::lock_guard<std::mutex> lock(mutex_);
  requestLog_ = std::move(log);
}

bool ModuleFleet::Start(std::string& error) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (running_) {
    error = "already serving";
    return false;
  }
  if (setup_.units.empty()) {
    error = "no modules to serve";
    return false;
  }
  if (!MakeFolders(setup_.folder, error)) return false;
  // Non-blocking, so Watch() can drain the counter until read fails; Post() and Stop() write to it
  // to end the watcher's poll.
  UniqueFd wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!wake.IsValid()) {
    error = std::string("eventfd: ") + std::strerror(errno);
    return false;
  }
  wake_ = std::move(wake);
  {
    std::lock_guard<std::mutex> newsLock(newsMutex_);
    // A restart begins with no stale news and lets Post() queue again.
    news_.clear();
    stopWatching_ = false;
  }
  sockets_.clear();
  sockets_.resize(setup_.units.size());
  // Socket i holds module i + 1, so Find() can index sockets_[module - 1].
  for (size_t i = 0; i < sockets_.size(); ++i)
    sockets_[i].module = static_cast<unsigned>(i + 1);
  // Running from here on, so that Find() takes the sockets.
  running_ = true;
  for (Socket& socket : sockets_) {
    std::unique_ptr<ModuleSimulator> unit = NewUnit(socket, error);
    // On the first failure every socket is emptied without events, including sockets already
    // announced as up; TakeOut() removes only links that were published.
    if (!unit || !PutIn(socket, std::move(unit), FleetEvent::Kind::kUp, error)) {
      for (Socket& started : sockets_)
        TakeOut(started, false);
      sockets_.clear();
      running_ = false;
      return false;
    }
  }
  // The watcher starts only once every socket is up.
  watcher_ = std::thread([this] { Watch(); });
  return true;
}

void ModuleFleet::Stop() {
  {
    std::lock_guard<std::mutex> newsLock(newsMutex_);
    stopWatching_ = true;
  }
  if (watcher_.joinable()) {
    const uint64_t one = 1;
    // The eventfd write ends the watcher's poll even when it waits with no time-out.
    [[maybe_unused]] const ssize_t written = ::write(wake_.Get(), &one, sizeof one);
    watcher_.join();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Units are destroyed with mutex_ held; their threads take only newsMutex_, in Post().
  for (Socket& socket : sockets_)
    TakeOut(socket, false);
  running_ = false;
}

unsigned ModuleFleet::Size() const {
  // Counts the sockets from the setup, so the count holds whether or not the fleet runs.
  return static_cast<unsigned>(setup_.units.size());
}

std::string ModuleFleet::LinkPath(unsigned module) const {
  return setup_.folder + "/" + ModuleLinkName(module);
}

std::string ModuleFleet::PortPath(unsigned module) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const Socket* socket = Find(module);
  return socket != nullptr && socket->plugged ? socket->port : std::string();
}

bool ModuleFleet::Plugged(unsigned module) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const Socket* socket = Find(module);
  return socket != nullptr && socket->plugged;
}

unsigned ModuleFleet::Units(unsigned module) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const Socket* socket = Find(module);
  return socket != nullptr ? socket->units : 0;
}

bool ModuleFleet::Unplug(unsigned module, std::string& error) {
  std::lock_guard<std::mutex> lock(mutex_);
  Socket* socket = Find(module, error);
  if (socket == nullptr) return false;
  // Tests the unit, not the link: a unit that vanished by itself can still be unplugged, and then
  // no event goes out, because TakeOut() announces only a plugged socket.
  if (!socket->unit) {
    error = ModuleLinkName(module) + " is not plugged in";
    return false;
  }
  TakeOut(*socket, true);
  return true;
}

bool ModuleFleet::Plug(unsigned module, std::string& error) {
  std::lock_guard<std::mutex> lock(mutex_);
  Socket* socket = Find(module, error);
  if (socket == nullptr) return false;
  // Tests the link, not the unit: a socket holding a vanished unit takes a new one, and PutIn()
  // drops the old one.
  if (socket->plugged) {
    error = ModuleLinkName(module) + " is plugged in already";
    return false;
  }
  std::unique_ptr<ModuleSimulator> unit = NewUnit(*socket, error);
  return unit && PutIn(*socket, std::move(unit), FleetEvent::Kind::kPlugged, error);
}

bool ModuleFleet::Next(unsigned module, std::string& error) {
  std::lock_guard<std::mutex> lock(mutex_);
  Socket* socket = Find(module, error);
  // Swap() also plugs an empty socket, since TakeOut() does nothing there.
  return socket != nullptr && Swap(*socket, error);
}

bool ModuleFleet::WithUnit(unsigned module, const std::function<void(ModuleSimulator&)>& use) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string error;
  Socket* socket = Find(module, error);
  if (socket == nullptr || !socket->unit) return false;
  // use runs with mutex_ held, so it must not call the fleet.
  use(*socket->unit);
  return true;
}

ModuleFleet::Socket* ModuleFleet::Find(unsigned module, std::string& error) {
  if (!running_) {
    error = "the modules are not being served";
    return nullptr;
  }
  // Module 0 and any number past the row fail here; with four sockets, 5 gives "there is no module
  // 5; they are 1 to 4".
  if (module < 1 || module > sockets_.size()) {
    error = "there is no module " + std::to_string(module) + "; they are 1 to " +
            std::to_string(sockets_.size());
    return nullptr;
  }
  return &sockets_[module - 1];
}

const ModuleFleet::Socket* ModuleFleet::Find(unsigned module) const {
  if (!running_ || module < 1 || module > sockets_.size()) return nullptr;
  return &sockets_[module - 1];
}

std::unique_ptr<ModuleSimulator> ModuleFleet::NewUnit(Socket& socket, std::string& error) {
  // Units are numbered from 1 in each socket; socket.units counts only the units PutIn() accepted.
  const unsigned unit = socket.units + 1;
  std::unique_ptr<ModuleSimulator> simulator = StartUnit(socket, unit, error);
  if (simulator && simulator->PortPath() == socket.lastPort) {
    // The system handed out the socket's last terminal again. While this one
    // holds it, a second unit gets another, so a watcher comparing link
    // targets sees every change of unit.
    std::unique_ptr<ModuleSimulator> other = StartUnit(socket, unit, error);
    // The assignment destroys the first unit and frees its terminal; if the second unit fails to
    // start, null goes back with its error.
    simulator = std::move(other);
  }
  return simulator;
}

std::unique_ptr<ModuleSimulator> ModuleFleet::StartUnit(const Socket& socket, unsigned unit,
                                                        std::string& error) {
  const unsigned module = socket.module;
  const UnitSetup& setup = setup_.units[module - 1];
  SimConfig config = setup.config;
  // With four sockets and a seed of 10, the third unit gets 10 + 2 x 4 = 18; the sum wraps in 32
  // bits.
  config.seed = static_cast<uint32_t>(config.seed + (unit - 1) * Size());
  auto simulator = std::make_unique<ModuleSimulator>(config);
  if (setup.busyCount > 0) {
    simulator->ScriptFaults(std::vector<FaultSet>(setup.busyCount, kFaultBusy));
  }
  if (requestLog_) {
    // The lambda keeps its own copy of the log along with the module number, so each request line
    // names its socket.
    RequestLog log = requestLog_;
    simulator->SetRequestObserver(
        [log, module](const ModuleSimulator::Bytes& request) { log(module, request); });
  }
  // News carries the unit number, so Hear() can ignore what an earlier unit of the socket said
  // after it was replaced.
  simulator->SetPortObserver([this, module, unit](const std::string& path) {
    Post({module, unit, false, path});
  });
  simulator->SetFlashObserver([this, module, unit] { Post({module, unit, true, {}}); });
  if (!simulator->Start()) {
    error = ModuleLinkName(module) + ": cannot open a pseudo-terminal: " + simulator->LastError();
    return nullptr;
  }
  return simulator;
}

void ModuleFleet::TakeOut(Socket& socket, bool announce) {
  socket.unit.reset();  // its terminal closes: an open port hangs up
  // A pending swap or departure belongs to the unit just dropped.
  socket.swapDue = false;
  socket.leaving = false;
  // An unplugged socket has no link to remove and nothing to announce.
  if (!socket.plugged) return;
  RemoveLink(LinkPath(socket.module));
  socket.plugged = false;
  socket.port.clear();
  if (announce) Emit({FleetEvent::Kind::kUnplugged, socket.module, {}, {}});
}

bool ModuleFleet::PutIn(Socket& socket, std::unique_ptr<ModuleSimulator> unit,
                        FleetEvent::Kind kind, std::string& error) {
  const std::string port = unit->PortPath();
  // The link is published before the socket changes; on failure the new unit is destroyed with
  // this call and the socket keeps what it had.
  if (!PublishLink(LinkPath(socket.module), port, error)) return false;
  socket.unit = std::move(unit);  // a vanished unit still in the socket goes
  ++socket.units;
  socket.plugged = true;
  socket.port = port;
  // lastPort is the terminal NewUnit() avoids handing to the next unit.
  socket.lastPort = port;
  socket.swapDue = false;
  socket.leaving = false;
  Emit({kind, socket.module, port, {}});
  return true;
}

bool ModuleFleet::Swap(Socket& socket, std::string& error) {
  // The new unit comes up before the old one goes, so it cannot take the old
  // one's terminal.
  std::unique_ptr<ModuleSimulator> unit = NewUnit(socket, error);
  // A unit that cannot start leaves the old one in place. A PutIn() that fails after TakeOut()
  // leaves the socket empty, with its unplug already announced.
  if (!unit) return false;
  TakeOut(socket, true);
  return PutIn(socket, std::move(unit), FleetEvent::Kind::kPlugged, error);
}

void ModuleFleet::Emit(const FleetEvent& event) {
  if (observer_) observer_(event);
}

void ModuleFleet::Watch() {
  for (;;) {
    int timeoutMs = -1;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      Clock::time_point at;
      if (NextSwap(at)) {
        // Rounded up so the poll never ends before the swap is due; an overdue swap gives 0.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(at - Clock::now());
        timeoutMs = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
      }
    }
    pollfd wake{wake_.Get(), POLLIN, 0};
    ::poll(&wake, 1, timeoutMs);
    uint64_t value;
    // The eventfd is non-blocking: the loop ends when the counter is zero and read fails.
    while (::read(wake_.Get(), &value, sizeof value) > 0) {
    }
    std::vector<UnitNews> news;
    {
      std::lock_guard<std::mutex> newsLock(newsMutex_);
      // Checked after every wake and before mutex_ is taken, so the thread ends as soon as Stop()
      // has written to the eventfd.
      if (stopWatching_) return;
      // The news is swapped out under newsMutex_ and heard under mutex_ alone, so this thread
      // never holds the two locks together.
      news.swap(news_);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    for (const UnitNews& item : news)
      Hear(item);
    SwapDue(Clock::now());
  }
}

void ModuleFleet::Post(UnitNews news) {
  std::lock_guard<std::mutex> newsLock(newsMutex_);
  if (stopWatching_) return;
  news_.push_back(std::move(news));
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(wake_.Get(), &one, sizeof one);
}

void ModuleFleet::Hear(const UnitNews& news) {
  Socket& socket = sockets_[news.module - 1];
  if (!socket.unit || news.unit != socket.units) return;  // a unit since taken out
  // Each flash restarts the swap timer, so the swap falls swapEveryMs after the latest flash; an
  // unplugged socket schedules none.
  if (news.flash) {
    if (setup_.swapEveryMs > 0 && socket.plugged) {
      socket.swapDue = true;
      socket.swapAt = Clock::now() + std::chrono::milliseconds(setup_.swapEveryMs);
    }
    return;
  }
  // Answers the VanishWhenRead() set up by SwapDue(): the unit left once its last bytes were read,
  // and a new unit replaces it.
  if (news.port.empty() && socket.leaving) {
    std::string error;
    if (!Swap(socket, error)) {
      TakeOut(socket, true);  // the vanished unit's link goes all the same
      Emit({FleetEvent::Kind::kTrouble,
            socket.module,
            {},
            ModuleLinkName(socket.module) + ": " + error});
    }
    return;
  }
  if (news.port.empty()) {
    // Vanished by itself: to a watcher, unplugged. The unit stays, as it may come back.
    if (!socket.plugged) return;
    RemoveLink(LinkPath(socket.module));
    socket.plugged = false;
    socket.port.clear();
    socket.swapDue = false;
    Emit({FleetEvent::Kind::kUnplugged, socket.module, {}, {}});
    return;
  }
  // A port report for a socket already plugged changes nothing. Otherwise the same unit has come
  // back, and it is linked again with its memory.
  if (socket.plugged) return;
  std::string error;
  if (!PublishLink(LinkPath(socket.module), news.port, error)) {
    Emit({FleetEvent::Kind::kTrouble, socket.module, {}, error});
    return;
  }
  socket.plugged = true;
  socket.port = news.port;
  socket.lastPort = news.port;
  Emit({FleetEvent::Kind::kPlugged, socket.module, news.port, {}});
}

void ModuleFleet::SwapDue(Clock::time_point now) {
  for (Socket& socket : sockets_) {
    // Only sockets whose swap has fallen due by now are handled; the rest wait for a later pass.
    if (!socket.swapDue || socket.swapAt > now) continue;
    socket.swapDue = false;
    // The unit leaves once the far end has read what it sent; Hear() then
    // swaps it. A hang-up now would throw the unread bytes away.
    if (socket.unit && socket.plugged && !socket.unit->Vanished()) {
      socket.leaving = true;
      socket.unit->VanishWhenRead();
      continue;
    }
    // A socket whose unit is missing, unplugged or already vanished is swapped at once.
    std::string error;
    if (!Swap(socket, error)) {
      Emit({FleetEvent::Kind::kTrouble,
            socket.module,
            {},
            ModuleLinkName(socket.module) + ": " + error});
    }
  }
}

// Gives the earliest swapAt among the due sockets; false when none is due, and Watch() then polls
// with no time-out.
bool ModuleFleet::NextSwap(Clock::time_point& at) const {
  bool due = false;
  for (const Socket& socket : sockets_) {
    if (!socket.swapDue) continue;
    at = due ? std::min(at, socket.swapAt) : socket.swapAt;
    due = true;
  }
  return due;
}

}  // namespace kestro
