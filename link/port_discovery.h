// Finding the module's serial port by its USB ids.
#pragma once

#include <QString>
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

// Every serial port the system knows.
std::vector<SerialPortEntry> ListSerialPorts();

// The path of the first port with the module's USB ids; false when none.
bool FindModuleSerialPort(QString& path);

}  // namespace kestro
