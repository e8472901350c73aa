#include "station/port_watch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <climits>
#include <utility>

namespace kestro {

namespace {

// The node of `path` itself (not what it links to): a link or device node
// made anew, for a module plugged in anew, differs in its inode or its
// change time even where it points where the old one did.
QString Stamp(const struct stat& st) {
  return QStringLiteral("%1.%2.%3")
      .arg(st.st_ino)
      .arg(static_cast<qint64>(st.st_ctim.tv_sec))
      .arg(static_cast<qint64>(st.st_ctim.tv_nsec));
}

QString NodeStamp(const QString& path) {
  struct stat st {};
  if (lstat(path.toLocal8Bit().constData(), &st) != 0) return QString();
  return Stamp(st);
}

// The socket `name` at `path` as it stands: nothing when it is gone, a
// dangling link (its module is gone), or when it changed while it was being
// looked at (the folder's notification then comes again). Its key is made
// from one look at the link, so that a socket is never taken for two units.
std::optional<PresentPort> ReadEntry(const QString& name, const QString& path) {
  const QByteArray file = path.toLocal8Bit();
  struct stat before {};
  if (lstat(file.constData(), &before) != 0) return std::nullopt;
  QString target = path;
  if (S_ISLNK(before.st_mode)) {
    char link[PATH_MAX];
    const ssize_t n = readlink(file.constData(), link, sizeof link - 1);
    if (n <= 0) return std::nullopt;
    link[n] = '\0';
    target = QString::fromLocal8Bit(link);
    struct stat port {};
    if (stat(file.constData(), &port) != 0) return std::nullopt;
  }
  struct stat after {};
  if (lstat(file.constData(), &after) != 0 || after.st_ino != before.st_ino ||
      after.st_ctim.tv_sec != before.st_ctim.tv_sec ||
      after.st_ctim.tv_nsec != before.st_ctim.tv_nsec) {
    return std::nullopt;
  }
  PresentPort port;
  port.key = name + QLatin1Char('|') + target + QLatin1Char('|') + Stamp(before);
  port.label = name;
  port.path = path;
  return port;
}

// kq417t-2 before kq417t-10: runs of digits compare as numbers.
bool NaturalLess(const QString& a, const QString& b) {
  qsizetype i = 0;
  qsizetype j = 0;
  while (i < a.size() && j < b.size()) {
    if (a[i].isDigit() && b[j].isDigit()) {
      qsizetype ei = i;
      qsizetype ej = j;
      while (ei < a.size() && a[ei].isDigit())
        ++ei;
      while (ej < b.size() && b[ej].isDigit())
        ++ej;
      const QString na = a.mid(i, ei - i);
      const QString nb = b.mid(j, ej - j);
      if (na.size() != nb.size()) return na.size() < nb.size();
      if (na != nb) return na < nb;
      i = ei;
      j = ej;
    } else {
      if (a[i] != b[j]) return a[i] < b[j];
      ++i;
      ++j;
    }
  }
  return a.size() - i < b.size() - j;
}

}  // namespace

PortWatch::PortWatch(QString dir) : dir_(std::move(dir)) {
  QObject::connect(&watcher_, &QFileSystemWatcher::directoryChanged, [this] { Changed(); });
  QObject::connect(&timer_, &QTimer::timeout, [this] { CheckUsb(); });
}

std::vector<PresentPort> PortWatch::Scan() const {
  std::vector<PresentPort> present;
  const std::vector<SerialPortEntry> listed = ListSerialPorts();
  if (dir_.isEmpty()) {
    for (const SerialPortEntry& port : listed) {
      if (!port.isModule) continue;
      // A new module in the same socket gets a device node of the same name;
      // its serial number and the node's own stamp tell them apart.
      present.push_back({port.path + QLatin1Char('|') + port.serialNumber + QLatin1Char('|') +
                             NodeStamp(port.path),
                         port.path, port.path, port});
    }
  } else {
    const QDir dir(dir_);
    for (const QString& name :
         dir.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot, QDir::Name)) {
      const QString path = dir.absoluteFilePath(name);
      std::optional<PresentPort> port = ReadEntry(name, path);
      if (!port) continue;
      port->entry = FindPortEntry(listed, path);
      present.push_back(*port);
    }
  }
  std::sort(present.begin(), present.end(), [](const PresentPort& a, const PresentPort& b) {
    return NaturalLess(a.label, b.label);
  });
  return present;
}

void PortWatch::Watch(std::function<void(const std::vector<PresentPort>&)> onChange) {
  onChange_ = std::move(onChange);
  if (dir_.isEmpty()) {
    usbStamp_ = SerialDevicesStamp();
    timer_.start(kUsbCheckPeriodMs);
  } else {
    watcher_.addPath(dir_);
  }
}

void PortWatch::StopWatching() {
  timer_.stop();
  if (!watcher_.directories().isEmpty()) watcher_.removePaths(watcher_.directories());
  onChange_ = nullptr;
}

QByteArray PortWatch::SerialDevicesStamp() {
  QByteArray stamp;
  const QDir ttys(QStringLiteral("/sys/class/tty"));
  for (const QString& name :
       ttys.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
    stamp += name.toLocal8Bit() + ' ' + NodeStamp(QStringLiteral("/dev/") + name).toLatin1() + '\n';
  }
  return stamp;
}

void PortWatch::CheckUsb() {
  QByteArray stamp = SerialDevicesStamp();
  if (stamp == usbStamp_) return;
  usbStamp_ = std::move(stamp);
  Changed();
}

void PortWatch::Changed() {
  if (onChange_) onChange_(Scan());
}

}  // namespace kestro
