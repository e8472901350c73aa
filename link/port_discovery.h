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
  QString serialNumber;  // the USB device's serial number, when it has one
  QString manufacturer;
  QString usbLocation;     // bus and port path, e.g. 1-1.2: the socket it is plugged into
  bool accessible = true;  // this user may open it for reading and writing
  bool isModule = false;   // carries the module's USB ids
};

// How a user names the port to use: its path, "serial:NUMBER" (the USB serial
// number) or "usb:LOCATION" (the USB bus and port path, as `ports` lists it).
// Empty: the one port with the module's USB ids.
struct PortChoice {
  enum class Result {
    kChosen,          // `path` is the port
    kNoModule,        // no port has the module's USB ids
    kSeveralModules,  // more than one has them: `candidates` lists them
    kNoMatch,         // no port has the serial number or location asked for
    kSeveralMatches,  // more than one has it: `candidates` lists them
  };
  Result result = Result::kNoModule;
  QString path;
  std::vector<SerialPortEntry> candidates;
};

inline constexpr char kSerialSelectorPrefix[] = "serial:";
inline constexpr char kUsbSelectorPrefix[] = "usb:";

// Chooses a port from `ports` for `selector` (see PortChoice). A selector
// that is neither a serial number nor a location is a path and is taken as it
// stands, listed or not.
PortChoice ChoosePort(const std::vector<SerialPortEntry>& ports, const QString& selector);

// The entry of `ports` for the port at `path`, also when `path` is a link to
// it; nothing when none is.
std::optional<SerialPortEntry> FindPortEntry(const std::vector<SerialPortEntry>& ports,
                                             const QString& path);

// The USB location ("1-1.2") of a device whose resolved sysfs path is
// `devicePath` (".../usb1/1-1/1-1.2/1-1.2:1.0"); empty when it is no USB
// interface.
QString UsbLocationOfDevicePath(const QString& devicePath);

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
