// One unit's whole job (probe, transfer and verify, then the flash when the
// read-back matched) on a thread of its own, with its own session object,
// port and event loop, so that a unit that fails, stalls or vanishes never
// holds up another.
#pragma once

#include <QJsonObject>
#include <QString>
#include <QThread>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "firmware/firmware_image.h"
#include "link/port_discovery.h"

namespace kestro {

class ModuleProgrammer;
class UnitHost;

struct UnitJob {
  int id = 0;
  QString label;  // the socket as the station names it
  QString portPath;
  std::optional<SerialPortEntry> entry;  // the port as the system lists it
  FirmwareImage image;                   // loaded
  QString filePath;
  std::string fileText;
  std::string checksumText;
  int baud = 0;
  int flashTimeoutMs = 0;
  QString program;  // the program named in the result: "kestro-cli", "kestro"
};

struct UnitOutcome {
  bool passed = false;
  bool cancelled = false;
  std::string status;  // the final status text
  std::string cause;   // why it failed, for a person; empty after a pass
  QJsonObject json;    // the unit's result (kestro.result)
};

class UnitWorker {
 public:
  // Both are called on the unit's thread.
  using StatusCallback = std::function<void(int id, const std::string& status)>;
  using DoneCallback = std::function<void(int id, const UnitOutcome& outcome)>;

  UnitWorker(UnitJob job, StatusCallback onStatus, DoneCallback onDone);
  ~UnitWorker();  // waits for the thread
  UnitWorker(const UnitWorker&) = delete;
  UnitWorker& operator=(const UnitWorker&) = delete;

  void Start();
  // Cancels the job as the cancel button would; any thread. `reason` names
  // the signal in the result ("SIGINT").
  void Cancel(const QString& reason);
  // Waits until the thread has ended.
  void Wait();
  int Percent() const;
  const UnitJob& Job() const { return job_; }

 private:
  void Run();
  void CancelOnThread();
  bool CancelRequested() const { return cancel_.load(); }

  UnitJob job_;
  StatusCallback onStatus_;
  DoneCallback onDone_;
  std::unique_ptr<QThread> thread_;
  std::atomic<bool> cancel_{false};
  std::atomic<int> percent_{0};
  mutable std::mutex mutex_;    // guards the fields below
  QObject* context_ = nullptr;  // lives on the unit's thread while it runs
  QString cancelReason_;
  // Used on the unit's thread only.
  ModuleProgrammer* programmer_ = nullptr;
  UnitHost* host_ = nullptr;
};

}  // namespace kestro
