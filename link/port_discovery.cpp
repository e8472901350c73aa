#include "link/port_discovery.h"

#include <QSerialPortInfo>
#include <utility>

#include "protocol/protocol.h"

namespace kestro {

namespace {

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
    ports.push_back(e);
  }
  return ports;
}

PortListSource SetPortListSource(PortListSource source) {
  return std::exchange(CurrentSource(), std::move(source));
}

std::vector<SerialPortEntry> ListSerialPorts() {
  const PortListSource& source = CurrentSource();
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
