/*
 * Chooses the module's serial port from a list of port descriptions, matching USB vendor and
 * product ids, a USB serial number or a USB bus location. SystemSerialPorts builds that list from
 * QSerialPortInfo, adding each port's location from sysfs and whether this user may open it.
 * ListSerialPorts reads the list from a replaceable source, kept as one process-wide function, and
 * marks the module's ports.
 */
#include "link/port_discovery.h"

#include <unistd.h>

#include <QFileInfo>
#include <QRegularExpression>
#include <QSerialPortInfo>
#include <utility>

#include "protocol/protocol.h"

namespace kestro {

namespace {

// Built on first use; an empty function here stands for the system's list.
PortListSource& CurrentSource() {
  static PortListSource source;
  return source;
}

}  // namespace

bool IsModulePort(const SerialPortEntry& port) {
  return port.hasUsbIds && port.vendorId == kModuleUsbVendorId &&
         port.productId == kModuleUsbProductId;
}

std::optional<QString> FirstModulePort(const std::vector<SerialPortEntry>& ports) {
  for (const SerialPortEntry& port : ports) {
    if (IsModulePort(port)) return port.path;
  }
  return std::nullopt;
}

PortChoice ChoosePort(const std::vector<SerialPortEntry>& ports, const QString& selector) {
  PortChoice choice;
  const QLatin1String serial(kSerialSelectorPrefix);
  const QLatin1String usb(kUsbSelectorPrefix);
  const bool bySerial = selector.startsWith(serial);
  const bool byLocation = selector.startsWith(usb);
  // Any other non-empty selector is a path, returned without looking at `ports`: "/dev/ttyUSB3" is
  // kChosen even when unlisted.
  if (!selector.isEmpty() && !bySerial && !byLocation) {
    choice.result = PortChoice::Result::kChosen;
    choice.path = selector;
    return choice;
  }
  // With no prefix, the selector is empty, so `wanted` is empty and goes unused. "serial:" alone
  // leaves `wanted` empty, so nothing matches and the result is kNoMatch.
  const QString wanted = selector.mid(bySerial ? serial.size() : usb.size());
  for (const SerialPortEntry& port : ports) {
    const bool match = bySerial     ? !wanted.isEmpty() && port.serialNumber == wanted
                       : byLocation ? !wanted.isEmpty() && port.usbLocation == wanted
                                    : IsModulePort(port);
    if (match) choice.candidates.push_back(port);
  }
  // A named selector reports kNoMatch or kSeveralMatches; an empty one reports the module
  // variants.
  const bool named = bySerial || byLocation;
  if (choice.candidates.size() == 1) {
    choice.result = PortChoice::Result::kChosen;
    choice.path = choice.candidates.front().path;
  } else if (choice.candidates.empty()) {
    choice.result = named ? PortChoice::Result::kNoMatch : PortChoice::Result::kNoModule;
  } else {
    choice.result =
        named ? PortChoice::Result::kSeveralMatches : PortChoice::Result::kSeveralModules;
  }
  return choice;
}

std::optional<SerialPortEntry> FindPortEntry(const std::vector<SerialPortEntry>& ports,
                                             const QString& path) {
  // Empty when `path` does not resolve; then only an exact path matches.
  const QString resolved = QFileInfo(path).canonicalFilePath();
  for (const SerialPortEntry& port : ports) {
    if (port.path == path) return port;
    if (!resolved.isEmpty() && QFileInfo(port.path).canonicalFilePath() == resolved) return port;
  }
  return std::nullopt;
}

QString UsbLocationOfDevicePath(const QString& devicePath) {
  // A USB interface is named bus-ports:configuration.interface, e.g. 1-1.2:1.0.
  static const QRegularExpression kInterface(
      QStringLiteral("^(\\d+-\\d+(?:\\.\\d+)*):\\d+\\.\\d+$"));
  // The last path segment: "2-3:1.1" yields the location "2-3".
  const QString name = devicePath.section(QLatin1Char('/'), -1);
  const QRegularExpressionMatch match = kInterface.match(name);
  return match.hasMatch() ? match.captured(1) : QString();
}

std::vector<SerialPortEntry> SystemSerialPorts() {
  std::vector<SerialPortEntry> ports;
  for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
    SerialPortEntry e;
    e.path = info.systemLocation();
    e.description = info.description();
    e.hasUsbIds = info.hasVendorIdentifier() && info.hasProductIdentifier();
    if (e.hasUsbIds) {
      e.vendorId = info.vendorIdentifier();
      e.productId = info.productIdentifier();
    }
    e.serialNumber = info.serialNumber();
    e.manufacturer = info.manufacturer();
    // The tty's device link resolves to its interface directory; a missing link resolves to an
    // empty path and gives no location.
    e.usbLocation = UsbLocationOfDevicePath(
        QFileInfo(QStringLiteral("/sys/class/tty/%1/device").arg(info.portName()))
            .canonicalFilePath());
    // access() checks with the real user id, for both reading and writing.
    e.accessible = access(e.path.toLocal8Bit().constData(), R_OK | W_OK) == 0;
    ports.push_back(e);
  }
  return ports;
}

PortListSource SetPortListSource(PortListSource source) {
  return std::exchange(CurrentSource(), std::move(source));
}

std::vector<SerialPortEntry> ListSerialPorts() {
  const PortListSource& source = CurrentSource();
  // `isModule` is set from the ids whatever the source filled in.
  std::vector<SerialPortEntry> ports = source ? source() : SystemSerialPorts();
  for (SerialPortEntry& port : ports)
    port.isModule = IsModulePort(port);
  return ports;
}

bool FindModuleSerialPort(QString& path) {
  const std::optional<QString> found = FirstModulePort(ListSerialPorts());
  if (!found) return false;
  path = *found;
  return true;
}

}  // namespace kestro
