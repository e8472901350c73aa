// kestro-station-soak: `kestro-cli station --watch` run as a process over K
// sockets of simulated modules, for N units. Each unit is a fresh module with
// faults drawn from the seed; once the station has logged a unit, the next one
// is swapped into its socket (unplugged and plugged, or its link replaced in
// one rename). For every unit:
//
//   - exactly one log line, for its socket, after it was plugged in; a unit
//     left plugged in is not programmed again;
//   - a success only when the module holds exactly the image, served exactly
//     one flash, and the line names the file's checksum;
//   - a failure names its stage and its cause;
//   - it is logged within a bound (no hang);
//   - once logged, the station holds no descriptor of its port.
//
// At the end one more unit goes into each socket, and Ctrl-C stops the station
// while they are in the probe, the transfer or the flash: each must be logged
// as cancelled, the exit status must be 130, and the summary and the events on
// the station's output must agree with the log.
//
//   kestro-station-soak [--count N] [--seed S] [--sockets K] [--unit-limit SECONDS]
//                       [--flash-timeout SECONDS] [--faults KIND,...] [--trace FILE]
//                       [--keep] [--verbose]
//
// --faults draws only the kinds named (to chase one fault); --trace has the
// station append its line trace to FILE.
//
// Prints the count of each outcome and the units per minute; exits 1, with a
// line per violation, when anything broke a rule.
#include <dirent.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "firmware/decrypt_library.h"
#include "firmware/flx_loader.h"
#include "firmware/memory_map.h"
#include "protocol/protocol.h"
#include "sim/module_simulator.h"

namespace kestro {
namespace {

struct Options {
  int count = 300;
  uint32_t seed = 1;
  int sockets = 8;
  int unitLimitS = 120;    // a unit not logged by then has hung
  int flashTimeoutS = 15;  // the station gives up on a flash report after this
  bool keep = false;       // keep the folder with the log and the links
  bool verbose = false;
  std::set<std::string> faults;  // the kinds drawn; empty: all
  QString trace;                 // the station's line trace goes here
  QString cli = QStringLiteral(KESTRO_CLI_PATH);
  QString file = QStringLiteral(KESTRO_EXAMPLES_DIR "/sample.flx");
  std::string library = KESTRO_RK640ENC_PATH;
};

// How long Ctrl-C may take to end the station, and how long the last units
// may take to get under way.
constexpr qint64 kStopLimitMs = 60000;
constexpr qint64 kTailStartLimitMs = 60000;
// The last units are caught by Ctrl-C in turn in the probe (a silent module),
// in the transfer (a slow line: it takes half a minute or more) and in the
// flash (one that takes a minute).
// A silent module's probe ends by itself within seconds, so the last units
// for the probe go in only once the others are under way.
enum class TailStage { kProbe, kTransfer, kFlash };
TailStage TailStageOf(int socket) {
  return static_cast<TailStage>(socket % 3);
}
constexpr unsigned kTailBaud = 19200;
constexpr unsigned kTailFlashMs = 60000;
// A last unit in the transfer counts as under way once the module has had
// this many requests.
constexpr unsigned kTailUnderWayRequests = 10;
constexpr int kTickMs = 10;
// The module counts a flash once the station has read its report; the count
// may follow the station's log line by a little (at most a second, unless the
// machine stalls).
constexpr qint64 kFlashCountLimitMs = 10000;

// Roughly the requests of a whole job on the sample image: the probe, the
// connect, a write and a read-back of every block, the disconnect. A planned
// vanish is drawn below it, so that it falls inside the transfer.
constexpr int kJobRequests = 1000;

enum class Fault {
  kClean,
  kBusy,
  kCorrupt,
  kDrop,
  kTrickle,
  kLate,
  kNoise,
  kMixed,
  kVanish,         // unplugged after a number of requests: in the probe or the transfer
  kVanishInFlash,  // unplugged while the module flashes
  kPulled,         // taken out of its socket (link and module gone) during the job
  kSilent,
};

struct FaultWeight {
  Fault fault;
  const char* name;
  int weight;
};

const FaultWeight kFaults[] = {
    {Fault::kClean, "clean", 30},    {Fault::kBusy, "busy", 8},
    {Fault::kCorrupt, "corrupt", 8}, {Fault::kDrop, "drop", 5},
    {Fault::kTrickle, "trickle", 6}, {Fault::kLate, "late", 6},
    {Fault::kNoise, "noise", 8},     {Fault::kMixed, "mixed", 7},
    {Fault::kVanish, "vanish", 8},   {Fault::kVanishInFlash, "vanish-in-flash", 7},
    {Fault::kSilent, "silent", 5},   {Fault::kPulled, "pulled", 5},
};

const char* FaultName(Fault fault) {
  for (const FaultWeight& f : kFaults) {
    if (f.fault == fault) return f.name;
  }
  return "?";
}

using Clock = std::chrono::steady_clock;

struct Unit {
  int number = 0;  // in the order plugged in, from 1
  int socket = 0;
  Fault fault = Fault::kClean;
  bool tail = false;  // one of the last units, under way at Ctrl-C
  TailStage tailStage = TailStage::kTransfer;
  std::string detail;  // the drawn values, for a violation's line
  std::string ptyPath;
  qint64 pluggedAtMs = 0;
  qint64 loggedAtMs = -1;
  bool overdue = false;
  qint64 vanishDelayMs = -1;  // kVanishInFlash: after the start-flash request
  bool vanishedInFlash = false;
  unsigned pullAfter = 0;  // kPulled: once the module has had this many requests
  bool pulled = false;
  bool heldImage = false;  // when logged
  // Logged as passed before the module counted its flash: judged when it does.
  bool flashCheckPending = false;
  qint64 flashCheckUntilMs = 0;
  int lines = 0;
  QJsonObject line;
  // Written by the module's thread.
  std::atomic<unsigned> requests{0};
  std::atomic<qint64> flashRequestedAtMs{-1};
  // Last: stopped before the fields its observer writes go away.
  std::unique_ptr<ModuleSimulator> sim;
};

struct Socket {
  enum class Phase {
    kRunning,   // its unit is not logged yet
    kHolding,   // logged, still plugged in, until dueMs
    kEmpty,     // no link, until dueMs
    kDangling,  // the link points at a vanished module, until dueMs
    kIdle,      // logged and left plugged in: nothing more to plug
    kDead,      // its unit hung; nothing more goes in
  };
  int index = 0;
  QString label;
  Unit* unit = nullptr;  // the module plugged in now, or the last one
  Phase phase = Phase::kIdle;
  qint64 dueMs = 0;
  int lastStationUnit = 0;
  std::vector<Unit*> history;
};

// "kestro-cli" events on standard output: "kq417t-3: PASS Done! ...".
struct EventCounts {
  int started = 0;
  std::vector<std::string> verdicts;  // PASS, FAIL or CANCELLED, in order
};

class StationSoak {
 public:
  StationSoak(const Options& options, QCoreApplication& app)
      : options_(options), app_(app), random_(options.seed), hand_(options.seed ^ 0x5A5A5A5Au) {}

  bool Init();
  void Tick();
  int Finish();

 private:
  qint64 NowMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_).count();
  }
  int Between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  // How a person handles the sockets, drawn apart from the units, so that
  // unit N meets the same faults with the same seed whatever the timing.
  int HandBetween(int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(hand_);
  }
  double Rate(double low, double high) {
    return std::uniform_real_distribution<double>(low, high)(random_);
  }
  bool Chance(double p) { return Rate(0, 1) < p; }
  bool Drawn(const FaultWeight& f) const {
    return options_.faults.empty() || options_.faults.count(f.name) > 0;
  }

  QString SocketPath(const Socket& s) const { return dir_.path() + QLatin1Char('/') + s.label; }
  void Violation(const std::string& text);
  void Violation(const Unit& unit, const std::string& text);

  std::unique_ptr<Unit> DrawUnit(int socket, bool tail);
  bool StartUnit(Unit& unit, const SimConfig& config, bool silent);
  // Puts `unit` into `s`: its link renamed into place, so the station sees it whole.
  bool LinkIn(Socket& s, Unit* unit);
  void PlugNext(Socket& s);
  void Swap(Socket& s);
  void Retire(Unit* unit);
  bool WantsUnit() const;

  void ReadOutput();
  void ReadLog();
  void TakeLine(const QByteArray& text);
  void CheckLine(Socket& s, Unit& unit, const QJsonObject& line);
  void CheckPortClosed(const Unit& unit);
  // False while a passed unit's flash is still to be counted.
  bool FlashJudged(Unit& unit, qint64 now);
  void CheckVanishInFlash(qint64 now);
  void CheckPulled();
  void CheckOverdue(qint64 now);
  void BeginTail();
  void CheckTail(qint64 now);
  void StopStation();

  const Options options_;
  QCoreApplication& app_;
  std::mt19937 random_;
  std::mt19937 hand_;
  Clock::time_point start_ = Clock::now();
  QTemporaryDir home_;
  QTemporaryDir dir_;
  QString logPath_;
  FirmwareImage image_;
  std::string checksum_;
  QProcess station_;
  qint64 pid_ = 0;

  std::vector<Socket> sockets_;
  std::vector<std::unique_ptr<Unit>> units_;
  int plugged_ = 0;  // of the N units, tail units not counted
  bool tailPhase_ = false;
  qint64 tailBeganMs_ = 0;
  bool tailProbesGo_ = false;  // the last units for the probe may go in
  bool stopping_ = false;
  qint64 stopSentMs_ = 0;
  bool finished_ = false;
  qint64 lastNormalLineMs_ = 0;

  QFile log_;
  QByteArray logPending_;
  QByteArray outPending_;
  QByteArray err_;
  std::vector<std::string> outLines_;
  std::set<qint64> stationUnits_;

  std::vector<std::string> violations_;
  int portChecks_ = 0;
  int portChecksSkipped_ = 0;
  qint64 longestUnitMs_ = 0;
};

void StationSoak::Violation(const std::string& text) {
  violations_.push_back(text);
  std::fprintf(stderr, "VIOLATION: %s\n", text.c_str());
  std::fflush(stderr);
}

void StationSoak::Violation(const Unit& unit, const std::string& text) {
  Violation("unit " + std::to_string(unit.number) + " (socket kq417t-" +
            std::to_string(unit.socket) + ", " + FaultName(unit.fault) +
            (unit.detail.empty() ? "" : " " + unit.detail) + (unit.tail ? ", last" : "") +
            "): " + text);
}

bool StationSoak::Init() {
  if (!home_.isValid() || !dir_.isValid()) {
    std::fprintf(stderr, "kestro-station-soak: cannot make a temporary folder\n");
    return false;
  }
  if (options_.keep) {
    home_.setAutoRemove(false);
    dir_.setAutoRemove(false);
  }
  DecryptLibrary library{{options_.library}};
  const FlxLoadResult loaded = LoadFlxFile(options_.file.toStdString(), image_, library);
  if (!loaded.loaded) {
    std::fprintf(stderr, "kestro-station-soak: %s: %s %s\n", options_.file.toLocal8Bit().data(),
                 loaded.fileText.c_str(), loaded.checksumText.c_str());
    return false;
  }
  checksum_ = FormatImageChecksum(ComputeImageChecksum(image_));
  logPath_ = home_.path() + QStringLiteral("/units.log");

  for (int k = 1; k <= options_.sockets; ++k) {
    Socket s;
    s.index = k;
    s.label = QStringLiteral("kq417t-%1").arg(k);
    sockets_.push_back(s);
  }
  // The station starts with every socket filled; more come as units end.
  for (Socket& s : sockets_) {
    if (WantsUnit()) PlugNext(s);
  }

  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("HOME"), home_.path());
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), home_.path() + QStringLiteral("/.config"));
  env.remove(QStringLiteral("KESTRO_PORT"));
  env.remove(QStringLiteral("KESTRO_TRACE"));
  if (!options_.trace.isEmpty()) env.insert(QStringLiteral("KESTRO_TRACE"), options_.trace);
  station_.setProcessEnvironment(env);
  // A soak that dies (a crash, CTest's time-out) takes the station with it.
  station_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
  QObject::connect(&station_, &QProcess::readyReadStandardOutput, [this] { ReadOutput(); });
  QObject::connect(&station_, &QProcess::readyReadStandardError,
                   [this] { err_ += station_.readAllStandardError(); });
  QObject::connect(&station_, &QProcess::finished, [this] {
    finished_ = true;
    app_.quit();
  });
  const QStringList args{QStringLiteral("station"),
                         options_.file,
                         QStringLiteral("--watch"),
                         QStringLiteral("--ports-dir"),
                         dir_.path(),
                         QStringLiteral("--log"),
                         logPath_,
                         QStringLiteral("--baud"),
                         QStringLiteral("115200"),
                         QStringLiteral("--flash-timeout"),
                         QString::number(options_.flashTimeoutS)};
  station_.start(options_.cli, args);
  if (!station_.waitForStarted(30000)) {
    std::fprintf(stderr, "kestro-station-soak: cannot start %s: %s\n",
                 options_.cli.toLocal8Bit().data(), station_.errorString().toLocal8Bit().data());
    return false;
  }
  pid_ = station_.processId();
  log_.setFileName(logPath_);
  return true;
}

std::unique_ptr<Unit> StationSoak::DrawUnit(int socket, bool tail) {
  auto unit = std::make_unique<Unit>();
  unit->socket = socket;
  unit->tail = tail;
  SimConfig c;
  c.seed = static_cast<uint32_t>(random_());
  if (tail) {
    unit->tailStage = TailStageOf(socket);
    switch (unit->tailStage) {
      case TailStage::kProbe:
        unit->detail = "silent, for Ctrl-C in the probe";
        break;
      case TailStage::kTransfer:
        c.baud = kTailBaud;
        unit->detail = std::to_string(kTailBaud) + " baud, for Ctrl-C in the transfer";
        break;
      case TailStage::kFlash:
        c.flashDelayMs = kTailFlashMs;
        unit->detail = "a long flash, for Ctrl-C in the flash";
        break;
    }
    if (!StartUnit(*unit, c, unit->tailStage == TailStage::kProbe)) return nullptr;
    return unit;
  }
  int total = 0;
  for (const FaultWeight& f : kFaults)
    total += Drawn(f) ? f.weight : 0;
  int pick = Between(0, total - 1);
  for (const FaultWeight& f : kFaults) {
    if (!Drawn(f)) continue;
    if (pick < f.weight) {
      unit->fault = f.fault;
      break;
    }
    pick -= f.weight;
  }
  // Now and then a line paced at a real rate, and a flash that takes a while.
  if (Chance(0.15)) c.baud = Chance(0.5) ? 115200 : 230400;
  c.flashDelayMs = static_cast<unsigned>(Between(0, 1500));
  char detail[160] = "";
  switch (unit->fault) {
    case Fault::kClean:
    case Fault::kSilent:
      break;
    case Fault::kBusy:
      c.faultRates.busy = Rate(0.005, 0.03);
      std::snprintf(detail, sizeof detail, "busy=%.3f", c.faultRates.busy);
      break;
    case Fault::kCorrupt:
      c.faultRates.corrupt = Rate(0.003, 0.02);
      std::snprintf(detail, sizeof detail, "corrupt=%.3f", c.faultRates.corrupt);
      break;
    case Fault::kDrop:
      // Each costs a whole reply time-out.
      c.faultRates.drop = Rate(0.001, 0.003);
      std::snprintf(detail, sizeof detail, "drop=%.4f", c.faultRates.drop);
      break;
    case Fault::kTrickle:
      c.faultRates.trickle = Rate(0.005, 0.02);
      c.trickleGapMs = static_cast<unsigned>(Between(1, 15));
      std::snprintf(detail, sizeof detail, "trickle=%.3f gap=%u ms", c.faultRates.trickle,
                    c.trickleGapMs);
      break;
    case Fault::kLate:
      // Mostly within the reply's time-out; now and then past it, so that the
      // late reply comes while the request is sent again.
      if (Chance(0.25)) {
        c.faultRates.late = Rate(0.001, 0.003);
        c.lateReplyMs = static_cast<unsigned>(Between(2600, 3500));
      } else {
        c.faultRates.late = Rate(0.005, 0.02);
        c.lateReplyMs = static_cast<unsigned>(Between(20, 1500));
      }
      std::snprintf(detail, sizeof detail, "late=%.3f after %u ms", c.faultRates.late,
                    c.lateReplyMs);
      break;
    case Fault::kNoise:
      c.faultRates.noise = Rate(0.01, 0.05);
      std::snprintf(detail, sizeof detail, "noise=%.3f", c.faultRates.noise);
      break;
    case Fault::kMixed:
      c.faultRates.busy = 0.01;
      c.faultRates.corrupt = 0.01;
      c.faultRates.noise = 0.02;
      c.faultRates.trickle = 0.005;
      c.trickleGapMs = 5;
      c.faultRates.late = 0.005;
      c.lateReplyMs = 300;
      std::snprintf(detail, sizeof detail, "busy, corrupt, noise, trickle, late");
      break;
    case Fault::kVanish:
      c.vanishAfter = static_cast<unsigned>(Between(1, kJobRequests - 50));
      std::snprintf(detail, sizeof detail, "after %u requests", c.vanishAfter);
      break;
    case Fault::kPulled:
      unit->pullAfter = static_cast<unsigned>(Between(1, kJobRequests));
      std::snprintf(detail, sizeof detail, "after %u requests", unit->pullAfter);
      break;
    case Fault::kVanishInFlash:
      c.flashDelayMs = static_cast<unsigned>(Between(2000, 3000));
      unit->vanishDelayMs = Between(0, static_cast<int>(c.flashDelayMs) - 1000);
      std::snprintf(detail, sizeof detail, "%lld ms into a %u ms flash",
                    static_cast<long long>(unit->vanishDelayMs), c.flashDelayMs);
      break;
  }
  unit->detail = detail;
  if (c.baud != 0)
    unit->detail += (unit->detail.empty() ? "" : " ") + std::to_string(c.baud) + " baud";
  if (!StartUnit(*unit, c, unit->fault == Fault::kSilent)) return nullptr;
  return unit;
}

bool StationSoak::StartUnit(Unit& unit, const SimConfig& config, bool silent) {
  unit.sim = std::make_unique<ModuleSimulator>(config);
  Unit* u = &unit;
  const Clock::time_point start = start_;
  unit.sim->SetRequestObserver([u, start](const ModuleSimulator::Bytes& request) {
    u->requests.fetch_add(1);
    if (request.size() >= CMD_START_FLASH.size &&
        std::equal(CMD_START_FLASH.bytes, CMD_START_FLASH.bytes + CMD_START_FLASH.size,
                   request.begin())) {
      const qint64 now =
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
      qint64 none = -1;
      u->flashRequestedAtMs.compare_exchange_strong(none, now);
    }
  });
  if (!unit.sim->Start()) {
    Violation("the simulator did not start: " + unit.sim->LastError());
    return false;
  }
  if (silent) unit.sim->SetSilent(true);
  unit.ptyPath = unit.sim->PortPath();
  return true;
}

bool StationSoak::LinkIn(Socket& s, Unit* unit) {
  // A hidden name while the link is made: the station looks at visible names only.
  const QString temp = dir_.path() + QStringLiteral("/.") + s.label + QStringLiteral(".new");
  QFile::remove(temp);
  if (!QFile::link(QString::fromStdString(unit->ptyPath), temp) ||
      ::rename(QFile::encodeName(temp).constData(), QFile::encodeName(SocketPath(s)).constData()) !=
          0) {
    Violation("cannot link " + SocketPath(s).toStdString() + ": " + std::strerror(errno));
    return false;
  }
  unit->pluggedAtMs = NowMs();
  s.unit = unit;
  s.history.push_back(unit);
  s.phase = Socket::Phase::kRunning;
  if (options_.verbose) {
    std::printf("%8.1f s  plug    unit %4d into %s (%s%s%s) on %s\n",
                static_cast<double>(unit->pluggedAtMs) / 1000.0, unit->number,
                s.label.toLocal8Bit().constData(), unit->tail ? "last" : FaultName(unit->fault),
                unit->detail.empty() ? "" : " ", unit->detail.c_str(), unit->ptyPath.c_str());
    std::fflush(stdout);
  }
  return true;
}

bool StationSoak::WantsUnit() const {
  return plugged_ < options_.count;
}

void StationSoak::PlugNext(Socket& s) {
  const bool tail = !WantsUnit();
  std::unique_ptr<Unit> unit = DrawUnit(s.index, tail);
  if (!unit) {
    s.phase = Socket::Phase::kDead;
    return;
  }
  if (!tail) ++plugged_;
  unit->number = static_cast<int>(units_.size()) + 1;
  Unit* raw = unit.get();
  units_.push_back(std::move(unit));
  if (!LinkIn(s, raw)) s.phase = Socket::Phase::kDead;
}

// The module in `s` has been logged: take it out and put the next one in, in
// one of the ways a person or a port watcher may see it happen.
void StationSoak::Swap(Socket& s) {
  Unit* old = s.unit;
  switch (s.phase) {
    case Socket::Phase::kHolding: {
      if (old == nullptr) {
        PlugNext(s);  // a socket that has had no module yet
        break;
      }
      const int mode = HandBetween(0, 99);
      if (options_.verbose) {
        static const char* const kHow[] = {"out, next in", "out, socket left empty",
                                           "link replaced by the next",
                                           "module gone, link dangles"};
        std::printf("%8.1f s  unplug  unit %4d from %s: %s\n",
                    static_cast<double>(NowMs()) / 1000.0, old->number,
                    s.label.toLocal8Bit().constData(),
                    kHow[mode < 40   ? 0
                         : mode < 60 ? 1
                         : mode < 85 ? 2
                                     : 3]);
      }
      if (mode < 40) {
        // Out, then the next one in.
        QFile::remove(SocketPath(s));
        old->sim->Vanish();
        Retire(old);
        PlugNext(s);
      } else if (mode < 60) {
        // Out; the socket stays empty a while.
        QFile::remove(SocketPath(s));
        old->sim->Vanish();
        Retire(old);
        s.phase = Socket::Phase::kEmpty;
        s.dueMs = NowMs() + HandBetween(20, 300);
      } else if (mode < 85) {
        // The link replaced at once by one to the next module.
        PlugNext(s);
        old->sim->Vanish();
        Retire(old);
      } else {
        // The module goes first; its link dangles a while.
        old->sim->Vanish();
        Retire(old);
        s.phase = Socket::Phase::kDangling;
        s.dueMs = NowMs() + HandBetween(20, 300);
      }
      break;
    }
    case Socket::Phase::kEmpty:
    case Socket::Phase::kDangling:
      PlugNext(s);
      break;
    default:
      break;
  }
}

// The module is out for good: its terminal and thread go; what was learnt stays.
void StationSoak::Retire(Unit* unit) {
  FlashJudged(*unit, kFlashCountLimitMs + NowMs());
  if (unit->sim && unit->sim->FlashesServed() > 1) {
    Violation(*unit,
              "the module served " + std::to_string(unit->sim->FlashesServed()) + " flashes");
  }
  if (unit->sim) unit->sim->Stop();
  unit->sim.reset();
}

void StationSoak::ReadOutput() {
  outPending_ += station_.readAllStandardOutput();
  qsizetype end = 0;
  while ((end = outPending_.indexOf('\n')) >= 0) {
    const std::string line = outPending_.left(end).toStdString();
    outPending_.remove(0, end + 1);
    outLines_.push_back(line);
    if (options_.verbose)
      std::printf("%8.1f s  | %s\n", static_cast<double>(NowMs()) / 1000.0, line.c_str());
  }
}

void StationSoak::ReadLog() {
  if (!log_.isOpen()) {
    if (!QFile::exists(logPath_)) return;
    if (!log_.open(QIODevice::ReadOnly)) return;
  }
  logPending_ += log_.readAll();
  qsizetype end = 0;
  while ((end = logPending_.indexOf('\n')) >= 0) {
    const QByteArray text = logPending_.left(end);
    logPending_.remove(0, end + 1);
    TakeLine(text);
  }
}

void StationSoak::TakeLine(const QByteArray& text) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) {
    Violation("a log line that is no JSON object: " + text.left(200).toStdString());
    return;
  }
  const QJsonObject line = doc.object();
  const QJsonObject station = line[QStringLiteral("station")].toObject();
  const QString label = station[QStringLiteral("socket")].toString();
  auto s = std::find_if(sockets_.begin(), sockets_.end(),
                        [&](const Socket& socket) { return socket.label == label; });
  if (s == sockets_.end()) {
    Violation("a log line for no socket of ours: \"" + label.toStdString() +
              "\": " + text.left(200).toStdString());
    return;
  }
  Unit* unit = s->unit;
  if (unit == nullptr) {
    Violation("a log line for " + label.toStdString() + " before any module was plugged in");
    return;
  }
  if (unit->lines > 0) {
    // The module there now has been logged already: the station programmed it again.
    ++unit->lines;
    const QJsonObject failure = line[QStringLiteral("failure")].toObject();
    Violation(*unit, "LOGGED AGAIN: line " + std::to_string(unit->lines) +
                         " for the module, station unit " +
                         std::to_string(station[QStringLiteral("unit")].toInteger()) + ", " +
                         line[QStringLiteral("status")].toString().toStdString() + ": " +
                         failure[QStringLiteral("cause")].toString().toStdString());
    return;
  }
  unit->lines = 1;
  unit->line = line;
  unit->loggedAtMs = NowMs();
  if (!unit->tail) lastNormalLineMs_ = unit->loggedAtMs;
  longestUnitMs_ = std::max(longestUnitMs_, unit->loggedAtMs - unit->pluggedAtMs);
  CheckLine(*s, *unit, line);
  if (options_.verbose) {
    std::printf("%8.1f s  logged  unit %4d in %s after %.1f s, %u requests: %s %s\n",
                static_cast<double>(unit->loggedAtMs) / 1000.0, unit->number,
                label.toLocal8Bit().constData(),
                static_cast<double>(unit->loggedAtMs - unit->pluggedAtMs) / 1000.0,
                unit->requests.load(), line[QStringLiteral("succeeded")].toBool() ? "PASS" : "FAIL",
                line[QStringLiteral("status")].toString().toLocal8Bit().constData());
    std::fflush(stdout);
  }
  if (s->phase == Socket::Phase::kRunning) {
    // Sometimes the module stays in a while: it must not be programmed again.
    s->phase = Socket::Phase::kHolding;
    s->dueMs = NowMs() + (HandBetween(0, 9) < 3 ? HandBetween(100, 1500) : HandBetween(0, 50));
  }
}

// Whether `held` is `want` over want's length and erased beyond; an absent
// region must have stayed erased.
bool HoldsExactly(const std::vector<uint8_t>& held, const std::vector<uint8_t>& want) {
  if (held.size() < want.size()) return false;
  if (!std::equal(want.begin(), want.end(), held.begin())) return false;
  return std::all_of(held.begin() + static_cast<std::ptrdiff_t>(want.size()), held.end(),
                     [](uint8_t b) { return b == kErasedByte; });
}

void StationSoak::CheckLine(Socket& s, Unit& unit, const QJsonObject& line) {
  const QJsonObject station = line[QStringLiteral("station")].toObject();
  const qint64 stationUnit = station[QStringLiteral("unit")].toInteger(-1);
  if (stationUnit <= 0) {
    Violation(unit, "the line has no station unit number");
  } else if (!stationUnits_.insert(stationUnit).second) {
    Violation(unit,
              "the station's unit number " + std::to_string(stationUnit) + " is logged twice");
  } else if (stationUnit <= s.lastStationUnit) {
    Violation(unit, "the station's unit number " + std::to_string(stationUnit) +
                        " is not after the socket's last one, " +
                        std::to_string(s.lastStationUnit));
  }
  s.lastStationUnit = static_cast<int>(std::max<qint64>(stationUnit, s.lastStationUnit));
  if (line[QStringLiteral("schema")].toString() != QStringLiteral("kestro.result")) {
    Violation(unit, "the line's schema is not kestro.result");
  }
  if (line[QStringLiteral("port")][QStringLiteral("path")].toString() != SocketPath(s)) {
    Violation(unit,
              "the line's port is " +
                  line[QStringLiteral("port")][QStringLiteral("path")].toString().toStdString());
  }
  const std::string status = line[QStringLiteral("status")].toString().toStdString();
  const unsigned flashes = unit.sim->FlashesServed();
  unit.heldImage =
      HoldsExactly(unit.sim->Pm(), image_.pm) && HoldsExactly(unit.sim->Id(), image_.id) &&
      HoldsExactly(unit.sim->Ee(), image_.ee) && HoldsExactly(unit.sim->Cl(), image_.cl);

  if (line[QStringLiteral("succeeded")].toBool()) {
    const std::string done = "Done! (CS=" + checksum_ + ")";
    if (status != done) Violation(unit, "a success with the status \"" + status + "\"");
    const QString flashChecksum =
        line[QStringLiteral("flash")][QStringLiteral("checksum")].toString();
    if (flashChecksum.toStdString() != checksum_) {
      Violation(unit, "a success whose flash checksum is \"" + flashChecksum.toStdString() +
                          "\", not the file's " + checksum_);
    }
    if (line[QStringLiteral("file")][QStringLiteral("checksum")].toString().toStdString() !=
        checksum_) {
      Violation(unit, "a success whose file checksum is not the file's");
    }
    if (!line[QStringLiteral("failure")].isNull()) Violation(unit, "a success with a failure");
    if (flashes == 0) {
      unit.flashCheckPending = true;
      unit.flashCheckUntilMs = NowMs() + kFlashCountLimitMs;
    }
    if (!unit.heldImage) {
      Violation(unit, "FALSE SUCCESS: logged as passed, but the module does not hold the image");
    }
    if (unit.fault == Fault::kSilent) Violation(unit, "a silent module logged as passed");
  } else {
    const QJsonObject failure = line[QStringLiteral("failure")].toObject();
    const std::string stage = failure[QStringLiteral("stage")].toString().toStdString();
    const std::string cause = failure[QStringLiteral("cause")].toString().toStdString();
    if (stage.empty() || cause.empty()) {
      Violation(unit, "a failure without its stage or cause: status \"" + status + "\", stage \"" +
                          stage + "\", cause \"" + cause + "\"");
    }
    if (unit.fault == Fault::kClean && !unit.tail) {
      Violation(unit, "a module without faults failed: " + stage + ": " + cause);
    }
    if (unit.fault == Fault::kSilent && stage != "identify") {
      Violation(unit, "a silent module failed in the stage \"" + stage + "\", not identify");
    }
  }
  CheckPortClosed(unit);
}

bool StationSoak::FlashJudged(Unit& unit, qint64 now) {
  if (!unit.flashCheckPending) return true;
  if (unit.sim && unit.sim->FlashesServed() == 0 && now < unit.flashCheckUntilMs) return false;
  unit.flashCheckPending = false;
  const unsigned flashes = unit.sim ? unit.sim->FlashesServed() : 0;
  if (flashes != 1) {
    Violation(unit, "FALSE SUCCESS: logged as passed, but the module served " +
                        std::to_string(flashes) + " flashes");
  }
  return true;
}

// Once a unit is logged, its port is closed. A pseudo-terminal's number is
// used again once its module is gone, so a unit whose module vanished cannot
// be told from another unit now running on the same number: then it is not
// checked.
void StationSoak::CheckPortClosed(const Unit& unit) {
  for (const auto& other : units_) {
    if (other.get() != &unit && other->lines == 0 && other->ptyPath == unit.ptyPath && other->sim) {
      ++portChecksSkipped_;
      return;
    }
  }
  ++portChecks_;
  const std::string fdDir = "/proc/" + std::to_string(pid_) + "/fd";
  DIR* dir = opendir(fdDir.c_str());
  if (dir == nullptr && errno == ENOENT && stopping_) {
    // The station has ended: it holds nothing open any more.
    --portChecks_;
    return;
  }
  if (dir == nullptr) {
    Violation(unit, "cannot list " + fdDir + ": " + std::strerror(errno));
    return;
  }
  const std::string deleted = unit.ptyPath + " (deleted)";
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const std::string fd = fdDir + "/" + entry->d_name;
    char target[512];
    const ssize_t n = readlink(fd.c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = '\0';
    if (unit.ptyPath == target || deleted == target) {
      Violation(unit, std::string("PORT LEFT OPEN: the station's descriptor ") + entry->d_name +
                          " is " + target + " after the unit was logged");
    }
  }
  closedir(dir);
}

void StationSoak::CheckVanishInFlash(qint64 now) {
  for (Socket& s : sockets_) {
    Unit* u = s.unit;
    if (u == nullptr || u->fault != Fault::kVanishInFlash || u->vanishedInFlash || u->lines > 0 ||
        !u->sim) {
      continue;
    }
    const qint64 at = u->flashRequestedAtMs.load();
    if (at >= 0 && now >= at + u->vanishDelayMs) {
      u->sim->Vanish();
      u->vanishedInFlash = true;
      if (options_.verbose) {
        std::printf("%8.1f s  vanish  unit %4d in %s, %lld ms after its flash began\n",
                    static_cast<double>(now) / 1000.0, u->number, s.label.toLocal8Bit().constData(),
                    static_cast<long long>(now - at));
      }
    }
  }
}

// A person takes a module out while it is being programmed: its link goes,
// and so does its port.
void StationSoak::CheckPulled() {
  for (Socket& s : sockets_) {
    Unit* u = s.unit;
    if (u == nullptr || u->fault != Fault::kPulled || u->pulled || u->lines > 0 || !u->sim ||
        u->requests.load() < u->pullAfter) {
      continue;
    }
    QFile::remove(SocketPath(s));
    u->sim->Vanish();
    u->pulled = true;
    if (options_.verbose) {
      std::printf("%8.1f s  pull    unit %4d out of %s after %u requests\n",
                  static_cast<double>(NowMs()) / 1000.0, u->number,
                  s.label.toLocal8Bit().constData(), u->requests.load());
    }
  }
}

void StationSoak::CheckOverdue(qint64 now) {
  const qint64 limit = static_cast<qint64>(options_.unitLimitS) * 1000;
  for (Socket& s : sockets_) {
    Unit* u = s.unit;
    if (u == nullptr || u->lines > 0 || u->overdue || s.phase != Socket::Phase::kRunning) continue;
    if (now - u->pluggedAtMs > limit) {
      u->overdue = true;
      s.phase = Socket::Phase::kDead;
      Violation(*u, "HANG: not logged " + std::to_string(options_.unitLimitS) +
                        " s after it was plugged in (" + std::to_string(u->requests.load()) +
                        " requests so far, module " +
                        (u->sim->Vanished() ? "vanished" : "present") + ")");
    }
  }
}

void StationSoak::BeginTail() {
  tailPhase_ = true;
  tailBeganMs_ = NowMs();
  for (Socket& s : sockets_) {
    if (s.phase == Socket::Phase::kIdle) {
      s.phase = Socket::Phase::kHolding;
      s.dueMs = NowMs();
    }
  }
}

void StationSoak::CheckTail(qint64 now) {
  bool othersUnderWay = true;
  bool probesUnderWay = true;
  for (Socket& s : sockets_) {
    if (s.phase == Socket::Phase::kDead) continue;
    bool& underWay = TailStageOf(s.index) == TailStage::kProbe ? probesUnderWay : othersUnderWay;
    Unit* u = s.unit;
    if (u == nullptr || !u->tail) {
      underWay = false;
      continue;
    }
    if (u->lines > 0) continue;
    switch (u->tailStage) {
      case TailStage::kProbe:
        underWay = underWay && u->requests.load() >= 1;
        break;
      case TailStage::kTransfer:
        underWay = underWay && u->requests.load() >= kTailUnderWayRequests;
        break;
      case TailStage::kFlash:
        underWay = underWay && u->flashRequestedAtMs.load() >= 0;
        break;
    }
  }
  if (othersUnderWay) tailProbesGo_ = true;
  const bool underWay = othersUnderWay && probesUnderWay;
  if (!underWay && now - tailBeganMs_ < kTailStartLimitMs) return;
  if (!underWay) Violation("the last units did not get under way within a minute");
  StopStation();
}

void StationSoak::StopStation() {
  stopping_ = true;
  stopSentMs_ = NowMs();
  if (options_.verbose) {
    std::printf("%8.1f s  SIGINT to the station\n", static_cast<double>(stopSentMs_) / 1000.0);
  }
  ::kill(static_cast<pid_t>(pid_), SIGINT);
}

void StationSoak::Tick() {
  if (finished_) return;
  ReadLog();
  const qint64 now = NowMs();
  CheckVanishInFlash(now);
  CheckPulled();
  CheckOverdue(now);
  if (stopping_) {
    if (now - stopSentMs_ > kStopLimitMs) {
      Violation("HANG: the station did not end within a minute of Ctrl-C");
      station_.kill();
      finished_ = true;
      app_.quit();
    }
    return;
  }
  for (Socket& s : sockets_) {
    const bool waiting = s.phase == Socket::Phase::kHolding || s.phase == Socket::Phase::kEmpty ||
                         s.phase == Socket::Phase::kDangling;
    if (!waiting || now < s.dueMs) continue;
    if (s.phase == Socket::Phase::kHolding && s.unit != nullptr && !FlashJudged(*s.unit, now)) {
      continue;
    }
    const bool more = WantsUnit() || (tailPhase_ && (s.unit == nullptr || !s.unit->tail));
    if (more && !WantsUnit() && TailStageOf(s.index) == TailStage::kProbe && !tailProbesGo_) {
      continue;
    }
    if (more) {
      Swap(s);
    } else if (s.phase == Socket::Phase::kHolding) {
      s.phase = Socket::Phase::kIdle;  // left plugged in
    }
  }
  if (!tailPhase_ && !WantsUnit()) {
    // Every unit plugged in; the last units go in once all are logged.
    bool all = true;
    for (const Socket& s : sockets_) {
      if (s.phase == Socket::Phase::kRunning) all = false;
    }
    if (all) BeginTail();
  }
  if (tailPhase_) CheckTail(now);
}

bool Summary(const std::vector<std::string>& lines, int& passed, int& failed, int& cancelled) {
  const QRegularExpression form(
      QStringLiteral("^Station: (\\d+) passed, (\\d+) failed, (\\d+) cancelled in "));
  for (const std::string& line : lines) {
    const QRegularExpressionMatch m = form.match(QString::fromStdString(line));
    if (m.hasMatch()) {
      passed = m.captured(1).toInt();
      failed = m.captured(2).toInt();
      cancelled = m.captured(3).toInt();
      return true;
    }
  }
  return false;
}

// The short form of a cause: "the port went away: ..." without its detail.
std::string ShortCause(const std::string& cause) {
  const size_t colon = cause.find(": ");
  return colon == std::string::npos ? cause : cause.substr(0, colon);
}

int StationSoak::Finish() {
  const qint64 endMs = NowMs();
  ReadOutput();
  err_ += station_.readAllStandardError();
  ReadLog();
  if (!logPending_.isEmpty()) Violation("the log ends inside a line");
  for (const auto& unit : units_)
    Retire(unit.get());

  if (!stopping_) Violation("the station ended before it was stopped");
  if (station_.exitStatus() != QProcess::NormalExit) {
    Violation("the station crashed or was killed");
  } else if (station_.exitCode() != 128 + SIGINT) {
    Violation("the station's exit status after Ctrl-C is " + std::to_string(station_.exitCode()) +
              ", not 130");
  }

  // Every unit logged once.
  int passed = 0;
  int failed = 0;
  int cancelled = 0;
  int lastPassed = 0;
  int lastCancelled = 0;
  std::map<std::string, int> failures;                 // "stage: cause"
  std::map<std::string, int> failuresHeld;             // of those, modules that held the image
  std::map<std::string, std::pair<int, int>> byFault;  // passed, total
  for (const auto& unit : units_) {
    if (unit->lines == 0) {
      if (!unit->overdue) Violation(*unit, "MISSING: never logged");
      continue;
    }
    const QJsonObject& line = unit->line;
    const QJsonObject failure = line[QStringLiteral("failure")].toObject();
    const bool ok = line[QStringLiteral("succeeded")].toBool();
    const bool bySignal = !failure.isEmpty() && !failure[QStringLiteral("signal")].isNull();
    if (ok) {
      ++passed;
    } else if (bySignal) {
      ++cancelled;
    } else {
      ++failed;
      const std::string key = failure[QStringLiteral("stage")].toString().toStdString() + ": " +
                              ShortCause(failure[QStringLiteral("cause")].toString().toStdString());
      ++failures[key];
      failuresHeld[key] += unit->heldImage ? 1 : 0;
    }
    if (unit->tail) {
      lastPassed += ok ? 1 : 0;
      lastCancelled += bySignal ? 1 : 0;
      if (!ok && !bySignal) {
        Violation(*unit, "failed, not cancelled, at Ctrl-C: " +
                             line[QStringLiteral("status")].toString().toStdString());
      }
      if (bySignal && failure[QStringLiteral("signal")].toString() != QStringLiteral("SIGINT")) {
        Violation(*unit, "cancelled by " +
                             failure[QStringLiteral("signal")].toString().toStdString() +
                             ", not SIGINT");
      }
    } else {
      std::pair<int, int>& f = byFault[FaultName(unit->fault)];
      f.first += ok ? 1 : 0;
      ++f.second;
      if (bySignal) Violation(*unit, "cancelled by a signal before Ctrl-C");
    }
  }

  // The summary counts what the log holds.
  int sumPassed = 0;
  int sumFailed = 0;
  int sumCancelled = 0;
  if (!Summary(outLines_, sumPassed, sumFailed, sumCancelled)) {
    Violation("no summary line on the station's output");
  } else if (sumPassed != passed || sumFailed != failed || sumCancelled != cancelled) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "the summary says %d passed, %d failed, %d cancelled; the log holds %d, %d, %d",
                  sumPassed, sumFailed, sumCancelled, passed, failed, cancelled);
    Violation(text);
  }

  // The events on standard output: each unit started once and ended once per
  // socket, in the log's order.
  std::map<std::string, EventCounts> events;
  for (const std::string& line : outLines_) {
    const size_t colon = line.find(": ");
    if (colon == std::string::npos || line.rfind("Station: ", 0) == 0) continue;
    const std::string label = line.substr(0, colon);
    const std::string rest = line.substr(colon + 2);
    if (rest.rfind("started", 0) == 0) {
      ++events[label].started;
    } else {
      for (const char* verdict : {"PASS ", "FAIL ", "CANCELLED "}) {
        if (rest.rfind(verdict, 0) == 0) {
          events[label].verdicts.emplace_back(verdict, std::strlen(verdict) - 1);
        }
      }
    }
  }
  for (const Socket& s : sockets_) {
    const std::string label = s.label.toStdString();
    const EventCounts& e = events[label];
    std::vector<std::string> logged;
    // The log's verdicts for this socket, in the log's order (unit numbers
    // rise with the order of plugging in, and a socket's lines come in turn).
    for (const Unit* u : s.history) {
      if (u->lines == 0) continue;
      const QJsonObject failure = u->line[QStringLiteral("failure")].toObject();
      logged.emplace_back(u->line[QStringLiteral("succeeded")].toBool() ? "PASS"
                          : (!failure.isEmpty() && !failure[QStringLiteral("signal")].isNull())
                              ? "CANCELLED"
                              : "FAIL");
    }
    if (e.started != static_cast<int>(s.history.size())) {
      Violation(label + ": " + std::to_string(e.started) + " units started on the output, " +
                std::to_string(s.history.size()) + " plugged in");
    }
    if (e.verdicts != logged) {
      std::string said;
      for (const std::string& v : e.verdicts)
        said += " " + v;
      std::string held;
      for (const std::string& v : logged)
        held += " " + v;
      Violation(label + ": the output's verdicts" + said + " differ from the log's" + held);
    }
  }
  // Nothing left in the log that no unit took.
  const int lines = static_cast<int>(stationUnits_.size());
  if (lines != passed + failed + cancelled) {
    Violation("the log holds " + std::to_string(lines) + " numbered lines for " +
              std::to_string(passed + failed + cancelled) + " units");
  }

  // Figures.
  const int normal = options_.count;
  const double minutes = static_cast<double>(lastNormalLineMs_) / 60000.0;
  std::printf(
      "station soak: seed %u, %d units on %d sockets, %.1f s to the last (%.1f units/min), "
      "%.1f s in all\n",
      options_.seed, normal, options_.sockets, static_cast<double>(lastNormalLineMs_) / 1000.0,
      minutes > 0 ? normal / minutes : 0.0, static_cast<double>(endMs) / 1000.0);
  std::printf("%7d  passed\n", passed - lastPassed);
  std::printf("%7d  failed\n", failed);
  for (const auto& [key, n] : failures) {
    std::printf("%11d  %s", n, key.c_str());
    if (failuresHeld[key] > 0) std::printf(" (%d held the image)", failuresHeld[key]);
    std::printf("\n");
  }
  std::printf("%7d  last units cancelled by Ctrl-C (%d passed first)\n", lastCancelled, lastPassed);
  std::printf("by fault (passed/units):");
  for (const auto& [name, f] : byFault)
    std::printf(" %s %d/%d", name.c_str(), f.first, f.second);
  std::printf(
      "\nlongest unit %.1f s; ports checked closed for %d units (%d skipped: "
      "their pseudo-terminal number was in use again)\n",
      static_cast<double>(longestUnitMs_) / 1000.0, portChecks_, portChecksSkipped_);
  std::printf("station exit status %d\n", station_.exitCode());
  if (!violations_.empty()) {
    std::printf("%zu violations:\n", violations_.size());
    for (const std::string& v : violations_)
      std::printf("  %s\n", v.c_str());
    home_.setAutoRemove(false);
    dir_.setAutoRemove(false);
    std::printf("log kept in %s; the station's standard error:\n%s\n",
                logPath_.toLocal8Bit().constData(), err_.right(4000).constData());
  } else {
    std::printf("no violations\n");
    if (options_.keep) std::printf("log kept in %s\n", logPath_.toLocal8Bit().constData());
  }
  return violations_.empty() ? 0 : 1;
}

int Usage() {
  std::fprintf(stderr,
               "usage: kestro-station-soak [--count N] [--seed S] [--sockets K] "
               "[--unit-limit SECONDS] [--flash-timeout SECONDS] [--faults KIND,...] "
               "[--trace FILE] [--keep] [--verbose]\n"
               "kinds:");
  for (const FaultWeight& f : kFaults)
    std::fprintf(stderr, " %s", f.name);
  std::fprintf(stderr, "\n");
  return 2;
}

bool Number(const char* text, long low, long high, long& value) {
  char* end = nullptr;
  errno = 0;
  value = std::strtol(text, &end, 10);
  return errno == 0 && end != text && *end == '\0' && value >= low && value <= high;
}

}  // namespace
}  // namespace kestro

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  kestro::Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    long value = 0;
    const bool hasValue = i + 1 < argc;
    if (arg == "--count" && hasValue && kestro::Number(argv[++i], 1, 1000000, value)) {
      options.count = static_cast<int>(value);
    } else if (arg == "--seed" && hasValue && kestro::Number(argv[++i], 0, 0xFFFFFFFFL, value)) {
      options.seed = static_cast<uint32_t>(value);
    } else if (arg == "--sockets" && hasValue && kestro::Number(argv[++i], 1, 64, value)) {
      options.sockets = static_cast<int>(value);
    } else if (arg == "--unit-limit" && hasValue && kestro::Number(argv[++i], 10, 3600, value)) {
      options.unitLimitS = static_cast<int>(value);
    } else if (arg == "--flash-timeout" && hasValue && kestro::Number(argv[++i], 1, 600, value)) {
      options.flashTimeoutS = static_cast<int>(value);
    } else if (arg == "--faults" && hasValue) {
      // A comma-separated list of the kinds to draw from, e.g. "clean,late".
      for (const QString& name : QString::fromLocal8Bit(argv[++i]).split(QLatin1Char(','))) {
        const std::string kind = name.trimmed().toStdString();
        const bool known =
            std::any_of(std::begin(kestro::kFaults), std::end(kestro::kFaults),
                        [&](const kestro::FaultWeight& f) { return kind == f.name; });
        if (!known) return kestro::Usage();
        options.faults.insert(kind);
      }
    } else if (arg == "--trace" && hasValue) {
      options.trace = QString::fromLocal8Bit(argv[++i]);
    } else if (arg == "--keep") {
      options.keep = true;
    } else if (arg == "--verbose") {
      options.verbose = true;
    } else {
      return kestro::Usage();
    }
  }
  kestro::StationSoak soak(options, app);
  if (!soak.Init()) return 1;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&soak] { soak.Tick(); });
  tick.start(kestro::kTickMs);
  app.exec();
  tick.stop();
  return soak.Finish();
}
