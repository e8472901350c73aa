#include "link/port_discovery.h"

#include <QSerialPortInfo>

#include "link/protocol.h"

namespace kestro {

std::vector<SerialPortEntry> ListSerialPorts() {
  std::vector<SerialPortEntry> ports;
  for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
    SerialPortEntry e;
    e.path = info.systemLocation();
    e.description = info.description();
    e.hasUsbIds = info.hasVendorIdentifier() && info.hasProductIdentifier();
    if (e.hasUsbIds) {
      e.vendorId = info.vendorIdentifier();
      e.productId = info.productIdentifier();
      e.isModule = e.vendorId == kModuleUsbVendorId && e.productId == kModuleUsbProductId;
    }
    ports.push_back(e);
  }
  return ports;
}

bool FindModuleSerialPort(QString& path) {
  for (const SerialPortEntry& e : ListSerialPorts()) {
    if (e.isModule) {
      path = e.path;
      return true;
    }
  }
  return false;
}

}  // namespace kestro
