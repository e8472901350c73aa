/*
 * Builds one unit's JSON result in steps. The constructor stamps the schema, program, command and
 * start time, and sets port, module, file, flash and failure to null. The Set* calls and
 * AddSession then fill those in as the job runs, and Finish writes the totals. Stage rows, the
 * failure and the byte and time counts are kept in separate members and copied into the object
 * only by Finish, so Json() has no stages, line or durationMs before Finish runs. AddSession
 * records a failure only while none is held, so the earliest one wins; SetFailure replaces it and
 * SetCancelledBy amends it.
 */
#include "results/unit_result.h"

#include <QDateTime>
#include <QJsonValue>
#include <cstdio>

#include "kestro/version.h"
#include "programming/session_record.h"

namespace kestro {

namespace {

QString Text(const std::string& text) {
  return QString::fromStdString(text);
}

// Empty text becomes JSON null, so an unknown field reads as null rather than as an empty string.
QJsonValue TextOrNull(const QString& text) {
  return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

// ISO 8601 in UTC with milliseconds; for example, 1500 ms since the epoch gives
// 1970-01-01T00:00:01.500Z.
QString UtcTime(int64_t msSinceEpoch) {
  return QDateTime::fromMSecsSinceEpoch(msSinceEpoch, Qt::UTC).toString(Qt::ISODateWithMs);
}

// Pads to four upper-case hex digits: 0x403 gives "0403" and 0xabcd gives "ABCD".
QString UsbId(quint16 id) {
  return QStringLiteral("%1").arg(id, 4, 16, QLatin1Char('0')).toUpper();
}

// Label that tags each stage row with its session; kNone, and any value the switch does not list,
// fall through to "none".
const char* SessionName(SessionOutcome::Kind kind) {
  switch (kind) {
    case SessionOutcome::Kind::kTransfer:
      return "transfer";
    case SessionOutcome::Kind::kVerify:
      return "verify";
    case SessionOutcome::Kind::kFlash:
      return "flash";
    case SessionOutcome::Kind::kNone:
      break;
  }
  return "none";
}

}  // namespace

UnitResult::UnitResult(const QString& program, const QString& command)
    : startedAtMs_(QDateTime::currentMSecsSinceEpoch()) {
  json_[QStringLiteral("schema")] = QLatin1String(kResultSchemaName);
  json_[QStringLiteral("version")] = kResultSchemaVersion;
  json_[QStringLiteral("program")] = program;
  // The minor number is zero-padded to two digits, so major 3 and minor 7 give "3.07".
  json_[QStringLiteral("programVersion")] =
      QStringLiteral("%1.%2").arg(kVersionMajor).arg(kVersionMinor, 2, 10, QLatin1Char('0'));
  json_[QStringLiteral("command")] = command;
  json_[QStringLiteral("startedAt")] = UtcTime(startedAtMs_);
  // Every section starts as null, so a job that stops early still carries every key; the setters
  // replace them.
  json_[QStringLiteral("port")] = QJsonValue::Null;
  json_[QStringLiteral("module")] = QJsonValue::Null;
  json_[QStringLiteral("file")] = QJsonValue::Null;
  json_[QStringLiteral("flash")] = QJsonValue::Null;
  json_[QStringLiteral("failure")] = QJsonValue::Null;
}

QJsonObject PortJson(const QString& path, const SerialPortEntry& listed) {
  QJsonObject port;
  port[QStringLiteral("path")] = path;
  port[QStringLiteral("serialNumber")] = TextOrNull(listed.serialNumber);
  port[QStringLiteral("usbLocation")] = TextOrNull(listed.usbLocation);
  port[QStringLiteral("manufacturer")] = TextOrNull(listed.manufacturer);
  // The ids are kept only when hasUsbIds is set, and are null otherwise whatever vendorId and
  // productId hold.
  port[QStringLiteral("vendorId")] =
      listed.hasUsbIds ? QJsonValue(UsbId(listed.vendorId)) : QJsonValue(QJsonValue::Null);
  port[QStringLiteral("productId")] =
      listed.hasUsbIds ? QJsonValue(UsbId(listed.productId)) : QJsonValue(QJsonValue::Null);
  return port;
}

void UnitResult::SetPort(const QString& path, const std::optional<SerialPortEntry>& entry) {
  // With no listed entry a default-constructed SerialPortEntry is used, so the port still records
  // its path.
  json_[QStringLiteral("port")] = PortJson(path, entry.value_or(SerialPortEntry{}));
}

void UnitResult::SetModule(const ModuleIdentity& identity) {
  // A zero moduleId leaves module as it already was, which is null unless an earlier call set it.
  if (identity.moduleId == 0) return;
  QJsonObject module;
  // mapVersion holds a character code and is stored as a one-character string; 65 gives "A".
  module[QStringLiteral("mapVersion")] =
      QString(QLatin1Char(static_cast<char>(identity.mapVersion)));
  module[QStringLiteral("identity")] = identity.moduleId;
  // Two decimals, as the module sends it and the About box shows it.
  char version[32];
  // For example, 1.5 gives "1.50".
  std::snprintf(version, sizeof version, "%.2f", identity.firmwareVersion);
  module[QStringLiteral("firmwareVersion")] = QString::fromLatin1(version);
  module[QStringLiteral("readBlockSize")] = identity.readBlockSize;
  module[QStringLiteral("writeBlockSize")] = identity.writeBlockSize;
  json_[QStringLiteral("module")] = module;
}

void UnitResult::SetFile(const QString& path, const FirmwareImage& image,
                         const std::string& fileText, const std::string& checksumText) {
  QJsonObject file;
  file[QStringLiteral("path")] = path;
  file[QStringLiteral("loaded")] = image.loaded;
  file[QStringLiteral("fileText")] = Text(fileText);
  file[QStringLiteral("checksumText")] = Text(checksumText);
  // product and checksum stay null unless the image loaded, while fileText and checksumText are
  // always kept as given, so a refused file still shows its texts.
  file[QStringLiteral("product")] =
      image.loaded ? QJsonValue(static_cast<int>(image.productCode)) : QJsonValue(QJsonValue::Null);
  file[QStringLiteral("checksum")] =
      image.loaded ? QJsonValue(Text(checksumText)) : QJsonValue(QJsonValue::Null);
  json_[QStringLiteral("file")] = file;
}

void UnitResult::AddSession(const SessionOutcome& outcome, const SessionRecord& record) {
  const char* session = SessionName(outcome.kind);
  // Moves stage times from the session's clock to the job's clock: a session started 2500 ms into
  // the job with a stage at 300 ms gives startMs 2800.
  const int64_t offset = record.startedAtMs - startedAtMs_;
  const StageRecord* failedStage = nullptr;
  for (const StageRecord& stage : record.stages) {
    QJsonObject s;
    s[QStringLiteral("session")] = QLatin1String(session);
    s[QStringLiteral("name")] = QString::fromStdString(stage.name);
    s[QStringLiteral("startMs")] = static_cast<qint64>(offset + stage.startMs);
    s[QStringLiteral("durationMs")] = static_cast<qint64>(stage.durationMs);
    s[QStringLiteral("fileBytes")] = static_cast<qint64>(stage.fileBytes);
    s[QStringLiteral("lineBytesSent")] = static_cast<qint64>(stage.lineBytesSent);
    s[QStringLiteral("lineBytesReceived")] = static_cast<qint64>(stage.lineBytesReceived);
    s[QStringLiteral("completed")] = stage.completed;
    stages_.append(s);
    // Remembers the first incomplete stage; the failure below is named after it.
    if (!stage.completed && failedStage == nullptr) failedStage = &stage;
    // Only write and verify stages count toward the transfer figures. Write bytes go to written
    // and verify bytes to readBack, and both add their time and their line bytes in both
    // directions.
    if (stage.name == stage::kWrite || stage.name == stage::kVerify) {
      (stage.name == stage::kWrite ? transfer_.written : transfer_.readBack) += stage.fileBytes;
      transfer_.ms += stage.durationMs;
      transfer_.lineBytes += stage.lineBytesSent + stage.lineBytesReceived;
    }
  }
  // Each session overwrites the baud, so the last session's baud is the one reported, while line
  // byte totals add up across sessions.
  transfer_.baud = record.baud;
  lineSent_ += record.lineBytesSent;
  lineReceived_ += record.lineBytesReceived;
  json_[QStringLiteral("baud")] = record.baud;

  if (outcome.kind == SessionOutcome::Kind::kFlash) {
    QJsonObject flash;
    flash[QStringLiteral("checksum")] = TextOrNull(Text(outcome.flashChecksum));
    // A negative error code means none was reported and is written as null.
    flash[QStringLiteral("errorCode")] = outcome.flashErrorCode >= 0
                                             ? QJsonValue(outcome.flashErrorCode)
                                             : QJsonValue(QJsonValue::Null);
    json_[QStringLiteral("flash")] = flash;
  }
  // Records a failure only for the first failed session, and not when SetFailure already ran. The
  // stage named is the first incomplete one, or the session label when every stage completed.
  if (!outcome.Succeeded() && failure_.isEmpty()) {
    const QString stageName =
        failedStage != nullptr ? QString::fromStdString(failedStage->name) : QLatin1String(session);
    SetFailure(stageName, outcome.failedStep, outcome.cause);
    // Set after SetFailure, because SetFailure always resets cancelled to false.
    failure_[QStringLiteral("cancelled")] = outcome.result == SessionOutcome::Result::kCancelled;
  }
}

void UnitResult::SetFailure(const QString& stage, const std::string& step,
                            const std::string& cause) {
  // Replaces any earlier failure outright, including one from AddSession; an empty step or cause
  // becomes null.
  failure_ = QJsonObject();
  failure_[QStringLiteral("stage")] = stage;
  failure_[QStringLiteral("step")] = TextOrNull(Text(step));
  failure_[QStringLiteral("cause")] = TextOrNull(Text(cause));
  failure_[QStringLiteral("cancelled")] = false;
  failure_[QStringLiteral("signal")] = QJsonValue::Null;
}

void UnitResult::SetCancelledBy(const QString& signal) {
  // With no failure yet, one is recorded at stage "start"; an existing failure keeps its stage,
  // step and cause and is only marked cancelled.
  if (failure_.isEmpty()) SetFailure(QStringLiteral("start"), std::string(), "cancelled");
  failure_[QStringLiteral("cancelled")] = true;
  failure_[QStringLiteral("signal")] =
      signal.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(signal);
}

void UnitResult::Finish(const std::string& status, bool succeeded, int exitStatus) {
  // Wall time from construction to this call.
  json_[QStringLiteral("durationMs")] =
      static_cast<qint64>(QDateTime::currentMSecsSinceEpoch() - startedAtMs_);
  json_[QStringLiteral("succeeded")] = succeeded;
  json_[QStringLiteral("exitStatus")] = exitStatus;
  json_[QStringLiteral("status")] = Text(status);
  json_[QStringLiteral("stages")] = stages_;
  // A job that succeeded never reports a failure, even one recorded earlier; a failed job with
  // nothing recorded gets null.
  json_[QStringLiteral("failure")] =
      succeeded || failure_.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(failure_);
  QJsonObject line;
  line[QStringLiteral("bytesSent")] = static_cast<qint64>(lineSent_);
  line[QStringLiteral("bytesReceived")] = static_cast<qint64>(lineReceived_);
  line[QStringLiteral("transferMs")] = static_cast<qint64>(transfer_.ms);
  line[QStringLiteral("transferBytes")] = static_cast<qint64>(transfer_.lineBytes);
  // Null when no write or verify time was recorded. For example, 12000 line bytes over 1000 ms
  // gives 12000 × 10000 / 1000 = 120000.
  line[QStringLiteral("effectiveBaud")] = transfer_.ms > 0
                                              ? QJsonValue(qRound64(transfer_.EffectiveBaud()))
                                              : QJsonValue(QJsonValue::Null);
  json_[QStringLiteral("line")] = line;
  // Keeps the key present when no session ran.
  if (!json_.contains(QStringLiteral("baud"))) json_[QStringLiteral("baud")] = QJsonValue::Null;
}

}  // namespace kestro
