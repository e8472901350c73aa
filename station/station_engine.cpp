/*
 * Runs a station: the port watch reports present ports, OnPorts launches one UnitWorker per new
 * port key, and each worker's thread hands status texts and outcomes back to the engine's thread
 * through queued calls on context_. Outcomes first go into a mutex-guarded queue, which
 * TakeOutcomes drains into OnDone; OnDone logs the result, updates the counters and reports the
 * unit done. Start must come first; Stop and the destructor cancel running units, and
 * CheckFinished reports the end once nothing runs and nothing more can start.
 */
#include "station/station_engine.h"

#include <unistd.h>

#include <QDateTime>
#include <QFile>
#include <QMetaObject>
#include <optional>
#include <set>
#include <utility>

#include "firmware/decrypt_library.h"
#include "firmware/flx_loader.h"

namespace kestro {

namespace {

QString HostName() {
  char name[256] = {};
  // The buffer is zeroed and one byte is held back, so the name stays terminated even when cut
  // short.
  gethostname(name, sizeof name - 1);
  return QString::fromLocal8Bit(name);
}

QString UtcNow() {
  return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

}  // namespace

bool LoadStationFile(const std::string& path, StationFile& file) {
  DecryptLibrary library;
  const FlxLoadResult result = LoadFlxFile(path, file.image, library);
  file.path = QFile::decodeName(path.c_str());
  // The path and texts are filled in even when loading fails, so the caller can say why.
  file.fileText = result.fileText;
  file.checksumText = result.checksumText;
  return result.loaded;
}

bool LoadStationFile(const QString& path, StationFile& file) {
  return LoadStationFile(QFile::encodeName(path).toStdString(), file);
}

StationEngine::StationEngine(StationOptions options, StationFile file, Callbacks callbacks)
    : options_(std::move(options)),
      file_(std::move(file)),
      callbacks_(std::move(callbacks)),
      watch_(options_.portsDir, [this](const PortsNotice& notice) {
        if (callbacks_.onPortsFolder) callbacks_.onPortsFolder(notice);
      }) {}

StationEngine::~StationEngine() {
  // Set first so that OnDone, reached below through TakeOutcomes, still logs and counts but calls
  // no callback.
  destroying_ = true;
  stopping_ = true;
  watch_.StopWatching();
  for (auto& [id, unit] : units_) {
    // Uses the reason of an earlier Stop, or an empty one if none came.
    if (!unit.done && unit.worker) unit.worker->Cancel(stopReason_);
  }
  // Every unit under way ends (a cancel ends any wait at once) and is logged
  // before the station goes; the calls its thread queued die with context_.
  for (auto& [id, unit] : units_) {
    if (unit.worker) unit.worker->Wait();
  }
  TakeOutcomes();
}

bool StationEngine::Start(QString& error) {
  clock_.start();
  startedAtMs_ = QDateTime::currentMSecsSinceEpoch();
  if (const std::optional<PortsNotice> folder = watch_.LookAtFolder()) {
    if (folder->kind == PortsNotice::Kind::kFolderRefused) {
      error = QStringLiteral("the ports folder %1 is refused: %2")
                  .arg(options_.portsDir, folder->reason);
      return false;
    }
    if (callbacks_.onPortsFolder) callbacks_.onPortsFolder(*folder);
  }
  // The log opens before any unit starts, so the first outcome can already be written.
  if (!options_.logPath.isEmpty() && !log_.Open(options_.logPath, error)) return false;
  if (options_.watch) {
    watch_.Watch([this](const std::vector<PresentPort>& ports) { OnPorts(ports); });
  }
  // The first scan launches units on the ports present now; later changes come through the watch
  // callback.
  OnPorts(watch_.Scan());
  // A station with nothing to do says so once the event loop runs.
  QMetaObject::invokeMethod(
      &context_, [this] { CheckFinished(); }, Qt::QueuedConnection);
  return true;
}

void StationEngine::Stop(const QString& reason) {
  // Only the first stop counts; its reason goes into every cancelled unit's result.
  if (stopping_) return;
  stopping_ = true;
  stopReason_ = reason;
  watch_.StopWatching();
  for (auto& [id, unit] : units_) {
    if (!unit.done && unit.worker) unit.worker->Cancel(reason);
  }
  CheckFinished();
}

std::vector<UnitView> StationEngine::Units() const {
  std::vector<UnitView> views;
  for (const auto& [id, unit] : units_)
    views.push_back(Snapshot(unit));
  return views;
}

int StationEngine::Running() const {
  int running = 0;
  for (const auto& [id, unit] : units_)
    running += unit.done ? 0 : 1;
  return running;
}

void StationEngine::OnPorts(const std::vector<PresentPort>& ports) {
  std::set<QString> present;
  for (const PresentPort& port : ports)
    present.insert(port.key);
  std::set<QString> known;
  const qint64 now = clock_.elapsed();
  for (auto it = units_.begin(); it != units_.end();) {
    Unit& unit = it->second;
    const bool there = present.count(unit.key) != 0;
    // The unplug callback fires once, on the change from present to missing.
    if (unit.view.present && !there) {
      unit.view.present = false;
      if (callbacks_.onUnplugged) callbacks_.onUnplugged(Snapshot(unit));
    }
    if (there) {
      // A socket missed by one look (it changed while being looked at) is back.
      unit.view.present = true;
      unit.goneSinceMs = -1;
    } else if (unit.goneSinceMs < 0) {
      // goneSinceMs records the first miss only, so the forget delay is not restarted by each
      // later scan.
      unit.goneSinceMs = now;
    }
    // Done and gone a while: only the counters and the log keep it. Until
    // then its key stays known, so a port missed by one look is not taken for
    // a new unit; a key that went away does not come back (port_watch.h).
    if (unit.done && !there && now - unit.goneSinceMs >= options_.forgetAfterMs) {
      // E.g. forgetAfterMs 5000, first missed at 12000 on clock_: the unit is erased on the first
      // scan at or after 17000, and only if done; a unit still running is kept whatever its port
      // does.
      it = units_.erase(it);
      continue;
    }
    known.insert(unit.key);
    ++it;
  }
  // The bookkeeping above still runs while stopping, but no new unit is launched.
  if (stopping_) return;
  // A module left plugged in keeps its key and is not programmed again.
  for (const PresentPort& port : ports) {
    if (known.count(port.key) == 0) Launch(port);
  }
}

void StationEngine::Launch(const PresentPort& port) {
  // Ids only grow and are never reused, so a late call for a forgotten unit cannot reach a new
  // one.
  const int id = nextId_++;
  Unit& unit = units_[id];
  unit.key = port.key;
  unit.view.id = id;
  unit.view.label = port.label;
  unit.view.name = port.name;
  if (port.entry) {
    unit.view.serialNumber = port.entry->serialNumber;
    unit.view.usbLocation = port.entry->usbLocation;
  }
  unit.clock.start();

  UnitJob job;
  job.id = id;
  job.label = port.label;
  job.portPath = port.path;
  job.entry = port.entry;
  job.image = file_.image;
  job.filePath = file_.path;
  job.fileText = file_.fileText;
  job.checksumText = file_.checksumText;
  job.baud = options_.baud;
  job.flashTimeoutMs = options_.flashTimeoutMs;
  job.program = options_.program;
  // The units' threads hand their news to this thread.
  unit.worker = std::make_unique<UnitWorker>(
      std::move(job),
      [this](int unitId, const std::string& status) {
        QMetaObject::invokeMethod(
            &context_, [this, unitId, status] { OnStatus(unitId, status); }, Qt::QueuedConnection);
      },
      [this](int unitId, const UnitOutcome& outcome) {
        // Kept here, not in the queued call, so that a station being
        // destroyed still takes it.
        {
          std::lock_guard<std::mutex> lock(outcomesMutex_);
          outcomes_.emplace_back(unitId, outcome);
        }
        QMetaObject::invokeMethod(
            &context_, [this] { TakeOutcomes(); }, Qt::QueuedConnection);
      });
  // Reported before the thread starts, so the front end hears of the unit before any of its news.
  if (callbacks_.onStarted) callbacks_.onStarted(Snapshot(unit));
  unit.worker->Start();
}

void StationEngine::OnStatus(int id, const std::string& status) {
  auto it = units_.find(id);
  // News for a unit that is done or forgotten is dropped.
  if (it == units_.end() || it->second.done) return;
  it->second.view.status = status;
  if (callbacks_.onStatus) callbacks_.onStatus(Snapshot(it->second));
}

void StationEngine::TakeOutcomes() {
  std::vector<std::pair<int, UnitOutcome>> taken;
  {
    std::lock_guard<std::mutex> lock(outcomesMutex_);
    // Swapped out under the lock, then handled without it, so threads handing over outcomes never
    // wait on the log write or the callbacks; a later queued call finds the queue empty.
    taken.swap(outcomes_);
  }
  for (const auto& [id, outcome] : taken)
    OnDone(id, outcome);
}

void StationEngine::OnDone(int id, const UnitOutcome& outcome) {
  auto it = units_.find(id);
  if (it == units_.end() || it->second.done) return;
  Unit& unit = it->second;
  unit.worker->Wait();  // its thread ends as it hands over the outcome
  // Percent and time are taken before the worker is released; afterwards Snapshot serves these
  // frozen values.
  unit.view.percent = unit.worker->Percent();
  unit.view.elapsedMs = unit.clock.elapsed();
  unit.worker.reset();
  unit.done = true;
  unit.view.status = outcome.status;
  unit.view.cause = outcome.cause;
  // A pass wins; otherwise a cancel counts before a plain failure.
  unit.view.state = outcome.passed      ? UnitView::State::kPassed
                    : outcome.cancelled ? UnitView::State::kCancelled
                                        : UnitView::State::kFailed;
  QJsonObject json = outcome.json;
  json[QStringLiteral("station")] = StationFields(unit);
  json[QStringLiteral("loggedAt")] = UtcNow();
  // On disk before it is shown as done.
  if (log_.IsOpen()) {
    QString error;
    if (!log_.Append(json, error)) {
      ++logErrors_;
      if (callbacks_.onLogError && !destroying_) callbacks_.onLogError(error);
    }
  }
  switch (unit.view.state) {
    case UnitView::State::kPassed:
      ++passed_;
      break;
    case UnitView::State::kCancelled:
      ++cancelled_;
      break;
    default:
      ++failed_;
      break;
  }
  // Counters are kept even while destroying, so the totals include units ended by the destructor.
  if (destroying_) return;
  if (callbacks_.onDone) callbacks_.onDone(unit.view, json);
  CheckFinished();
}

void StationEngine::CheckFinished() {
  if (finished_ || Running() > 0) return;
  // With watching on, the station ends only after Stop, since a new module could still be plugged
  // in.
  if (options_.watch && !stopping_) return;
  finished_ = true;
  watch_.StopWatching();
  if (callbacks_.onFinished) callbacks_.onFinished();
}

UnitView StationEngine::Snapshot(const Unit& unit) const {
  UnitView view = unit.view;
  if (!unit.done) {
    view.elapsedMs = unit.clock.elapsed();
    if (unit.worker) view.percent = unit.worker->Percent();
  }
  return view;
}

QJsonObject StationEngine::StationFields(const Unit& unit) const {
  QJsonObject station;
  station[QStringLiteral("host")] = HostName();
  station[QStringLiteral("pid")] = static_cast<qint64>(getpid());
  station[QStringLiteral("startedAt")] =
      QDateTime::fromMSecsSinceEpoch(startedAtMs_, Qt::UTC).toString(Qt::ISODateWithMs);
  station[QStringLiteral("unit")] = unit.view.id;
  station[QStringLiteral("socket")] = unit.view.label;
  station[QStringLiteral("portsDir")] =
      options_.portsDir.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(options_.portsDir);
  station[QStringLiteral("elapsedMs")] = unit.view.elapsedMs;
  return station;
}

}  // namespace kestro
