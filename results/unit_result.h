// One unit's job as a JSON object: the port, the module, the file, each stage
// with its byte counts and times, the final status and why it failed. The
// fields and their meaning are in docs/json-results.md; a change that a reader
// could trip over raises kResultSchemaVersion.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <optional>
#include <string>

#include "firmware/firmware_image.h"
#include "link/port_discovery.h"
#include "programming/module_programmer.h"

namespace kestro {

inline constexpr char kResultSchemaName[] = "kestro.result";
inline constexpr int kResultSchemaVersion = 1;

// A port as results describe it: path, serial number, USB location,
// manufacturer and USB ids (four upper-case hex digits), null where unknown.
QJsonObject PortJson(const QString& path, const SerialPortEntry& listed);

class UnitResult {
 public:
  // `program` and `command` name what ran ("kestro-cli", "program"). The
  // job's clock starts here.
  UnitResult(const QString& program, const QString& command);

  void SetPort(const QString& path, const std::optional<SerialPortEntry>& entry);
  // The module's identify values; nothing is kept while moduleId is 0.
  void SetModule(const ModuleIdentity& identity);
  // The file as loaded: its path, File and Checksum texts, and when it loaded
  // its product.
  void SetFile(const QString& path, const FirmwareImage& image, const std::string& fileText,
               const std::string& checksumText);
  // A session that ran: its stages, and when it failed, the failure.
  void AddSession(const SessionOutcome& outcome, const SessionRecord& record);
  // A failure outside a session (the file refused, no module found).
  void SetFailure(const QString& stage, const std::string& step, const std::string& cause);
  // Cancelled by a signal ("SIGINT"), or by the user when `signal` is empty
  // (failure.signal is then null).
  void SetCancelledBy(const QString& signal);
  // The end: the final status text, success and the exit status.
  void Finish(const std::string& status, bool succeeded, int exitStatus);

  // File bytes written and read back, the time of those stages and the line
  // bytes they took; for the summary line.
  struct TransferFigures {
    uint64_t written = 0;
    uint64_t readBack = 0;
    int64_t ms = 0;
    uint64_t lineBytes = 0;
    int baud = 0;
    // Bits per second on the line while the stages ran (10 per byte).
    double EffectiveBaud() const {
      return ms > 0 ? static_cast<double>(lineBytes) * 10000.0 / static_cast<double>(ms) : 0.0;
    }
  };
  TransferFigures Transfer() const { return transfer_; }

  const QJsonObject& Json() const { return json_; }

 private:
  QJsonObject json_;
  QJsonArray stages_;
  QJsonObject failure_;
  int64_t startedAtMs_ = 0;
  TransferFigures transfer_;
  uint64_t lineSent_ = 0;
  uint64_t lineReceived_ = 0;
};

}  // namespace kestro
