// A JSON Lines file (a station's log) read back as objects, in order; an
// unreadable or missing file reads as none.
#pragma once

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <vector>

namespace kestro::testing {

inline std::vector<QJsonObject> ReadJsonLines(const QString& path) {
  QFile file(path);
  std::vector<QJsonObject> lines;
  if (!file.open(QIODevice::ReadOnly)) return lines;
  for (const QByteArray& line : file.readAll().split('\n')) {
    if (!line.isEmpty()) lines.push_back(QJsonDocument::fromJson(line).object());
  }
  return lines;
}

}  // namespace kestro::testing
