// Finding the module's serial port by its USB ids.
//
// The choice is a pure function over a list of port descriptions, so it can be
// fed any list; the system's list comes from QSerialPortInfo. Tests may put a
// list of their own in place of the system's (SetPortListSource).
#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace kestro {

struct SerialPortEntry {
  QString path;  // what to open, e.g. /dev/ttyACM0
  QString description;
  bool hasUsbIds = false;
  quint16 vendorId = 0;
  quint16 productId = 0;
  bool isModule = false;  // carries the module's USB ids
};

// True when `port` has USB ids and they are the module's.
bool IsModulePort(const SerialPortEntry& port);

// The path of the first port in `ports` with the module's USB ids, in list
// order; nothing when none has them. `isModule` is not consulted.
std::optional<QString> FirstModulePort(const std::vector<SerialPortEntry>& ports);

// Every serial port the system knows, as QSerialPortInfo lists them.
std::vector<SerialPortEntry> SystemSerialPorts();

// Where the ports come from: SystemSerialPorts unless replaced.
using PortListSource = std::function<std::vector<SerialPortEntry>()>;

// Replaces the source of ListSerialPorts and FindModuleSerialPort; an empty
// function restores the system's. Returns the source it replaced (empty for
// the system's). Meant for tests; not to be called while a port is looked for.
PortListSource SetPortListSource(PortListSource source);

// Puts a port list source in place for the life of the object.
class ScopedPortListSource {
 public:
  explicit ScopedPortListSource(PortListSource source)
      : previous_(SetPortListSource(std::move(source))) {}
  ~ScopedPortListSource() { SetPortListSource(std::move(previous_)); }
  ScopedPortListSource(const ScopedPortListSource&) = delete;
  ScopedPortListSource& operator=(const ScopedPortListSource&) = delete;

 private:
  PortListSource previous_;
};

// Every serial port of the current source, each with `isModule` set.
std::vector<SerialPortEntry> ListSerialPorts();

// The path of the first port with the module's USB ids; false when none.
bool FindModuleSerialPort(QString& path);

}  // namespace kestro
