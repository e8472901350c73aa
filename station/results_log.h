// The station's results log: one JSON line per unit, appended with a single
// write under an exclusive lock and flushed to disk before the unit is shown
// as done, so several stations may share one file without mixing lines and a
// crash loses at most the units still in progress.
#pragma once

#include <QJsonObject>
#include <QString>

#include "base/unique_fd.h"

namespace kestro {

class ResultsLog {
 public:
  // Opens (creating) `path` for appending. False with the system's reason.
  bool Open(const QString& path, QString& error);
  bool IsOpen() const { return fd_.Get() >= 0; }
  // Appends `line` and a newline, and flushes it to disk. False with the
  // system's reason; nothing of a failed line is left half written where the
  // system allows.
  bool Append(const QJsonObject& line, QString& error);

 private:
  UniqueFd fd_;
  QString path_;
};

}  // namespace kestro
