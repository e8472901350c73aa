// The station: runs the whole job on every module present, each on its own
// thread, and with watching on, on every module plugged in later, once per
// unit. Results are appended to the log before a unit is reported done.
// Lives on the thread that runs the event loop (the front end's).
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "firmware/firmware_image.h"
#include "station/port_watch.h"
#include "station/results_log.h"
#include "station/unit_worker.h"

namespace kestro {

struct StationOptions {
  bool watch = false;
  QString portsDir;  // empty: the ports with the module's USB ids
  QString logPath;   // empty: no log
  int baud = 0;
  int flashTimeoutMs = 0;
  QString program = QStringLiteral("kestro-cli");  // the program named in each result
  // A unit done whose port has been missing this long is forgotten (Units()).
  qint64 forgetAfterMs = 5000;
};

// The firmware every unit gets, loaded once.
struct StationFile {
  FirmwareImage image;
  QString path;
  std::string fileText;
  std::string checksumText;
};

// Loads `path` as the window's Open File does, with the decryption library;
// false when the file was refused (its texts say why, and no image is held).
// `path` is bytes, as the system names files (they need not be UTF-8).
bool LoadStationFile(const std::string& path, StationFile& file);
bool LoadStationFile(const QString& path, StationFile& file);

// What a front end shows of a unit.
struct UnitView {
  enum class State { kRunning, kPassed, kFailed, kCancelled };
  int id = 0;
  QString label;
  QByteArray name;  // the socket's name as its folder holds it (not always UTF-8)
  QString serialNumber;
  QString usbLocation;
  State state = State::kRunning;
  bool present = true;  // still plugged in
  std::string status;   // the latest status text, the final one once done
  std::string cause;    // why it failed
  int percent = 0;
  qint64 elapsedMs = 0;
};

class StationEngine {
 public:
  struct Callbacks {
    // A unit began, changed its status, ended, or was unplugged.
    std::function<void(const UnitView&)> onStarted;
    std::function<void(const UnitView&)> onStatus;
    std::function<void(const UnitView&, const QJsonObject& result)> onDone;
    std::function<void(const UnitView&)> onUnplugged;
    // The ports folder went, came back or was refused, or an entry in it was
    // refused (see PortsNotice).
    std::function<void(const PortsNotice&)> onPortsFolder;
    // The log could not take a unit's line.
    std::function<void(const QString& error)> onLogError;
    // Nothing runs any more and nothing more will start.
    std::function<void()> onFinished;
  };

  StationEngine(StationOptions options, StationFile file, Callbacks callbacks);
  // Stops as Stop() does, waits for every unit under way to end and logs it
  // (the callbacks are not called any more).
  ~StationEngine();
  StationEngine(const StationEngine&) = delete;
  StationEngine& operator=(const StationEngine&) = delete;

  // Opens the log and starts a unit on every module present; with watching
  // on, keeps looking for more. False with the reason when the log will not
  // open or the ports folder is refused. A missing ports folder is told to
  // onPortsFolder; with watching on it is waited for. Without watching, a
  // station that finds no module finishes at once.
  bool Start(QString& error);
  // Stops: no new unit starts, every running one is cancelled as its cancel
  // button would be. Finishes once the last has ended and been logged.
  // `reason` is the signal's name ("SIGTERM"), or empty for a stop by the
  // user (the result's failure.signal is then null).
  void Stop(const QString& reason);

  // The units the station holds: those under way, and those done whose port
  // is still present or went only a moment ago (forgetAfterMs). A unit done
  // and unplugged longer ago is forgotten, its result only in the counters
  // and the log, so that a long watch holds no more than its sockets need.
  std::vector<UnitView> Units() const;
  int Passed() const { return passed_; }
  int Failed() const { return failed_; }
  int Cancelled() const { return cancelled_; }
  int LogErrors() const { return logErrors_; }
  int Running() const;
  bool Finished() const { return finished_; }
  qint64 ElapsedMs() const { return clock_.elapsed(); }

 private:
  struct Unit {
    UnitView view;
    QString key;
    QElapsedTimer clock;
    std::unique_ptr<UnitWorker> worker;
    bool done = false;
    qint64 goneSinceMs = -1;  // on clock_, since its port was first missed; -1: present
  };

  void OnPorts(const std::vector<PresentPort>& ports);
  void Launch(const PresentPort& port);
  void OnStatus(int id, const std::string& status);
  // Takes the outcomes the units' threads handed over, in the order they came.
  void TakeOutcomes();
  void OnDone(int id, const UnitOutcome& outcome);
  void CheckFinished();
  UnitView Snapshot(const Unit& unit) const;
  QJsonObject StationFields(const Unit& unit) const;

  const StationOptions options_;
  const StationFile file_;
  Callbacks callbacks_;
  PortWatch watch_;
  ResultsLog log_;
  QObject context_;  // queued calls from the units' threads land here
  std::mutex outcomesMutex_;
  std::vector<std::pair<int, UnitOutcome>> outcomes_;  // handed over, not yet taken
  std::map<int, Unit> units_;
  int nextId_ = 1;
  int passed_ = 0;
  int failed_ = 0;
  int cancelled_ = 0;
  int logErrors_ = 0;
  bool stopping_ = false;
  bool finished_ = false;
  bool destroying_ = false;  // no callbacks any more
  QString stopReason_;
  QElapsedTimer clock_;
  qint64 startedAtMs_ = 0;
};

}  // namespace kestro
