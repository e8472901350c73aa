// Which module ports are present: the ports with the module's USB ids, or
// every entry of a folder of links to ports (as /dev/serial/by-id is, or a
// fixture's folder naming its sockets). Watching reports each change.
#pragma once

#include <QByteArray>
#include <QFileSystemWatcher>
#include <QString>
#include <QTimer>
#include <functional>
#include <optional>
#include <vector>

#include "link/port_discovery.h"

namespace kestro {

struct PresentPort {
  // Differs for each unit plugged in: a module taken out and another put in
  // its place give two keys, also when the port's path is the same.
  QString key;
  QString label;  // the socket: the link's name, or the port's path
  QString path;   // what to open
  std::optional<SerialPortEntry> entry;
};

class PortWatch {
 public:
  // `dir` empty: the ports with the module's USB ids.
  explicit PortWatch(QString dir);

  // The ports present now, ordered by label.
  std::vector<PresentPort> Scan() const;

  // Calls `onChange` with the ports present whenever they may have changed: a
  // folder is watched through the system's file notifications. For the USB
  // ports, every `kUsbCheckPeriodMs` the system's serial devices and their
  // device nodes are looked at (a few microseconds), and only when they
  // changed are the ports listed again (milliseconds).
  void Watch(std::function<void(const std::vector<PresentPort>&)> onChange);
  void StopWatching();

  static constexpr int kUsbCheckPeriodMs = 500;

  // What changes when a serial device comes or goes: the names under
  // /sys/class/tty with the inode and change time of each /dev node.
  static QByteArray SerialDevicesStamp();

 private:
  void Changed();
  void CheckUsb();

  const QString dir_;
  std::function<void(const std::vector<PresentPort>&)> onChange_;
  QFileSystemWatcher watcher_;
  QTimer timer_;
  QByteArray usbStamp_;
};

}  // namespace kestro
